/*
 * Opens the session's stream socket and runs it. handshake builds the upgrade request (the
 * connector URL parsed into an endpoint, plus Host, Cookie and Origin), opens the socket, and
 * folds the first burst into a fresh AppState through up to two read_phase calls. Both calls share
 * one splitter and one tracking id. stream then takes over the socket on its own thread: it turns
 * each text frame into BrokerEvents on a channel, sends keepalive text, and calls refresh_session
 * from time to time to renew the HTTP cookies. record_stream_failure marks the parts that the
 * burst fills as failed when a read errors during connect.
 */
#include "dxtrade/session/ws.hpp"

#include <algorithm>
#include <charconv>

#include <fmt/format.h>

#include "corvax/debug.hpp"
#include "corvax/peer_text.hpp"
#include "dxtrade/session/url.hpp"
#include "dxtrade/stream/frame.hpp"
#include "dxtrade/stream/translate.hpp"

namespace corvax::dxtrade {

namespace {

using Clock = std::chrono::steady_clock;

bool valid_header_value(std::string_view value) {
    // The explicit length 3 puts the NUL into the search set; a plain literal would end at it.
    return value.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

bool valid_port(std::string_view port) {
    unsigned value = 0;
    // For an unsigned target, from_chars takes no sign and no space. "0", "65536", "-1" and "80x"
    // are all rejected, and a value too large for unsigned is rejected as out of range.
    const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
    return !port.empty() && ec == std::errc{} && end == port.data() + port.size() && value > 0 &&
           value < 65536;
}

/// Folds one text message into `state`; returns whether it held an ACCOUNTS message.
bool fold_frame(AtmosphereSplitter& splitter, AppState& state, std::string& tracking_id,
                std::string_view text, bool replace_tracking_id) {
    AtmosphereFrame frame = splitter.feed(text);
    // In the first phase each tracking id seen replaces the previous one. Later it only fills an
    // empty id, so the id held at the end of the first phase stays.
    if (frame.tracking_id && (replace_tracking_id || tracking_id.empty()))
        tracking_id = std::move(*frame.tracking_id);
    bool saw_accounts = false;
    for (DxTradeMessage& message : frame.messages) {
        // All messages of the frame are applied even after ACCOUNTS shows up, so nothing in the
        // frame is dropped.
        saw_accounts = saw_accounts || std::holds_alternative<message::Accounts>(message.payload);
        apply_message(state, std::move(message));
    }
    return saw_accounts;
}

enum class PhaseEnd { SawAccounts, Deadline, Closed };

/// Reads until the deadline, a close/read error, or (in the first phase) an ACCOUNTS message.
PhaseEnd read_phase(WebSocket& socket, AtmosphereSplitter& splitter, AppState& state,
                    std::string& tracking_id, Clock::time_point deadline, bool first_phase,
                    std::chrono::milliseconds read_limit) {
    for (auto now = Clock::now(); now < deadline; now = Clock::now()) {
        // A quiet platform must not hold a phase open past its deadline for a whole read limit.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
        socket.set_read_timeout(std::min(read_limit, left));
        WsRead got = socket.read();
        switch (got.kind) {
            case WsRead::Kind::Text:
                // After the first phase, ACCOUNTS no longer ends a phase; only the deadline or a
                // close does.
                if (fold_frame(splitter, state, tracking_id, got.data, first_phase) && first_phase)
                    return PhaseEnd::SawAccounts;
                break;
            // A timeout goes back to the loop test, which ends the phase once the deadline has
            // passed. Binary frames are ignored.
            case WsRead::Kind::TimedOut:
            case WsRead::Kind::Binary:
                break;
            case WsRead::Kind::Error:
                record_stream_failure(state, got.data);
                return PhaseEnd::Closed;
            case WsRead::Kind::Close:
                return PhaseEnd::Closed;
        }
    }
    return PhaseEnd::Deadline;
}

}  // namespace

void record_stream_failure(AppState& state, std::string_view why) {
    const std::string reason = fmt::format("the stream failed during connect: {}", peer_text(why));
    write_stderr(fmt::format("[ws] {}\n", reason));
    // try_emplace leaves any entry that is already there, so an earlier, more specific failure of
    // a part is kept.
    for (const std::string_view part : {kLoadAccountSummary, kLoadPositions, kLoadOpenOrders})
        state.load_failures.try_emplace(std::string(part), reason);  // the first cause stays
}

std::expected<WsEndpoint, std::string> parse_ws_url(std::string_view url) {
    WsEndpoint ep;
    std::string_view rest;
    if (url.starts_with("wss://")) {
        ep.tls = true;
        rest = url.substr(6);
    } else if (url.starts_with("ws://")) {
        rest = url.substr(5);
    } else {
        return std::unexpected(fmt::format("unsupported URL scheme in {}", url));
    }
    const auto authority_end = rest.find_first_of("/?#");
    std::string_view authority = rest.substr(0, authority_end);
    std::string_view target =
        authority_end == std::string_view::npos ? std::string_view{} : rest.substr(authority_end);
    if (const auto hash = target.find('#'); hash != std::string_view::npos) target = target.substr(0, hash);
    if (authority.find('@') != std::string_view::npos)
        return std::unexpected(std::string("URL with user info"));
    std::string_view port;
    if (authority.starts_with("[")) {
        const auto close = authority.find(']');
        if (close == std::string_view::npos) return std::unexpected(std::string("invalid IPv6 host"));
        ep.host = std::string(authority.substr(1, close - 1));
        std::string_view after = authority.substr(close + 1);
        if (!after.empty()) {
            if (!after.starts_with(":")) return std::unexpected(std::string("invalid authority"));
            port = after.substr(1);
            if (!valid_port(port)) return std::unexpected(std::string("invalid port number"));
        }
    } else {
        const auto colon = authority.find(':');
        ep.host = std::string(authority.substr(0, colon));
        if (colon != std::string_view::npos) {
            port = authority.substr(colon + 1);
            if (!valid_port(port)) return std::unexpected(std::string("invalid port number"));
        }
    }
    if (ep.host.empty()) return std::unexpected(std::string("empty host"));
    ep.port = port.empty() ? (ep.tls ? "443" : "80") : std::string(port);
    ep.target = target.starts_with("/") ? std::string(target) : "/" + std::string(target);
    return ep;
}

Result<WsUpgradeRequest> build_upgrade_request(std::string_view base_url, std::string_view cookie) {
    // The endpoint comes from the WebSocket form of the base, while Host and Origin below use
    // base_url as given.
    auto endpoint = parse_ws_url(ws_connector_url(base_url));
    if (!endpoint)
        return fail(Error::websocket(fmt::format("Failed to build WS request: {}", endpoint.error())));
    WsUpgradeRequest request{std::move(*endpoint), {}};
    request.headers = {{"Host", ws_host_header(base_url)},
                       {"Cookie", std::string(cookie)},
                       {"Origin", std::string(base_url)}};
    // Each value is checked, including the Cookie and Origin that come from the caller, before any
    // of them is sent.
    for (const auto& [name, value] : request.headers) {
        if (!valid_header_value(value)) {
            return fail(Error::websocket(
                fmt::format("Failed to build WS request: invalid HTTP header value for {}", name)));
        }
    }
    return request;
}

void set_read_timeout(WebSocket& socket, std::chrono::milliseconds limit) {
    socket.set_read_timeout(limit);
}

Result<HandshakeResult> handshake(std::string_view base_url, std::string_view cookie,
                                  const StreamTiming& timing) {
    auto request = build_upgrade_request(base_url, cookie);
    if (!request) return fail(request.error());
    auto socket = open_websocket(*request);
    if (!socket) return fail(socket.error());

    // The phases write straight into the returned state and tracking id, and the splitter carries
    // any partial frame from the first phase into the second.
    HandshakeResult result{AppState{}, std::string{}, std::move(*socket)};
    AtmosphereSplitter splitter;
    const PhaseEnd first = read_phase(*result.socket, splitter, result.state, result.tracking_id,
                                      Clock::now() + timing.first_phase, true, timing.handshake_read);
    // The settle phase runs only after ACCOUNTS was seen; a deadline or close in the first phase
    // skips it, and its own outcome is not looked at.
    if (first == PhaseEnd::SawAccounts) {
        read_phase(*result.socket, splitter, result.state, result.tracking_id,
                   Clock::now() + timing.settle_phase, false, timing.handshake_read);
    }
    // read_phase leaves the socket limited to whatever time was left in its last round, so the
    // full limit is set again for the stream's reads.
    set_read_timeout(*result.socket, timing.handshake_read);
    // Set whichever way the phases ended.
    result.state.connection_status = "Connected";
    return result;
}

void refresh_session(const SessionRefresher& refresher, std::chrono::milliseconds limit) {
    const std::string cookie = refresher.cookies->header_string();
    HttpSettings settings;
    settings.timeout = limit;
    settings.decode_gzip = false;
    // A new client on each refresh; the stream thread blocks here for up to `limit`.
    const HttpClient client(settings);
    const HeaderList headers = {
        {"Accept", "application/json"},
        {"X-Requested-With", "XMLHttpRequest"},
        {"X-CSRF-Token", refresher.csrf_token},
        {"X-Atmosphere-tracking-id", refresher.tracking_id},
        {"Cookie", cookie},
        {"Sec-Fetch-Dest", "empty"},
        {"Sec-Fetch-Mode", "cors"},
        {"Sec-Fetch-Site", "same-origin"},
    };
    auto answer = client.send(HttpMethod::Get, api_url(refresher.base_url, "/api/users/settings"), headers);
    // Cookies are merged both from a success and from an answer with status >= 400; only a failure
    // with no answer leaves the jar untouched.
    if (answer) {
        const auto n = answer->header_values("set-cookie").size();
        refresher.cookies->merge(*answer);
        if (n > 0) log_always(fmt::format("[ws] HTTP session refresh: {} Set-Cookie headers merged", n));
    } else if (answer.error().response) {
        const HttpResponse& response = *answer.error().response;
        const auto n = response.header_values("set-cookie").size();
        refresher.cookies->merge(response);
        log_always(fmt::format("[ws] HTTP session refresh FAILED: HTTP {} (cookies updated: {})",
                               response.status, n > 0));
    } else {
        log_always(fmt::format("[ws] HTTP session refresh FAILED: {} (connection/timeout error)",
                               answer.error().description));
    }
}

void stream(std::unique_ptr<WebSocket> socket, Sender<BrokerEvent> events,
            std::optional<SessionRefresher> refresher, StreamTiming timing) {
    auto keepalive_at = Clock::now();
    // Backdating by refresh - first_refresh makes the first refresh come sooner: with the
    // defaults, 120000 - 105000 = 15000 ms early, so it comes after 105 s and then every 120 s.
    auto refresh_at = Clock::now() - (timing.refresh - timing.first_refresh);
    std::vector<BrokerEvent> batch;
    AtmosphereSplitter splitter;
    while (true) {
        // Each read returns by its time limit at the latest, so the timers below are checked after
        // every read. The keepalive can therefore run late by up to one read limit.
        WsRead got = socket->read();
        switch (got.kind) {
            case WsRead::Kind::Text: {
                AtmosphereFrame frame = splitter.feed(got.data);
                // One vector serves every frame and keeps its capacity; it is cleared so that only
                // this frame's events are sent.
                batch.clear();
                for (DxTradeMessage& message : frame.messages) std::move(message).into_broker_events(batch);
                for (BrokerEvent& event : batch) {
                    // A failed send means the receiving side is gone, so the thread ends.
                    if (!events.send(std::move(event))) {
                        socket->close();
                        return;
                    }
                }
                break;
            }
            case WsRead::Kind::Binary:
                break;
            case WsRead::Kind::Close:
                write_stderr("[ws] Server sent Close frame \u2014 stream ending\n");
                socket->close();
                return;
            case WsRead::Kind::TimedOut:
                // Each timed-out read yields one StreamIdle; a closed channel ends the thread here
                // as well.
                if (!events.send(event::StreamIdle{})) {
                    socket->close();
                    return;
                }
                break;
            case WsRead::Kind::Error:
                write_stderr(fmt::format("[ws] Stream error (closing): {}\n", got.data));
                socket->close();
                return;
        }

        const auto now = Clock::now();
        if (now - keepalive_at >= timing.keepalive) {
            if (auto sent = socket->send_text("X"); !sent) {
                write_stderr(fmt::format("[ws] keepalive send FAILED: {}\n", sent.error().text()));
            }
            // The next keepalive is timed from after this send, not from `now`.
            keepalive_at = Clock::now();
        }
        if (now - refresh_at >= timing.refresh) {
            if (refresher) refresh_session(*refresher, timing.refresh_request);
            // Moves forward even without a refresher, so the check does not fire on every later
            // read.
            refresh_at = Clock::now();
        }
    }
}

}  // namespace corvax::dxtrade
