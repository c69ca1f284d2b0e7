/*
 * Logs in to a DXtrade server and builds a broker session from it. `connect` fetches the login
 * page for its cookies and CSRF token, posts the credentials, and opens the WebSocket. When there
 * is a target account, it switches to it, drains the stream and reopens the socket if the account
 * changed. It then applies the live-account guard, makes sure a default stock route is saved, and
 * moves the jar, account id and socket into objects shared by the handle and the streamer. The
 * cookie jar runs through every step: each answer's cookies are merged before the next request
 * reads the header string, and any failure returns at once.
 */
#include "corvax/dxtrade/connect.hpp"

#include <algorithm>
#include <thread>

#include <fmt/format.h>

#include "corvax/credentials.hpp"
#include "corvax/debug.hpp"
#include "corvax/peer_text.hpp"
#include "debug_form.hpp"
#include "dxtrade/session/auth.hpp"
#include "dxtrade/session/handle.hpp"
#include "dxtrade/session/headers.hpp"
#include "dxtrade/session/url.hpp"
#include "dxtrade/session/ws.hpp"
#include "dxtrade/stream/frame.hpp"
#include "dxtrade/stream/translate.hpp"

namespace corvax::dxtrade {

namespace {

using Clock = std::chrono::steady_clock;

// kSwitchSleep is the wait after the switch before draining; the drain lasts kDrainTime in reads
// of at most kDrainRead; kAfterDrainRead is the read limit left on the socket afterwards;
// kAfterSettingsSleep follows a settings save sent over the WebSocket.
constexpr auto kSwitchSleep = std::chrono::seconds(2);
constexpr auto kDrainTime = std::chrono::seconds(2);
constexpr auto kDrainRead = std::chrono::milliseconds(500);
constexpr auto kAfterDrainRead = std::chrono::seconds(15);
constexpr auto kAfterSettingsSleep = std::chrono::milliseconds(500);

/// Everything of the login request that an answer could echo back; wiped when it dies.
struct LoginSecrets {
    std::string body;              ///< the compact login body {"password":…,"username":…}
    std::string password;          ///< as typed
    std::string escaped_password;  ///< as it appears inside a JSON string

    // Consumes `credentials`: the username is moved out and the password is copied, then moved,
    // then wiped. After the body is dumped, the JSON object's own copies are wiped too, so the
    // secrets live only in this struct.
    explicit LoginSecrets(Credentials& credentials) {
        Json request = Json::object();
        request["password"] = credentials.password;
        request["username"] = std::move(credentials.username);
        body = request.dump();
        std::string quoted = request["password"].dump();
        // The password's JSON rendering without its two quotes; for a password a"b the dump is
        // "a\"b" and escaped_password is a\"b, which is how it would sit inside an echoed JSON
        // body.
        escaped_password = quoted.substr(1, quoted.size() - 2);
        wipe(quoted);
        password = std::move(credentials.password);
        wipe(credentials.password);
        wipe(request["password"].get_ref<std::string&>());
        wipe(request["username"].get_ref<std::string&>());
    }
    LoginSecrets(const LoginSecrets&) = delete;
    LoginSecrets& operator=(const LoginSecrets&) = delete;
    ~LoginSecrets() {
        wipe(body);
        wipe(password);
        wipe(escaped_password);
    }
};

// Each search resumes 3 characters past the replacement, so the inserted "***" is never rescanned.
// An empty `what` returns early because it would match at every position and never end; for
// example, "xpwx" with "pw" becomes "x***x".
void replace_all(std::string& text, std::string_view what) {
    if (what.empty()) return;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 3)) {
        text.replace(at, what.size(), "***");
    }
}

/// `text` built from a login answer with every copy of the login body and the password
/// (as sent, or as JSON carries it) replaced by "***": some proxies echo the request.
std::string masked(std::string text, const LoginSecrets& secrets) {
    // The body goes first because it contains the escaped password; masking the password first
    // would alter the body text so its echoed copy no longer matched.
    replace_all(text, secrets.body);
    replace_all(text, secrets.escaped_password);
    replace_all(text, secrets.password);
    return text;
}

