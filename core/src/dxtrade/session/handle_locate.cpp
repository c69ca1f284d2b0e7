// The DXtrade handle's short-locate requests and the order-history request. Their answers
// arrive later on the stream; the REST call only starts the work.
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "corvax/debug.hpp"
#include "corvax/peer_text.hpp"
#include "dxtrade/session/handle.hpp"
#include "dxtrade/session/short_locate.hpp"
#include "dxtrade/session/url.hpp"

namespace corvax::dxtrade {

namespace {

/// The texts that tell the three locate operations apart in the log and in their errors.
struct LocateTexts {
    std::string_view word;  ///< "issue", "accept", "decline"
    bool logs_cookies_and_rejection;
};

constexpr LocateTexts kIssue{"issue", true};
constexpr LocateTexts kAccept{"accept", false};
constexpr LocateTexts kDecline{"decline", false};

/// A zero-length body that still points somewhere: libcurl treats a null body of a POST
/// as "read the body from the read callback".
constexpr std::string_view kEmptyBody("", 0);

/// The procedure shared by issue, accept and decline. The account cell and the jar are
/// locked one after the other, never together.
Result<void> send_locate(const DxTradeHandle& handle, const LocateTexts& texts, const std::string& url) {
    log_always(fmt::format("[sls] POST {} ({})", url, texts.word));
    {
        std::lock_guard lock(handle.cookies->mutex);
        DxTradeHandle::log_cookie_keys(handle.cookies->jar);
    }
    HttpResult answer = handle.agent->send(HttpMethod::Post, url, handle.auth_headers(), kEmptyBody);
    if (answer) {
        handle.cookies->merge(*answer);
        const std::size_t set_cookies = answer->header_values("set-cookie").size();
        if (texts.logs_cookies_and_rejection && set_cookies > 0) {
            log_always(
                fmt::format("[sls] {} Set-Cookie received: {} cookies updated", texts.word, set_cookies));
        }
        log_always(
            fmt::format("[sls] {} response ({}): {}", texts.word, answer->status, peer_text(answer->body)));
        if (auto reason = locate_rejection(answer->body)) {
            if (texts.logs_cookies_and_rejection) {
                log_always(fmt::format("[sls] {} REJECTED by server: {}", texts.word, *reason));
            }
            return fail(Error::http(fmt::format("Short locate {} rejected: {}", texts.word, *reason)));
        }
        return {};
    }
    const HttpFailure& failure = answer.error();
    const std::string body = DxTradeHandle::extract_error_body(failure, *handle.cookies);
    log_always(fmt::format("[sls] {} FAILED: {} body={}", texts.word, failure.description, peer_text(body)));
    if (auto explanation = DxTradeHandle::parse_sls_error(body))
        return fail(Error::http(std::move(*explanation)));
    return fail(Error::http(fmt::format("Short locate {} failed: {}", texts.word, failure.description)));
}

}  // namespace

std::optional<std::string> locate_rejection(std::string_view body) {
    const auto parsed = parse_peer_json(body);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    const auto status = parsed->find("status");
    if (status == parsed->end() || !status->is_string()) return std::nullopt;
    const auto& word = status->get_ref<const std::string&>();
    if (word != "FAILED" && word != "ERROR") return std::nullopt;
    const auto message = parsed->find("message");
    if (message != parsed->end() && message->is_string())
        return peer_text(message->get_ref<const std::string&>());
    return std::string("unknown error");
}

Result<void> DxTradeHandle::request_short_locate(std::string_view symbol, std::int64_t quantity,
                                                 std::optional<std::string>) {
    // The platform picks the locate provider itself: the destination is not part of the request.
    const std::string account = account_id->get().value_or("");
    const std::string amount = std::to_string(quantity);
    const std::string url = api_url(base_url, "/api/shortlocate/issue",
                                    {{"accountId", account}, {"symbol", symbol}, {"quantity", amount}});
    return send_locate(*this, kIssue, url);
}

Result<void> DxTradeHandle::accept_short_locate(std::string_view locate_id) {
    const std::string account = account_id->get().value_or("");
    const std::string url = api_url(base_url, "/api/shortlocate/accept",
                                    {{"accountId", account}, {"shortLocateOrderId", locate_id}});
    return send_locate(*this, kAccept, url);
}

Result<void> DxTradeHandle::decline_short_locate(std::string_view locate_id) {
    const std::string account = account_id->get().value_or("");
    const std::string url =
        api_url(base_url, "/api/shortlocate/decline", {{"accountId", account}, {"locateId", locate_id}});
    return send_locate(*this, kDecline, url);
}

Result<HistoryRequestSent> DxTradeHandle::request_order_history(std::int64_t from_ms, std::int64_t to_ms) {
    const std::string from = std::to_string(from_ms);
    const std::string to = std::to_string(to_ms);
    // The answer is dropped unread: the orders come back as an ORDERS message on the
    // stream, and a refused request shows only as their absence.
    static_cast<void>(agent->send(
        HttpMethod::Post, api_url(base_url, "/api/orders/historyToOrders", {{"from", from}, {"to", to}}),
        auth_headers(), kEmptyBody));
    return HistoryRequestSent{fmt::format("POST /api/orders/historyToOrders from={} to={}", from, to),
                              "POST sent, listening for WS response..."};
}

}  // namespace corvax::dxtrade
