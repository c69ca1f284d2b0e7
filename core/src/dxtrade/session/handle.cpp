/*
 * Implements the handle's shared helpers (header building, cookie logging, error-body reading),
 * the account switch, the start of the stream thread, and the two operations DXtrade does not
 * offer. Every read or merge of the shared jar happens under its mutex; `switch_account` holds it
 * across the whole request so the answer's cookies are merged in the same locked section.
 */
#include "dxtrade/session/handle.hpp"

#include <thread>

#include <fmt/format.h>

#include "corvax/debug.hpp"
#include "corvax/peer_text.hpp"
#include "debug_form.hpp"
#include "dxtrade/session/auth.hpp"
#include "dxtrade/session/headers.hpp"

namespace corvax::dxtrade {

HeaderList DxTradeHandle::auth_headers() const {
    // The lock is held only while the header string is built from the jar.
    std::lock_guard lock(cookies->mutex);
    return request_headers(base_url, csrf_token, tracking_id, cookies->jar.to_header_string());
}

void DxTradeHandle::log_cookie_keys(const CookieJar& jar) {
    const std::string header = jar.to_header_string();
    log_always(
        fmt::format("[sls] Cookie keys: {} (len={})", debug_form::of(cookie_names(header)), header.size()));
}

std::string DxTradeHandle::extract_error_body(const HttpFailure& failure, SharedCookieJar& jar) {
    if (!failure.response) {
        log_always(fmt::format("[sls] Non-HTTP error (connection/timeout): {}", failure.description));
        return {};
    }
    // A failed answer's cookies are merged too, so cookies the server issues on an error are kept.
    jar.merge(*failure.response);
    const std::string& body = failure.response->body;
    log_always(fmt::format("[sls] HTTP {} response body: {}", failure.response->status, peer_text(body)));
    return body;
}

std::optional<std::string> DxTradeHandle::parse_sls_error(std::string_view body) {
    const auto parsed = parse_peer_json(body);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    // "message" is tried before "error" and empty strings are skipped: {"message":"","error":"no"}
    // gives "REJECTED: no".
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
        std::lock_guard lock(cookies->mutex);
        if (auto sent = dxtrade::switch_account(*agent, base_url, csrf_token, id, cookies->jar); !sent) {
            return fail(sent.error());
        }
    }
    // The account cell changes only after a successful switch and outside the jar's lock, so the
    // two locks are never held together.
    account_id->set(std::string(id));
    return {};
}

Result<EventStream> DxTradeStreamer::start() {
    // The first call moves the socket into the thread, so any later call finds it null.
    if (!websocket_) return fail(Error::websocket("the stream was already started"));
    set_read_timeout(*websocket_, std::chrono::seconds(5));
    auto [tx, rx] = make_channel<BrokerEvent>();
    try {
        std::thread thread(&dxtrade::stream, std::move(websocket_), std::move(tx), std::move(refresher_),
                           StreamTiming{});
        return EventStream{std::move(rx), JoinHandle(std::move(thread))};
    } catch (const std::system_error& e) {
        // A failure to create the thread surfaces as an Io error carrying its error code.
        return fail(Error::io(e.code()));
    }
}

static_assert(StatesEveryOperation<DxTradeHandle>);

Result<std::vector<Position>> DxTradeHandle::get_positions() {
    return fail(Error::unsupported("dxtrade", "positions on request"));
}

Result<std::vector<Order>> DxTradeHandle::get_orders() {
    return fail(Error::unsupported("dxtrade", "open orders on request"));
}

void DxTradeHandle::disconnect() {}

}  // namespace corvax::dxtrade