// A login answer is a few hundred bytes; its indented rendering is quoted up to this.
constexpr std::size_t kLoginAnswerChars = 4000;

// GETs the base URL, keeps its cookies for the login POST, and returns the scraped token, which
// may be empty.
Result<std::string> fetch_login_page(const HttpClient& client, const std::string& base_url, CookieJar& jar) {
    auto page = client.send(HttpMethod::Get, base_url, page_headers());
    if (!page) return fail(page.error().to_error());
    jar.merge_from_response(*page);
    return scrape_csrf(page->body);
}

// `credentials` is taken by value so the moved-in copy is consumed and wiped by LoginSecrets. On a
// transport or status failure, both the description and any answer body are masked before becoming
// the error.
Result<void> log_in(const HttpClient& client, const std::string& base_url, Credentials credentials,
                    CookieJar& jar) {
    const LoginSecrets secrets(credentials);
    auto answer = client.send(HttpMethod::Post, api_url(base_url, "/api/auth/login"),
                              login_headers(base_url, jar.to_header_string()), secrets.body);
    if (!answer) {
        HttpFailure failure = std::move(answer.error());
        failure.description = masked(std::move(failure.description), secrets);
        if (failure.response) failure.response->body = masked(std::move(failure.response->body), secrets);
        return fail(failure.to_error());
    }
    jar.merge_from_response(*answer);
    auto parsed = parse_peer_json(answer->body);
    // The parser's message is masked as well, since it may quote parts of the answer body.
    if (!parsed)
        return fail(Error::io(masked(fmt::format("Failed to read JSON: {}", parsed.error()), secrets)));
    const auto info = parsed->find("loginInfoTO");
    // Success requires an object whose "loginInfoTO" object has "successful" as the boolean true;
    // a missing key, another type, or false all fall through to the Login error.
    if (parsed->is_object() && info != parsed->end() && info->is_object()) {
        const auto ok = info->find("successful");
        if (ok != info->end() && ok->is_boolean() && ok->get<bool>()) return {};
    }
    // The writer escapes control characters inside strings; the rendering is ours, so it
    // keeps its lines and is only cut to a bounded length.
    std::string shown = masked(parsed->dump(2, ' ', false, Json::error_handler_t::replace), secrets);
    return fail(Error::login(fmt::format("Login failed: {}", bounded_text(shown, kLoginAnswerChars))));
}

/// Reads for `kDrainTime` after the switch, folding what arrives into `state`.
void drain(WebSocket& socket, AppState& state) {
    // One splitter is kept across reads so a message split over several frames is still joined.
    // Each read's limit is the smaller of kDrainRead and the time left, rounded up: with 300 ms
    // left the read waits 300 ms, not 500, so the drain ends near the deadline. Any other read
    // kind just loops on.
    const auto deadline = Clock::now() + kDrainTime;
    AtmosphereSplitter splitter;
    for (auto now = Clock::now(); now < deadline; now = Clock::now()) {
        set_read_timeout(socket,
                         std::min<std::chrono::milliseconds>(
                             kDrainRead, std::chrono::ceil<std::chrono::milliseconds>(deadline - now)));
        WsRead got = socket.read();
        if (got.kind == WsRead::Kind::Text) {
            for (DxTradeMessage& message : splitter.feed(got.data).messages) {
                apply_message(state, std::move(message));
            }
        } else if (got.kind == WsRead::Kind::Error) {
            // A read error is recorded into the state and ends the drain early, as does a close.
            record_stream_failure(state, got.data);
            break;
        } else if (got.kind == WsRead::Kind::Close) {
            break;
        }
    }
    set_read_timeout(socket, kAfterDrainRead);
}

std::string locate_counts(const AppState& state) {
    return fmt::format("{} destinations, {} requests", state.short_locate_destinations.size(),
                       state.short_locates.size());
}

