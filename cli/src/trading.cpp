// `order buy|sell`, `order cancel` and `close`: every refusal before anything is sent, a
// ticket, a confirmation, the audit log, then one request and its fate.
#include <cmath>
#include <ostream>

#include <fmt/format.h>

#include "commands.hpp"
#include "corvax/peer_text.hpp"
#include "corvax/risk.hpp"
#include "event_wait.hpp"
#include "text.hpp"
#include "trade_steps.hpp"

namespace corvax::cli {

namespace {

/// The position the session holds in `symbol` (any case), if any.
const Position* position_in(const AppState& state, std::string_view symbol) {
    // Only a position whose symbol matches ignoring ASCII case and whose quantity is present and
    // nonzero counts; a flat entry counts as no position, and the first match wins.
    for (const auto& p : state.positions) {
        if (p.symbol && equals_ignore_ascii_case(*p.symbol, symbol) && p.quantity && *p.quantity != 0.0)
            return &p;
    }
    return nullptr;
}

/// The ticket lines every order shares.
Ticket order_ticket(const AppState& state, const OrderDraft& o) {
    Ticket t;
    // The JSON account is an empty string when there is no current account, while the text shows
    // "?".
    t.add("Account", "account", account_line(state), state.current_account_id().value_or(""));
    t.json["accountType"] = account_kind(state);
    // The "side" member holds just the side; quantity, symbol and type get their own members
    // below.
    t.add("Order", "side",
          fmt::format("{} {} {} {}", to_string(o.side), o.quantity, o.symbol, to_string(o.kind)),
          to_string(o.side));
    t.json["quantity"] = o.quantity;
    t.json["symbol"] = o.symbol;
    t.json["type"] = to_string(o.kind);
    // Limit and stop lines appear only for the prices the order has.
    if (o.limit_price) t.add("Limit", "limitPrice", fmt::format("{}", *o.limit_price), *o.limit_price);
    if (o.stop_price) t.add("Stop", "stopPrice", fmt::format("{}", *o.stop_price), *o.stop_price);
    t.add("TIF", "timeInForce", std::string(to_string(o.tif)), to_string(o.tif));
    return t;
}

/// Adds the borrow status when a sell would open or grow a short position.
void add_borrow(Ticket& t, const AppState& state, const OrderDraft& o, const Instrument& instrument) {
    // Only sells can open or grow a short.
    if (o.side != OrderSide::Sell) return;
    const Position* held = position_in(state, o.symbol);
    // A short holding has a negative quantity, so any sell passes this test: holding 100 and
    // selling 150 adds the line, holding -50 and selling 10 adds it, holding 100 and selling 100
    // does not.
    const double long_quantity = held && held->quantity ? *held->quantity : 0.0;
    if (o.quantity <= long_quantity) return;
    // With no borrow word the line says "unknown" and the JSON holds null.
    const auto word = borrow_word(instrument);
    t.add("Borrow", "borrow",
          word ? fmt::format("{} (this sell opens or grows a short position)", *word)
               : "unknown (this sell opens or grows a short position)",
          word ? OJson(*word) : OJson(nullptr));
}

/// The current quote, which the ticket shows, and the risk gate; prints the refusal and
/// returns false when refused. Only a rule that needs the quote refuses the order without it.
bool pass_risk(BrokerSession& s, EventStream& stream, const OrderDraft& order, const Instrument& instrument,
               const Trading& trading, const Waits& waits, Io io, std::optional<PriceQuote>& quote,
               std::string_view what) {
    // The quote is waited for even when no rule needs it, because the ticket shows it.
    quote = wait_for_quote(s, stream, order.symbol, waits.order_quote, io);
    if (!quote && risk_needs_quote(trading.risk, order)) {
        const int seconds =
            static_cast<int>(std::chrono::ceil<std::chrono::seconds>(waits.order_quote).count());
        io.err << fmt::format("{} not sent: {}\n", what, no_quote_refusal(trading.risk, order, seconds));
        return false;
    }
    // check_risk returns refusal text when a rule fails; the quote may be empty here when no rule
    // needed it.
    if (auto refusal = check_risk(trading.risk, order, instrument, quote)) {
        io.err << fmt::format("{} not sent: {}\n", what, *refusal);
        return false;
    }
    return true;
}

/// The instrument's reference data (for its increments), or a refusal line.
std::optional<Instrument> instrument_for(BrokerSession& s, const std::string& symbol, Io io,
                                         std::string_view what) {
    auto instrument = s.handle->get_instrument_info(symbol);
    if (!instrument) {
        io.err << fmt::format("{} not sent: cannot read the instrument {}: {}\n", what, symbol,
                              instrument.error().display());
        return std::nullopt;
    }
    return std::move(*instrument);
}

/// Sends through `send` after the intent line, follows, logs the outcome and prints the result.
template <class Send>
int send_and_follow(BrokerSession& s, EventStream& stream, AuditLog& log, Io io, const Waits& waits,
                    std::string_view action, FollowGoal goal, OJson document, Send&& send) {
    // A failed send gets an outcome derived from its error, is logged without an ack and always
    // counts as unsuccessful.
    auto ack = send();
    if (!ack) {
        const OrderOutcome outcome = outcome_of_failed_send(ack.error());
        write_outcome(log, s, io, action, nullptr, outcome, ack.error().display());
        return finish_request(io, std::move(document), outcome, false);
    }
    const OrderOutcome outcome = follow(*ack, goal, stream, waits);
    write_outcome(log, s, io, action, &*ack, outcome, {});
    // A cancel succeeds only when Cancelled; an order or close succeeds when Working or Filled, so
    // a market order still working after the wait exits 0.
    const bool success = goal == FollowGoal::Cancelled
                             ? outcome.fate == OrderFate::Cancelled
                             : outcome.fate == OrderFate::Working || outcome.fate == OrderFate::Filled;
    return finish_request(io, std::move(document), outcome, success);
}

int place(const cmd::OrderPlace& c, BrokerSession& s, Io io, const Waits& waits, const Trading& trading) {
    OrderDraft order;
    order.symbol = to_upper(c.symbol);
    order.side = c.buy ? OrderSide::Buy : OrderSide::Sell;
    order.quantity = c.quantity;
    order.limit_price = c.limit_price;
    order.stop_price = c.stop_price;
    // The kind follows from which prices were given; a time in force that does not parse, or none,
    // becomes Day.
    order.kind = kind_for(c.limit_price.has_value(), c.stop_price.has_value());
    order.tif = parse_time_in_force(c.tif).value_or(TimeInForce::Day);

    // The stream starts before the instrument and risk checks because the quote wait reads it;
    // each refusal up to the ticket returns 1 with nothing sent.
    auto stream = start_stream(s, io);
    if (!stream) return 1;
    const auto instrument = instrument_for(s, order.symbol, io, "Order");
    if (!instrument) return 1;
    std::optional<PriceQuote> quote;
    if (!pass_risk(s, *stream, order, *instrument, trading, waits, io, quote, "Order")) return 1;

    Ticket ticket = order_ticket(s.state, order);
    add_quote(ticket, order, quote);
    add_borrow(ticket, s.state, order, *instrument);
    // The preview is requested for every order, including --preview runs.
    const OJson preview = add_preview(ticket, s.handle->preview_order(order));
    io.err << "=== Order ticket ===\n" << ticket.text;
    io.err.flush();
    // Removed from the ticket JSON because the document carries the preview at its top level.
    ticket.json.erase("preview");  // the document carries it beside the ticket
    OJson document{{"ticket", ticket.json}, {"preview", preview}};
    // With --preview nothing is sent: text mode stops after the ticket with 0, and --json writes
    // the document with "sent": false.
    if (c.preview) {
        if (!io.json) return 0;
        document["sent"] = false;
        return write_json(io, document);
    }
    // Confirmation comes before the audit log is opened, so a declined order leaves no intent
    // line.
    if (!confirmed(c.yes, trading, io, "Send this order? [y/N]")) return 1;
    auto log = write_intent(trading, s, io, "order", "Order", audit_request(order));
    if (!log) return 1;
    // Market orders are followed until filled, other kinds until accepted.
    const FollowGoal goal = order.kind == OrderKind::Market ? FollowGoal::Filled : FollowGoal::Accepted;
    return send_and_follow(s, *stream, *log, io, waits, "order", goal, std::move(document),
                           [&] { return s.handle->send_order(order); });
}

int cancel(const cmd::OrderCancel& c, BrokerSession& s, Io io, const Waits& waits, const Trading& trading) {
    const Order* found = nullptr;
    // The search does not stop at a match, so the last order with this id wins.
    for (const auto& o : s.state.orders)
        if (o.order_id && *o.order_id == c.order_id) found = &o;
    if (!found) {
        // Only orders in the session's state are searched; an id not among them refuses the
        // cancel.
        io.err << fmt::format("Cancel not sent: no open order {} in account {}\n", peer_text(c.order_id),
                              peer_text(s.state.current_account_id().value_or("?")));
        return 1;
    }
    Ticket ticket;
    ticket.add("Account", "account", account_line(s.state), s.state.current_account_id().value_or(""));
    ticket.json["accountType"] = account_kind(s.state);
    ticket.add(
        "Cancel", "orderId",
        fmt::format("order {}: {} {} {} {} ({})", peer_text(c.order_id), peer_text(found->side.value_or("?")),
                    found->quantity ? fmt::format("{}", std::fabs(*found->quantity)) : "?",
                    peer_text(found->instrument.value_or("?")), peer_text(found->type.value_or("?")),
                    peer_text(found->status.value_or("?"))),
        c.order_id);
    io.err << "=== Cancel ticket ===\n" << ticket.text;
    io.err.flush();
    // Unlike place, the cancel asks before starting the stream, since it needs no quote.
    if (!confirmed(c.yes, trading, io, "Send this cancel? [y/N]")) return 1;
    auto stream = start_stream(s, io);
    if (!stream) return 1;
    auto log = write_intent(trading, s, io, "cancel", "Cancel", OJson{{"orderId", c.order_id}});
    if (!log) return 1;
    const Order order = *found;
    return send_and_follow(s, *stream, *log, io, waits, "cancel", FollowGoal::Cancelled,
                           OJson{{"ticket", ticket.json}, {"preview", nullptr}},
                           [&] { return s.handle->send_cancel(order); });
}

}  // namespace

int run_order(const cmd::Order& command, BrokerSession& session, Io io, const Waits& waits,
              const Trading& trading) {
    if (const auto* place_command = std::get_if<cmd::OrderPlace>(&command))
        return place(*place_command, session, io, waits, trading);
    // std::get throws if the command holds neither place nor cancel.
    return cancel(std::get<cmd::OrderCancel>(command), session, io, waits, trading);
}

int run_close(const cmd::Close& c, BrokerSession& s, Io io, const Waits& waits, const Trading& trading) {
    const std::string symbol = to_upper(c.symbol);
    const Position* held = position_in(s.state, symbol);
    if (!held) {
        io.err << fmt::format("Close not sent: no position in {} in account {}\n", symbol,
                              peer_text(s.state.current_account_id().value_or("?")));
        return 1;
    }
    const Position position = *held;
    auto stream = start_stream(s, io);
    if (!stream) return 1;
    const auto instrument = instrument_for(s, symbol, io, "Close");
    if (!instrument) return 1;

    // The close trades the absolute size in the opposite direction: a short buys back and a long
    // sells.
    const double size = std::fabs(*position.quantity);
    double quantity = size;
    if (c.half) {
        // The step is the instrument's quantity increment, or 1 when it is absent or not positive.
        const double step = instrument->quantity_increment && *instrument->quantity_increment > 0
                                ? *instrument->quantity_increment
                                : 1.0;
        // Half is rounded down to the step: 7 at step 1 gives 3, 0.3 at step 0.1 gives 0.1, and 1
        // at step 1 gives 0 and is refused; the 1e-9 keeps an exact quotient that lands just under
        // a whole number from dropping a step.
        quantity = std::floor(size / 2.0 / step + 1e-9) * step;
        if (quantity <= 0.0) {
            io.err << fmt::format(
                "Close not sent: half of {} rounds down to 0 at the quantity increment {}\n", size, step);
            return 1;
        }
    }
    OrderDraft order;
    order.symbol = symbol;
    order.side = *position.quantity < 0 ? OrderSide::Buy : OrderSide::Sell;
    order.quantity = quantity;
    order.closing = true;
    std::optional<PriceQuote> quote;
    if (!pass_risk(s, *stream, order, *instrument, trading, waits, io, quote, "Close")) return 1;

    Ticket ticket = order_ticket(s.state, order);
    // A close shows the held position instead of a preview or borrow line.
    ticket.add("Position", "position", fmt::format("{} {}", *position.quantity, symbol), *position.quantity);
    add_quote(ticket, order, quote);
    io.err << "=== Close ticket ===\n" << ticket.text;
    io.err.flush();
    if (!confirmed(c.yes, trading, io, "Send this close? [y/N]")) return 1;
    auto log = write_intent(trading, s, io, "close", "Close", audit_request(order));
    if (!log) return 1;
    // send_close gets the position and the computed quantity; the draft only feeds the risk gate,
    // the ticket and the audit line.
    return send_and_follow(s, *stream, *log, io, waits, "close", FollowGoal::Filled,
                           OJson{{"ticket", ticket.json}, {"preview", nullptr}},
                           [&] { return s.handle->send_close(position, quantity); });
}

}  // namespace corvax::cli
