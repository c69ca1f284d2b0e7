// The DXtrade handle's order entry for a front end that trades: each operation sends one
// request and answers with what the platform said; the order's fate arrives on the stream.
#include <cmath>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "corvax/peer_text.hpp"
#include "dxtrade/session/handle.hpp"
#include "dxtrade/session/order_entry.hpp"
#include "dxtrade/session/url.hpp"

namespace corvax::dxtrade {

namespace {

/// What the audit log may keep of an answer.
constexpr std::size_t kLoggedAnswerChars = 2000;

// Stop maps to STOP_MARKET; the return after the switch only serves a value outside the four
// enumerators.
std::string_view wire_type(OrderKind kind) {
    switch (kind) {
        case OrderKind::Market:
            return "MARKET";
        case OrderKind::Limit:
            return "LIMIT";
        case OrderKind::Stop:
            return "STOP_MARKET";
        case OrderKind::StopLimit:
            return "STOP_LIMIT";
    }
    return "MARKET";
}

/// The request id with its session part (the tracking id, or the close's second UUID) masked.
std::string masked_request_id(const Uuid& number) {
    // Used only to build the logged copy of a payload, so the log shows the same text as the
    // request except for the masked part.
    return request_id(number, "***");
}

/// The answer's "orderId" (a number or a text), when the answer is a JSON object carrying one.
std::optional<std::string> answer_order_id(const std::string& body) {
    // Text that is not JSON, a JSON value that is not an object, or an object without "orderId"
    // all give no id.
    const auto parsed = parse_peer_json(body);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    const auto id = parsed->find("orderId");
    if (id == parsed->end()) return std::nullopt;
    return string_or_number(*id);
}

Result<std::string> answer_text(HttpResult answer) {
    if (!answer) return fail(answer.error().to_error());
    return std::move(answer->body);
}

/// `text` with every occurrence of `session_part` (when not empty) replaced by "***".
std::string masked(std::string text, std::string_view session_part) {
    // An empty part returns the text unchanged; searching for it would otherwise match at every
    // position.
    if (session_part.empty()) return text;
    // The search resumes three characters on, just past the inserted "***", so the replacement is
    // never rescanned: "a-SID-b" with part "SID" becomes "a-***-b".
    for (auto at = text.find(session_part); at != std::string::npos; at = text.find(session_part, at + 3))
        text.replace(at, session_part.size(), "***");
    return text;
}

/// What the audit log may keep of an answer: the platform may echo the request id, so its
/// session part is masked before the answer is cut to size.
std::string logged_answer(const std::string& body, std::string_view session_part) {
    // Cutting first could leave half of an occurrence at the limit, which would no longer match
    // and so would stay visible.
    return masked(body, session_part).substr(0, kLoggedAnswerChars);
}

/// A failed send's error with the session part masked: an HTTP failure carries the platform's
/// answer, which the caller writes to the audit log.
Error logged_error(const Error& error, std::string_view session_part) {
    // Only Http-kind errors are rebuilt, from their masked text; any other kind is returned as it
    // was.
    if (error.kind() != Error::Kind::Http) return error;
    return Error::http(masked(error.text(), session_part));
}

}  // namespace

Result<std::string> DxTradeHandle::trading_payload(const OrderDraft& order, std::string_view id) const {
    const std::string account = account_id->get().value_or("");
    // A closing draft sets the position effect to "CLOSING"; no instrument id is ever sent from
    // this path, and with no account id known the account is empty.
    const OrderTicket ticket{
        order.symbol,         to_string(order.side),
        order.quantity,       wire_type(order.kind),
        order.limit_price,    order.stop_price,
        to_string(order.tif), order.closing ? std::optional<std::string>("CLOSING") : std::nullopt,
        std::nullopt};
    return order_payload(ticket, account, default_stock_route, id);
}

// Unlike the pre-check in place_order, a failed request here fails the whole preview.
Result<OrderPreview> DxTradeHandle::preview_order(const OrderDraft& order) {
    auto number = random_uuid();
    if (!number) return fail(number.error());
    auto payload = trading_payload(order, request_id(*number, tracking_id));
    if (!payload) return fail(payload.error());
    auto body =
        answer_text(agent->send(HttpMethod::Post, api_url(base_url, "/api/prospectiveMetrics/orders/single"),
                                auth_headers(), *payload));
    if (!body) return fail(body.error());

    OrderPreview preview;
    const auto parsed = parse_peer_json(*body);
    const auto number_of = [&](const Json& holder, const char* key) -> std::optional<double> {
        const auto it = holder.find(key);
        if (it == holder.end() || !it->is_number()) return std::nullopt;
        return it->get<double>();
    };
    // Figures are read only when resultingBP is a number: {"resultingBP": -12.5} gives resultingBP
    // "-12.50", estimatedBPEffect "0.0000", potentialDayTrader "false" and the negative
    // buying-power warning.
    if (parsed && parsed->is_object() && number_of(*parsed, "resultingBP")) {
        const double bp = *number_of(*parsed, "resultingBP");
        preview.figures.emplace_back("resultingBP", fmt::format("{:.2f}", bp));
        preview.figures.emplace_back(
            "estimatedBPEffect",
            fmt::format("{:.4f}", number_of(*parsed, "estimatedBPEffect").value_or(0.0)));
        bool pdt = false;
        if (const auto metrics = parsed->find("metrics"); metrics != parsed->end() && metrics->is_object()) {
            const auto flag = metrics->find("potentialDayTrader");
            pdt = flag != metrics->end() && flag->is_boolean() && flag->get<bool>();
        }
        preview.figures.emplace_back("potentialDayTrader", pdt ? "true" : "false");
        if (bp < 0) preview.warnings.emplace_back("the order would leave a negative buying power");
        if (pdt) preview.warnings.emplace_back("the order may flag the account as a pattern day trader");
    } else {
        // Any other answer is shown as its first 500 characters through peer_text.
        preview.figures.emplace_back("response", peer_text(body->substr(0, 500)));
    }
    return preview;
}

Result<OrderAck> DxTradeHandle::send_order(const OrderDraft& order) {
    auto number = random_uuid();
    if (!number) return fail(number.error());
    const std::string id = request_id(*number, tracking_id);
    // The payload is built twice from one draft: the sent one carries the full request id, the
    // logged one the masked id, and client_order_id keeps the full id for the caller.
    auto payload = trading_payload(order, id);
    if (!payload) return fail(payload.error());
    // Building the logged copy before sending means a failure here stops the order before anything
    // goes out.
    auto logged = trading_payload(order, masked_request_id(*number));
    if (!logged) return fail(logged.error());
    OrderAck ack;
    ack.client_order_id = id;
    ack.logged_request = fmt::format("POST /api/orders/single {}", *logged);
    auto body = answer_text(
        agent->send(HttpMethod::Post, api_url(base_url, "/api/orders/single"), auth_headers(), *payload));
    // The error text can carry the platform's answer, so the tracking id is masked out of it
    // before the caller logs it.
    if (!body) return fail(logged_error(body.error(), tracking_id));
    ack.order_id = answer_order_id(*body);
    ack.answer = logged_answer(*body, tracking_id);
    return ack;
}

Result<OrderAck> DxTradeHandle::send_cancel(const Order& order) {
    // Without a chain id nothing is sent, and a config error names the order, or "?" when it has
    // no id.
    if (!order.order_chain_id || order.order_chain_id->empty()) {
        return fail(Error::config(fmt::format("order {} has no order chain id to cancel by",
                                              peer_text(order.order_id.value_or("?")))));
    }
    // The order's own account wins; the session's account, then an empty text, are the fallbacks.
    const std::string account = order.account ? *order.account : account_id->get().value_or("");
    OrderAck ack;
    ack.order_id = order.order_id;
    ack.logged_request =
        fmt::format("DELETE /api/orders/cancel accountId={} orderChainId={}", account, *order.order_chain_id);
    auto body = cancel_order(account, *order.order_chain_id);
    if (!body) return fail(logged_error(body.error(), tracking_id));
    ack.answer = logged_answer(*body, tracking_id);
    return ack;
}

Result<OrderAck> DxTradeHandle::send_close(const Position& position, double quantity) {
    // A position without a quantity counts as size 0, so any quantity not below 0 takes the
    // full-close path.
    const double size = std::fabs(position.quantity.value_or(0.0));
    const std::string symbol = position.symbol.value_or("");
    // A quantity below the size closes part of the position with an opposite-side order: a
    // position of -100 and a quantity of 40 become a closing Buy of 40 through send_order.
    if (quantity < size) {
        OrderDraft order;
        order.symbol = symbol;
        order.side = position.quantity.value_or(0.0) < 0 ? OrderSide::Buy : OrderSide::Sell;
        order.quantity = quantity;
        order.closing = true;
        return send_order(order);
    }
    // A quantity at or above the size closes the whole position by its code, or by an empty code
    // when the key or code is missing.
    const std::string code = position.position_key && position.position_key->position_code
                                 ? *position.position_key->position_code
                                 : "";
    auto number = random_uuid();
    if (!number) return fail(number.error());
    auto suffix = random_uuid();
    if (!suffix) return fail(suffix.error());
    // The second part of this id is a fresh UUID rather than the tracking id, so both have to be
    // masked from whatever is logged.
    const std::string id = request_id(*number, uuid_text(*suffix));
    const std::optional<std::string> account = account_id->get();
    auto body = close_position_body(account, code, symbol, id);
    if (!body) return fail(body.error());
    auto logged = close_position_body(account, code, symbol, masked_request_id(*number));
    if (!logged) return fail(logged.error());
    OrderAck ack;
    ack.client_order_id = id;
    ack.logged_request = fmt::format("POST /api/positions/close {}", *logged);
    auto answer = answer_text(
        agent->send(HttpMethod::Post, api_url(base_url, "/api/positions/close"), auth_headers(), *body));
    const std::string session_part = uuid_text(*suffix);
    // The suffix is masked first and the tracking id second, in the error as in the answer below.
    if (!answer) return fail(logged_error(logged_error(answer.error(), session_part), tracking_id));
    ack.order_id = answer_order_id(*answer);
    ack.answer = logged_answer(masked(*answer, session_part), tracking_id);
    return ack;
}

}  // namespace corvax::dxtrade