/// Switches to `target`, drains, and re-opens the WebSocket when the account changed.
Result<void> bring_onto_account(const HttpClient& client, const std::string& base_url,
                                const std::string& csrf_token, const std::string& target, CookieJar& jar,
                                HandshakeResult& ws) {
    // A new socket is needed when there is no current account or it differs from the target. The
    // switch request is sent even when the target is already current.
    const std::optional<std::string> current = ws.state.current_account_id();
    const bool needs_new_ws = !current || *current != target;
    write_stderr(fmt::format("[connect] Account switch: target={}, current={}, needs_new_ws={}\n", target,
                             debug_form::of(current), needs_new_ws));
    write_stderr(fmt::format("[connect] Pre-drain short locate: {}\n", locate_counts(ws.state)));
    if (auto switched = switch_account(client, base_url, csrf_token, target, jar); !switched) {
        return fail(switched.error());
    }
    std::this_thread::sleep_for(kSwitchSleep);
    drain(*ws.socket, ws.state);
    write_stderr(fmt::format("[connect] Post-drain short locate: {}\n", locate_counts(ws.state)));

    if (needs_new_ws) {
        // The locate lists are copied because the reopened handshake replaces `ws`, state
        // included. They are restored only when the new state came back without any, so what the
        // drain collected is not lost.
        std::vector<std::string> saved_destinations = ws.state.short_locate_destinations;
        std::vector<ShortLocateRequest> saved_locates = ws.state.short_locates;
        write_stderr(fmt::format("[connect] Saved {} destinations and {} locates before new WS\n",
                                 saved_destinations.size(), saved_locates.size()));
        ws.socket->close();
        // The new handshake uses the jar as updated by the switch answer.
        auto reopened = handshake(base_url, jar.to_header_string());
        if (!reopened) return fail(reopened.error());
        ws = std::move(*reopened);
        write_stderr(fmt::format("[connect] New WS handshake: {}\n", locate_counts(ws.state)));
        if (!saved_destinations.empty() && ws.state.short_locate_destinations.empty()) {
            ws.state.short_locate_destinations = std::move(saved_destinations);
        }
        if (!saved_locates.empty() && ws.state.short_locates.empty())
            ws.state.short_locates = std::move(saved_locates);
    }
    write_stderr(fmt::format("[connect] Final short locate: {}\n", locate_counts(ws.state)));
    return {};
}

/// Refuses every account not known to be a paper account unless live trading is allowed.
Result<void> live_account_guard(const AppState& state, bool allow_live) {
    // Only an account whose paper_money is exactly true passes; false or unknown is refused, and a
    // missing current account is reported as "unknown".
    if (allow_live) return {};
    if (!state.current_account) return fail(Error::live_account_guard("unknown", std::nullopt));
    const Account& account = *state.current_account;
    if (account.paper_money != std::optional<bool>(true)) {
        return fail(Error::live_account_guard(account.id, account.paper_money));
    }
    return {};
}

/// The user-settings key of an account's default stock route.
std::string stock_route_key(std::string_view account_id) {
    return fmt::format("DEFAULT_ORDER_ROUTE_{} STOCK", account_id);
}

/// Whether the user settings already hold a default stock route for the current account.
bool has_user_route(const AppState& state) {
    // Checks the current account, which after a successful bring_onto_account is normally the
    // target.
    const auto current = state.current_account_id();
    return current && state.user_settings.contains(stock_route_key(*current));
}

// Looks up default_routes[account_id]["STOCK"]; a missing account or a missing STOCK entry both
// give nullopt.
std::optional<std::string> stock_route(const AppState& state, const std::string& account_id) {
    const auto routes = state.default_routes.find(account_id);
    if (routes == state.default_routes.end()) return std::nullopt;
    const auto stock = routes->second.find("STOCK");
    if (stock == routes->second.end()) return std::nullopt;
    return stock->second;
}

