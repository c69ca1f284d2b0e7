// The handle's order entry for a front end that trades: what-if previews, orders of the
// four types, cancels that follow their answers, and closes as opposite market orders.
#include <chrono>
#include <cmath>
#include <variant>

#include <fmt/format.h>

#include "corvax/peer_text.hpp"
#include "ibkr/handle.hpp"
#include "ibkr/orders.hpp"
#include "ibkr/types.hpp"

namespace corvax::ibkr {

namespace {

using Clock = std::chrono::steady_clock;

/// How long a preview or a cancel waits for TWS's answer.
constexpr auto kAnswerWait = std::chrono::seconds(10);

/// TWS's "not available" for a double, sent as text in the margin fields.
constexpr std::string_view kMaxLiteral = "1.7976931348623157E308";

// Maps the four order kinds to TWS order-type words; the return after the switch covers an enum
// value outside the four named ones.
std::string_view tws_type(OrderKind kind) {
    switch (kind) {
        case OrderKind::Market:
            return "MKT";
        case OrderKind::Limit:
            return "LMT";
        case OrderKind::Stop:
            return "STP";
        case OrderKind::StopLimit:
            return "STP LMT";
    }
    return "MKT";
}

// Builds the request without what_if set, and without an order id, which submit_order returns; the
// caller sets what_if for previews. The stop price travels in TWS's aux price field.
tws::OrderRequest tws_order(const OrderDraft& order, std::string account) {
    tws::OrderRequest out;
    out.action = std::string(to_string(order.side));
    out.total_quantity = order.quantity;
    out.order_type = std::string(tws_type(order.kind));
    out.limit_price = order.limit_price;
    out.aux_price = order.stop_price;
    out.tif = std::string(to_string(order.tif));
    out.account = std::move(account);
    return out;
}

std::string optional_number(std::optional<double> value) {
    // An absent price prints as "-" in the audit line.
    return value ? fmt::format("{}", *value) : std::string("-");
}

/// The request as sent, in TWS's words, for the audit log.
std::string describe(std::int32_t id, const tws::Contract& contract, const tws::OrderRequest& order) {
    return fmt::format("placeOrder id={} {} {} {} {} lmtPrice={} auxPrice={} tif={} account={}{}", id,
                       order.action, order.total_quantity, contract.symbol, order.order_type,
                       optional_number(order.limit_price), optional_number(order.aux_price), order.tif,
                       order.account, order.what_if ? " whatIf=1" : "");
}

// Empty text and TWS's max-double literal both mean the margin figure was not given.
bool available(std::string_view text) {
    return !text.empty() && text != kMaxLiteral;
}

// Uses the same rule as the order stream, so a preview or a cancel treats an error as final
// exactly when the stream would turn it into a rejection.
bool ends_order(const tws::ApiMessage& m) {
    return ends_order_error(m);
}

OrderPreview preview_of(const tws::OrderState& s) {
    OrderPreview preview;
    // Lists only the margin figures that arrived, each under its TWS field name and passed through
    // peer_text, in this fixed order.
    for (const auto& [name, value] : {std::pair{"initMarginBefore", &s.init_margin_before},
                                      std::pair{"initMarginChange", &s.init_margin_change},
                                      std::pair{"initMarginAfter", &s.init_margin_after},
                                      std::pair{"maintMarginBefore", &s.maint_margin_before},
                                      std::pair{"maintMarginChange", &s.maint_margin_change},
                                      std::pair{"maintMarginAfter", &s.maint_margin_after},
                                      std::pair{"equityWithLoanBefore", &s.equity_with_loan_before},
                                      std::pair{"equityWithLoanChange", &s.equity_with_loan_change},
                                      std::pair{"equityWithLoanAfter", &s.equity_with_loan_after}}) {
        if (available(*value)) preview.figures.emplace_back(name, peer_text(*value));
    }
    for (const auto& [name, value] :
         {std::pair{"commission", s.commission}, std::pair{"minCommission", s.min_commission},
          std::pair{"maxCommission", s.max_commission}}) {
        // Commission values of 1e300 and above are treated like the unset double marker and left
        // out.
        if (value && *value < 1e300) preview.figures.emplace_back(name, fmt::format("{}", *value));
    }
    if (!s.commission_currency.empty())
        preview.figures.emplace_back("commissionCurrency", peer_text(s.commission_currency));
    if (!s.warning_text.empty()) preview.warnings.push_back(peer_text(s.warning_text));
    return preview;
}

// Rounds the remaining time down to whole milliseconds and adds one, so a wait is zero only once
// the deadline has passed: with 0.4 ms left the cast gives 0 and the result is 1 ms, not an early
// stop.
std::chrono::milliseconds left(Clock::time_point deadline) {
    const auto now = Clock::now();
    if (now >= deadline) return std::chrono::milliseconds(0);
    return std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now) +
           std::chrono::milliseconds(1);
}

}  // namespace

