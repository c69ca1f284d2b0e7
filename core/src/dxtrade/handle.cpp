/*
 * Implements the DXtrade handle's session-level operations: building authenticated headers from
 * the shared cookie jar, logging and decoding rejected SLS answers, switching the active account,
 * and starting the event stream thread. The cookie jar is shared behind a mutex, and every read or
 * update of it in this file happens under that lock. Order entry, position closing and the
 * short-locate calls fail without sending any request.
 */
#include "corvax/dxtrade/handle.hpp"

#include <thread>

#include <fmt/format.h>

#include "corvax/debug.hpp"
#include "corvax/dxtrade/auth.hpp"
#include "corvax/dxtrade/headers.hpp"
#include "corvax/peer_text.hpp"
#include "debug_form.hpp"

namespace corvax::dxtrade {

namespace {

/// Order entry, position closing and the short-locate requests are not wired yet: they
/// fail plainly instead of sending anything.
Error not_implemented(std::string_view operation) {
    return Error::http(fmt::format("{} is not implemented yet for dxtrade", operation));
}

}  // namespace

HeaderList DxTradeHandle::auth_headers() const {
    // The jar is serialised under the shared mutex, so a concurrent merge cannot change it
    // mid-read.
    std::lock_guard lock(cookies->mutex);
    return request_headers(base_url, csrf_token, tracking_id, cookies->jar.to_header_string());
}

void DxTradeHandle::log_cookie_keys(const CookieJar& jar) {
    const std::string header = jar.to_header_string();
    // Logs the cookie names and the header length, not the header itself.
    log_always(fmt::format("[sls] Cookie keys: {} (len={})", debug_form::of(cookie_names(header)), header.size()));
}

std::string DxTradeHandle::extract_error_body(const HttpFailure& failure, SharedCookieJar& jar) {
    // Without a response, the failure happened at the connection or was a timeout, and there is no
    // body to return.
    if (!failure.response) {
        log_always(fmt::format("[sls] Non-HTTP error (connection/timeout): {}", failure.description));
        return {};
    }
    // Cookies set on an error answer are still merged before the body is handed back.
    jar.merge(*failure.response);
    const std::string& body = failure.response->body;
    log_always(fmt::format("[sls] HTTP {} response body: {}", failure.response->status, peer_text(body)));
    return body;
}

std::optional<std::string> DxTradeHandle::parse_sls_error(std::string_view body) {
    const auto parsed = parse_peer_json(body);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    // message is tried before error, and the first non-empty string wins; for example,
    // {"error":"x"} gives REJECTED: x.
    for (const char* key : {"message", "error"}) {
        const auto it = parsed->find(key);
        if (it != parsed->end() && it->is_string() && !it->get_ref<const std::string&>().empty()) {
            return "REJECTED: " + peer_text(it->get_ref<const std::string&>());
        }
    }
    return std::nullopt;
}

Result<void> DxTradeHandle::switch_account(std::string_view id) {
    {
        // The lock spans the request, so the jar is read and updated by the switch call without
        // interleaving; account_id changes only after the switch succeeds.
        std::lock_guard lock(cookies->mutex);
        if (auto sent = dxtrade::switch_account(*agent, base_url, csrf_token, id, cookies->jar); !sent) {
            return fail(sent.error());
        }
    }
    account_id->set(std::string(id));
    return {};
}

Result<std::string> DxTradeHandle::place_order(std::string_view, std::string_view, double, std::string_view,
                                               std::optional<double>, std::optional<double>, std::string_view,
                                               std::optional<std::string>, std::optional<std::string>) {
    return fail(not_implemented("place_order"));
}

Result<std::string> DxTradeHandle::close_position(std::string_view, std::string_view) {
    return fail(not_implemented("close_position"));
}

Result<void> DxTradeHandle::request_short_locate(std::string_view, std::int64_t, std::optional<std::string>) {
    return fail(not_implemented("request_short_locate"));
}

Result<void> DxTradeHandle::accept_short_locate(std::string_view) { return fail(not_implemented("accept_short_locate")); }

Result<void> DxTradeHandle::decline_short_locate(std::string_view) {
    return fail(not_implemented("decline_short_locate"));
}

Result<EventStream> DxTradeStreamer::start() {
    // websocket_ is moved into the thread below, so a second start finds it empty.
    if (!websocket_) return fail(Error::websocket("the stream was already started"));
    // The 5 second read timeout is set while the socket is still here, before it moves to the
    // stream thread.
    set_read_timeout(*websocket_, std::chrono::seconds(5));
    auto [tx, rx] = make_channel<BrokerEvent>();
    try {
        std::thread thread(&dxtrade::stream, std::move(websocket_), std::move(tx), std::move(refresher_), StreamTiming{});
        return EventStream{std::move(rx), JoinHandle(std::move(thread))};
    } catch (const std::system_error& e) {
        // A std::system_error from thread creation is returned as an io error instead of
        // propagating.
        return fail(Error::io(e.code()));
    }
}

}  // namespace corvax::dxtrade