/// Saves "DEFAULT_ORDER_ROUTE_{target} STOCK" over the WebSocket, or over REST when that send fails.
std::string ensure_stock_route(const HttpClient& client, const std::string& base_url,
                               const std::string& csrf_token, const std::string& target, CookieJar& jar,
                               HandshakeResult& ws) {
    // The account's known stock route, else "SMART". A successful WebSocket send is followed by a
    // short sleep and returns without waiting for an answer. Only when send_text fails is the same
    // settings object PUT over REST, and a REST failure is only warned about. The route is
    // returned in every case.
    std::string route = stock_route(ws.state, target).value_or("SMART");
    const std::string key = stock_route_key(target);
    Json settings = Json::object();
    settings[key] = route;
    Json message = {{"body", {{"settings", settings}}}, {"type", "SAVE_USER_SETTINGS"}};
    if (ws.socket->send_text(message.dump())) {
        std::this_thread::sleep_for(kAfterSettingsSleep);
        return route;
    }
    const Json body = {{"settings", settings}};
    auto answer = client.send(HttpMethod::Put, api_url(base_url, "/api/users/settings"),
                              settings_headers(csrf_token, jar.to_header_string()), body.dump());
    if (!answer) {
        write_stderr(fmt::format("[connect] WARNING: Could not set default stock route via REST: {}\n",
                                 answer.error().description));
    }
    return route;
}

}  // namespace

Result<BrokerSession> connect(const Config& config) {
    auto client = std::make_shared<HttpClient>(session_settings());
    const std::string base_url = trim_base_url(config.broker.base_url);

    auto credentials = load_credentials();
    if (!credentials) return fail(credentials.error());

    CookieJar jar;
    auto csrf_token = fetch_login_page(*client, base_url, jar);
    if (!csrf_token) return fail(csrf_token.error());
    if (auto logged_in = log_in(*client, base_url, std::move(*credentials), jar); !logged_in) {
        return fail(logged_in.error());
    }

    auto opened = handshake(base_url, jar.to_header_string());
    if (!opened) return fail(opened.error());
    HandshakeResult ws = std::move(*opened);

    // The configured account wins; otherwise the account the handshake reported, and with neither
    // no switch is made.
    const std::optional<std::string> target =
        config.account.id ? config.account.id : ws.state.current_account_id();
    if (target) {
        if (auto moved = bring_onto_account(*client, base_url, *csrf_token, *target, jar, ws); !moved) {
            return fail(moved.error());
        }
    }

    if (auto guarded = live_account_guard(ws.state, config.account.allow_live); !guarded)
        return fail(guarded.error());

    // The current account's route from the state takes precedence; the ensured route fills in only
    // when there is none.
    std::optional<std::string> default_route;
    if (const auto current = ws.state.current_account_id()) default_route = stock_route(ws.state, *current);
    if (target && !has_user_route(ws.state)) {
        std::string route = ensure_stock_route(*client, base_url, *csrf_token, *target, jar, ws);
        if (!default_route) default_route = std::move(route);
    }

    log_always(
        fmt::format("[connect] Final cookie keys: {}", debug_form::of(cookie_names(jar.to_header_string()))));

    auto shared_jar = std::make_shared<SharedCookieJar>();
    shared_jar->jar = std::move(jar);
    auto account = std::make_shared<SharedAccountId>();
    // Same choice as `target`, re-evaluated after the switch and reopen.
    account->id = config.account.id ? config.account.id : ws.state.current_account_id();

    auto handle = std::make_shared<DxTradeHandle>();
    handle->agent = client;
    handle->base_url = base_url;
    handle->csrf_token = *csrf_token;
    handle->tracking_id = ws.tracking_id;
    handle->cookies = shared_jar;
    handle->account_id = account;
    handle->default_stock_route = std::move(default_route);

    // The refresher shares the handle's jar and account objects, so cookies merged and account
    // switches made on either side are seen by the other. The socket moves into the streamer, and
    // the state into the session.
    SessionRefresher refresher{base_url, *csrf_token, ws.tracking_id, shared_jar, account};
    auto streamer = std::make_unique<DxTradeStreamer>(std::move(ws.socket), std::move(refresher));
    return BrokerSession{std::move(ws.state), std::move(handle), std::move(streamer)};
}

}  // namespace corvax::dxtrade