Result<OrderPreview> IbkrHandle::preview_order(const OrderDraft& order) {
    const tws::Contract contract = tws::stock_contract(order.symbol);
    tws::OrderRequest request = tws_order(order, account_id());
    request.what_if = true;
    auto connection = client();
    if (!connection) return fail(connection.error());
    // Subscribe before sending, so the answer cannot slip past.
    auto updates = (*connection)->order_updates();
    if (!updates) return fail(Error::config(fmt::format("what-if failed: {}", updates.error().text())));
    auto id = (*connection)->submit_order(contract, request);
    if (!id) return fail(Error::config(fmt::format("what-if failed: {}", id.error().text())));
    const auto deadline = Clock::now() + kAnswerWait;
    // Updates of every order share this stream, so records with other ids are read and dropped
    // until the deadline.
    while (true) {
        const auto wait = left(deadline);
        if (wait.count() == 0) break;
        auto update = updates->next_for(wait);
        if (!update) {
            if (update.error() == RecvError::Closed)
                return fail(Error::config("what-if failed: the TWS connection closed"));
            // A receive that timed out loops back; the next pass ends the loop once left reports
            // zero.
            continue;
        }
        if (auto* open = std::get_if<tws::OpenOrder>(&*update)) {
            // TWS may first answer with the margin fields still unset; the real preview follows.
            if (open->order_id == *id && open->order.what_if && available(open->state.init_margin_change))
                return preview_of(open->state);
        } else if (auto* message = std::get_if<tws::ApiMessage>(&*update)) {
            // An ending error for this id refuses the preview; warnings and errors for other ids
            // keep the loop waiting.
            if (message->id == *id && ends_order(*message))
                return fail(Error::config(fmt::format("what-if refused: {}", tws::describe(*message))));
        }
    }
    return fail(Error::config("no what-if answer within 10s"));
}

// Returns as soon as submit_order gives an id; fills and rejections arrive later through the order
// stream.
Result<OrderAck> IbkrHandle::send_order(const OrderDraft& order) {
    const tws::Contract contract = tws::stock_contract(order.symbol);
    const tws::OrderRequest request = tws_order(order, account_id());
    auto connection = client();
    if (!connection) return fail(connection.error());
    auto id = (*connection)->submit_order(contract, request);
    if (!id) return fail(Error::config(fmt::format("Failed to place order: {}", id.error().text())));
    OrderAck ack;
    ack.order_id = std::to_string(*id);
    ack.logged_request = describe(*id, contract, request);
    return ack;
}

Result<OrderAck> IbkrHandle::send_cancel(const Order& order) {
    // An order without an id becomes empty text, which parse_order_id refuses, so it fails as an
    // invalid id.
    const std::string text = order.order_id.value_or("");
    const auto id = parse_order_id(text);
    if (!id) return fail(Error::config(fmt::format("Invalid order ID: {}", peer_text(text))));
    auto connection = client();
    if (!connection) return fail(connection.error());
    // The update stream is opened before the cancel is sent, so the answer cannot arrive unseen.
    auto updates = (*connection)->order_updates();
    if (!updates)
        return fail(Error::config(fmt::format("Failed to cancel order: {}", updates.error().text())));
    auto answers = (*connection)->cancel_order(*id);
    if (!answers)
        return fail(Error::config(fmt::format("Failed to cancel order: {}", answers.error().text())));

    OrderAck ack;
    ack.order_id = std::to_string(*id);
    ack.logged_request = fmt::format("cancelOrder id={}", *id);
    OrderOutcome outcome;
    outcome.order_id = ack.order_id;
    const auto deadline = Clock::now() + kAnswerWait;
    // Waits until the order is known cancelled, filled or rejected; a closed connection or the
    // deadline ends the wait with the fate still Unknown, and the ack is returned either way.
    while (outcome.fate == OrderFate::Unknown) {
        const auto wait = left(deadline);
        if (wait.count() == 0) break;
        auto update = updates->next_for(wait);
        if (!update) {
            if (update.error() == RecvError::Closed) break;
            continue;
        }
        if (auto* status = std::get_if<tws::OrderStatus>(&*update); status && status->order_id == *id) {
            const std::string word = normalize_order_status(status->status);
            // Other status words such as PENDING or WORKING do not settle the cancel, so the loop
            // keeps waiting.
            if (word == "CANCELLED" || word == "FILLED") {
                outcome.fate = word == "CANCELLED" ? OrderFate::Cancelled : OrderFate::Filled;
                outcome.status = word;
                outcome.filled_quantity = status->filled;
            }
        } else if (auto* message = std::get_if<tws::ApiMessage>(&*update);
                   message && message->id == *id && ends_order(*message)) {
            outcome.fate = OrderFate::Rejected;
            outcome.status = fmt::format("error {}", message->code);
            outcome.reason = message->message;
        }
    }
    ack.settled = std::move(outcome);
    return ack;
}

Result<OrderAck> IbkrHandle::send_close(const Position& position, double quantity) {
    OrderDraft order;
    order.symbol = position.symbol.value_or("");
    // A short position (negative quantity) is closed by buying and anything else by selling, so a
    // missing quantity counts as zero and sells; the quantity to close is passed as given,
    // whatever the position's size.
    order.side = position.quantity.value_or(0.0) < 0 ? OrderSide::Buy : OrderSide::Sell;
    order.quantity = quantity;
    order.closing = true;
    return send_order(order);
}

}  // namespace corvax::ibkr
