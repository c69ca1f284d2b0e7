// The trading keys of the controller: arming, the configured hotkeys, cancels, the second
// key press and the order ticket. Everything that waits on the broker goes to the desk.
#include <charconv>
#include <cmath>

#include <fmt/format.h>

#include "app.hpp"
#include "corvax/peer_text.hpp"
#include "corvax/risk.hpp"

namespace corvax::tui {

namespace {

// Shown by trading_ready as a problem whenever a trading key arrives while disarmed; the ticket
// uses its own wording because Esc must close the ticket first.
constexpr std::string_view kDisarmed = "Trading is disarmed: press A to arm (nothing sent)";
constexpr std::string_view kDropHint = "any other key drops it";

// Gives the word that starts pre_check's refusal text; anything that is not an Order or a Close
// reads as "Cancel", though pre_check returns before using it for cancels.
std::string_view noun_of(RequestKind kind) {
    return kind == RequestKind::Order ? "Order" : kind == RequestKind::Close ? "Close" : "Cancel";
}

// Accepts a ticket field only if the whole text parses as a finite number above zero: "12.5" gives
// 12.5, while "12." followed by junk, "0" and "" all give nothing.
std::optional<double> number_of(const std::string& text) {
    double value = 0.0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value) ||
        value <= 0.0)
        return std::nullopt;
    return value;
}

/// The order the ticket describes, or why it is not one yet.
std::variant<OrderDraft, std::string> ticket_order(const TicketForm& t) {
    // Copies the form's choices, then checks the quantity before any price, so a bad quantity is
    // reported even when a price is also missing; Market needs neither price, Limit needs only the
    // limit, Stop only the stop, StopLimit both.
    OrderDraft o;
    o.symbol = t.symbol;
    o.side = t.side;
    o.kind = t.kind;
    o.tif = t.tif;
    const auto quantity = number_of(t.quantity);
    if (!quantity) return std::string("Quantity: not a number above zero");
    o.quantity = *quantity;
    if (t.kind == OrderKind::Limit || t.kind == OrderKind::StopLimit) {
        o.limit_price = number_of(t.limit);
        if (!o.limit_price) return fmt::format("{} needs a limit price above zero", to_string(t.kind));
    }
    if (t.kind == OrderKind::Stop || t.kind == OrderKind::StopLimit) {
        o.stop_price = number_of(t.stop);
        if (!o.stop_price) return fmt::format("{} needs a stop price above zero", to_string(t.kind));
    }
    return o;
}

// Steps cyclically through `all`; the double modulo keeps a negative step in range, e.g. six
// fields, first one, step -1: ((0 - 1) % 6 + 6) % 6 = 5, the last field.
template <class E>
E next_of(E value, int step, std::initializer_list<E> all) {
    const std::vector<E> list(all);
    const auto at = static_cast<int>(std::find(list.begin(), list.end(), value) - list.begin());
    const int n = static_cast<int>(list.size());
    return list[static_cast<std::size_t>(((at + step) % n + n) % n)];
}

}  // namespace

// Nothing when the model holds no entry for the symbol; otherwise that entry's quote.
std::optional<PriceQuote> App::quote_of(const std::string& symbol) const {
    const auto found = model_.quotes.find(symbol);
    if (found == model_.quotes.end()) return std::nullopt;
    return found->second.quote;
}

// A symbol the model does not know gets a default Instrument, so the risk gate and hotkeys still
// run, with default increments.
Instrument App::instrument_of(const std::string& symbol) const {
    const Instrument* known = model_.instrument(symbol);
    return known ? *known : Instrument{};
}

// The first position, in the model's order, with a known nonzero quantity traded as `symbol`; flat
// positions and those of unknown quantity are skipped. The pointer is into the model, so it is
// used before the model changes.
const Position* App::position_of(const std::string& symbol) const {
    for (const Position* p : model_.positions_in_order())
        if (p->quantity && *p->quantity != 0.0 && model_.traded_symbol(*p) == symbol) return p;
    return nullptr;
}

// The risk gate on what the screen knows (the worker checks again with the instrument's
// increments before sending); a refusal text, or nothing.
std::optional<std::string> App::pre_check(const SendRequest& r) const {
    // Cancels skip the risk gate.
    if (r.kind == RequestKind::Cancel) return std::nullopt;
    // Checked against the desk's risk settings with the current quote; a refusal reads e.g. "Order
    // not sent: " and the risk text.
    if (auto refusal = check_risk(trading_.desk.risk, r.order, instrument_of(r.order.symbol), r.quote))
        return fmt::format("{} not sent: {}", noun_of(r.kind), *refusal);
    return std::nullopt;
}

// Arming is checked first, so a disarmed and disconnected screen says it is disarmed.
bool App::trading_ready() {
    if (!ui_.armed) {
        show(std::string(kDisarmed), true);
        return false;
    }
    // Needs both: a desk with a session and a link the UI shows as connected.
    if (!desk_.attached() || ui_.link != Link::Connected) {
        show("Not connected: nothing sent", true);
        return false;
    }
    return true;
}

// Configured hotkeys are matched first, so one bound to A, D, c, K or t replaces the built-in
// meaning. True means the key was used; false leaves it to the caller.
bool App::on_trading_key(Key key) {
    for (const Hotkey& h : trading_.hotkeys) {
        if (h.key == key) {
            on_hotkey(h);
            return true;
        }
    }
    // Arming is refused without a connection; the armed message is shown as a problem so it stands
    // out.
    if (key == char_key(U'A')) {
        if (ui_.link != Link::Connected) {
            show("Not connected: trading stays disarmed", true);
        } else {
            ui_.armed = true;
            show("ARMED: trading keys send orders at once (D disarms)", true);
        }
        return true;
    }
    // Disarming is always allowed and needs no connection.
    if (key == char_key(U'D')) {
        ui_.armed = false;
        show("Disarmed: trading keys send nothing", false);
        return true;
    }
    if (key == char_key(U'c')) {
        if (trading_ready()) cancel_selected();
        return true;
    }
    if (key == char_key(U'K')) {
        if (trading_ready()) cancel_all();
        return true;
    }
    // The ticket opens disarmed too; arming is checked only when its order would be sent.
    if (key == char_key(U't')) {
        open_ticket();
        return true;
    }
    return false;
}

void App::on_hotkey(const Hotkey& h) {
    if (!trading_ready()) return;
    const std::string symbol = ui_.selected_symbol();
    MarketContext market;
    market.symbol = symbol;
    market.quote = quote_of(symbol);
    // In the ladder pane the limit hotkeys price at the ladder's cursor instead of the quote; with
    // no price there nothing is sent.
    if (ui_.focus == Pane::Ladder &&
        (h.action == HotkeyAction::LimitBuy || h.action == HotkeyAction::LimitSell)) {
        if (!ui_.ladder_price) return show("Not sent: no price under the ladder's cursor", true);
        market.ladder_price = ui_.ladder_price;
    }
    // The position goes into the context only when a nonzero one is held.
    const Position* held = position_of(symbol);
    if (held) market.position = held->quantity;
    const Instrument instrument = instrument_of(symbol);
    market.price_increment = instrument.price_increment;
    market.quantity_increment = instrument.quantity_increment;
    // request_for yields an order, a close, or the reason it made neither.
    auto asked = request_for(h, market);
    if (auto* why = std::get_if<std::string>(&asked)) return show(fmt::format("Not sent: {}", *why), true);

    SendRequest r;
    r.key = h.name;
    r.quote = market.quote;
    // An empty account id when none is current.
    r.account = model_.account.current_account_id().value_or("");
    bool flatten = false;
    if (auto* order = std::get_if<OrderDraft>(&asked)) {
        r.kind = RequestKind::Order;
        r.order = *order;
    } else {
        auto& close = std::get<CloseRequest>(asked);
        r.kind = RequestKind::Close;
        r.order = close.order;
        r.position = *held;
        flatten = close.whole;
    }
    // The risk gate runs before any prompt, so a refused request never waits for a second press.
    if (auto refusal = pre_check(r)) return show(*refusal, true);

    const std::string name = peer_text(h.name, 20);
    std::string prompt;
    // At most one prompt, by priority: an order of this key whose fate is unknown, then a flatten,
    // then a notional above the threshold. Any prompt parks the request.
    if (desk_.unknown_from(h.name)) {
        prompt = fmt::format("Last order of {} unknown: check before resending; {} again sends {}, {}", name,
                             name, describe(r.order), kDropHint);
    } else if (flatten) {
        prompt = fmt::format("Flatten {}: press {} again to send, {}", describe(r.order), name, kDropHint);
    } else if (trading_.confirm_notional) {
        // Notional is valuation price times quantity, e.g. 50 × 300 = 15000 against a threshold of
        // 10000 asks for a second press; an unknown price always asks.
        const auto price = valuation_price(r.order, r.quote);
        const double notional = price ? *price * r.order.quantity : 0.0;
        if (!price || notional > *trading_.confirm_notional)
            prompt =
                fmt::format("{}: notional {} above {:.2f}: press {} again to send, {}", describe(r.order),
                            price ? fmt::format("{:.2f}", notional) : std::string("unknown"),
                            *trading_.confirm_notional, name, kDropHint);
    }
    // No prompt sends at once; otherwise the request waits for the same key again.
    if (prompt.empty()) return send(std::move(r));
    pending_ = Pending{h.key, {std::move(r)}};
    show(std::move(prompt), true);
}

// The pending request is taken and cleared first, so any next key ends the wait; only the same key
// sends, and arming and the link are checked again since they may have changed between presses.
void App::confirm(Key key) {
    Pending pending = std::move(*pending_);
    pending_.reset();
    if (key != pending.key) return show("Not sent", false);
    if (!trading_ready()) return;
    // For K these are the cancels, sent one after another in the order gathered.
    for (SendRequest& r : pending.requests) send(std::move(r));
}

// The message is built before the request moves to the desk; a cancel without an order id shows
// "?".
void App::send(SendRequest request) {
    const std::string text = request.kind == RequestKind::Cancel
                                 ? fmt::format("sending: cancel of order {}",
                                               peer_text(request.cancel->order_id.value_or("?"), 30))
                                 : fmt::format("sending: {}", describe(request.order));
    desk_.send(std::move(request));
    // The desk's rows are copied into the UI after each hand-over, so the new request shows at
    // once.
    ui_.session_orders = desk_.rows();
    show(text, false);
}

// Works only with the orders pane focused; the row under the cursor is used, or the first row when
// the cursor matches none.
void App::cancel_selected() {
    if (ui_.focus != Pane::Orders) return show("Select an order in the orders pane (Tab) to cancel it", true);
    const auto rows = order_rows(model_, ui_);
    const OrderRow* row = nullptr;
    for (const OrderRow& r : rows)
        if (r.key == ui_.order_cursor) row = &r;
    if (!row && !rows.empty()) row = &rows.front();
    if (!row) return show("No order to cancel", true);
    // Only an order still working can be cancelled.
    if (!row->order || !is_working(*row->order))
        return show(fmt::format("Order {} is not working: nothing to cancel",
                                peer_text(row->order ? order_key(*row->order) : row->key, 30)),
                    true);
    SendRequest r;
    r.kind = RequestKind::Cancel;
    r.cancel = *row->order;
    r.key = "c";
    r.account = model_.account.current_account_id().value_or("");
    send(std::move(r));
}

// Gathers a cancel for each working order of the selected symbol that has an order id; these
// always wait for a second K, even when there is just one.
void App::cancel_all() {
    const std::string symbol = ui_.selected_symbol();
    if (symbol.empty()) return show("No symbol selected", true);
    std::vector<SendRequest> cancels;
    for (const Order* o : model_.working_orders()) {
        if (o->instrument != symbol || !o->order_id) continue;
        SendRequest r;
        r.kind = RequestKind::Cancel;
        r.cancel = *o;
        r.key = "K";
        r.account = model_.account.current_account_id().value_or("");
        cancels.push_back(std::move(r));
    }
    if (cancels.empty()) return show(fmt::format("No working orders of {}: nothing sent", symbol), true);
    show(fmt::format("Cancel {} working orders of {}: press K again to send, {}", cancels.size(), symbol,
                     kDropHint),
         true);
    // The stored key is K, so only a second K sends them all.
    pending_ = Pending{char_key(U'K'), std::move(cancels)};
}

// The limit field starts at the ladder's cursor price when the ladder is focused and has one, else
// at the ask, else empty; the other fields keep TicketForm's defaults.
void App::open_ticket() {
    const std::string symbol = ui_.selected_symbol();
    if (symbol.empty()) return show("No symbol selected", true);
    TicketForm t;
    t.symbol = symbol;
    const auto quote = quote_of(symbol);
    if (ui_.focus == Pane::Ladder && ui_.ladder_price)
        t.limit = plain_number(*ui_.ladder_price);
    else if (quote && quote->ask)
        t.limit = plain_number(*quote->ask);
    ui_.ticket = std::move(t);
}

void App::on_ticket_key(Key key) {
    using K = Key::Kind;
    using F = TicketForm::Field;
    TicketForm& t = *ui_.ticket;
    // Any change to the order drops the preview and the problem, so Enter must preview again
    // before it can send.
    auto edited = [&] {
        t.previewed.reset();
        t.preview_ready = false;
        t.preview.clear();
        t.problem.clear();
    };
    // Points at the text of a number field; null for Side, Type and Tif, which are chosen, not
    // typed.
    std::string* text = t.field == F::Quantity ? &t.quantity
                        : t.field == F::Limit  ? &t.limit
                        : t.field == F::Stop   ? &t.stop
                                               : nullptr;
    // Moving between fields wraps, e.g. Down on Tif goes to Side, and does not drop the preview.
    switch (key.kind) {
        case K::Escape:
            ui_.ticket.reset();
            return show("Ticket closed: nothing sent", false);
        case K::Up:
        case K::BackTab:
            t.field = next_of(t.field, -1, {F::Side, F::Quantity, F::Type, F::Limit, F::Stop, F::Tif});
            return;
        case K::Down:
        case K::Tab:
            t.field = next_of(t.field, 1, {F::Side, F::Quantity, F::Type, F::Limit, F::Stop, F::Tif});
            return;
        case K::Enter:
            return ticket_enter();
        case K::Backspace:
            if (text && !text->empty()) {
                text->pop_back();
                edited();
            }
            return;
        case K::Left:
        case K::Right:
        case K::Char:
            break;
        default:
            return;
    }
    // Alt-modified keys do nothing on the ticket.
    if (key.alt) return;
    const int step = key.kind == K::Left ? -1 : 1;
    // Left, Right and space cycle a choice; only Left steps back, so space steps forward like
    // Right.
    const bool cycle = key.kind != K::Char || key.ch == U' ';
    if (text) {
        // Number fields take digits and '.' up to 16 characters; other characters and arrows are
        // ignored there.
        if (key.kind == K::Char && ((key.ch >= U'0' && key.ch <= U'9') || key.ch == U'.') &&
            text->size() < 16) {
            *text += static_cast<char>(key.ch);
            edited();
        }
        return;
    }
    // b and s set the side directly, a cycling key flips it, any other character leaves the form
    // untouched.
    if (t.field == F::Side) {
        if (key == char_key(U'b'))
            t.side = OrderSide::Buy;
        else if (key == char_key(U's'))
            t.side = OrderSide::Sell;
        else if (cycle)
            t.side = opposite(t.side);
        else
            return;
    } else if (t.field == F::Type && cycle) {
        // Cycles Market, Limit, Stop, StopLimit; Right on StopLimit wraps to Market.
        t.kind = next_of(t.kind, step,
                         {OrderKind::Market, OrderKind::Limit, OrderKind::Stop, OrderKind::StopLimit});
    } else if (t.field == F::Tif && cycle) {
        t.tif =
            next_of(t.tif, step, {TimeInForce::Day, TimeInForce::Gtc, TimeInForce::Ioc, TimeInForce::Fok});
    } else {
        // Other keys on a choice field change nothing, so the preview stays.
        return;
    }
    edited();
}

// Enter on the ticket: the first press checks the order and asks for the broker's preview;
// once the preview of this very order is shown, the next press sends it (armed only).
void App::ticket_enter() {
    TicketForm& t = *ui_.ticket;
    auto built = ticket_order(t);
    if (auto* why = std::get_if<std::string>(&built)) {
        t.problem = *why;
        return;
    }
    OrderDraft order = std::get<OrderDraft>(built);
    SendRequest r;
    r.kind = RequestKind::Order;
    r.order = order;
    r.quote = quote_of(order.symbol);
    r.key = "ticket";
    r.account = model_.account.current_account_id().value_or("");
    // The risk gate runs on every Enter, so a refusal shows in the ticket before any preview.
    if (auto refusal = pre_check(r)) {
        t.problem = *refusal;
        return;
    }
    // Sends only when the shown preview is of this exact order and its answer has arrived; a
    // disarmed or disconnected ticket stays open with the reason.
    if (t.previewed && *t.previewed == order && t.preview_ready) {
        if (!ui_.armed) {
            t.problem = "Trading is disarmed: Esc, then A to arm (nothing sent)";
            return;
        }
        if (!desk_.attached() || ui_.link != Link::Connected) {
            t.problem = "Not connected: nothing sent";
            return;
        }
        // The ticket closes before the order is handed to the desk.
        ui_.ticket.reset();
        return send(std::move(r));
    }
    // A preview needs only a session, not arming.
    if (!desk_.attached()) {
        t.problem = "Not connected: no preview";
        return;
    }
    t.problem.clear();
    t.previewed = order;
    t.preview_ready = false;
    t.preview = {"Preview: asking the broker..."};
    // The id ties the broker's answer to this ticket; take_desk_news drops answers with any other
    // id.
    t.preview_id = desk_.preview(order);
}

// Drains the desk: notes go to the message line in order; preview answers for a closed ticket or
// an earlier preview are dropped.
void App::take_desk_news() {
    auto [notes, previews] = desk_.poll();
    for (Note& note : notes) show(std::move(note.text), note.problem);
    for (PreviewAnswer& answer : previews) {
        if (!ui_.ticket || ui_.ticket->preview_id != answer.id) continue;
        TicketForm& t = *ui_.ticket;
        // The answer has arrived, whether it succeeded or failed.
        t.preview_ready = true;
        t.preview.clear();
        if (!answer.preview) {
            t.preview.push_back(
                fmt::format("Preview:  failed: {}", peer_text(answer.preview.error().display(), 120)));
            continue;
        }
        // The figures, a few to a line so that the box shows them all.
        std::string line;
        for (const auto& [name, value] : answer.preview->figures) {
            std::string figure = fmt::format("{}={}", peer_text(name, 40), peer_text(value, 40));
            // A line is flushed when adding ", " and the figure would pass 56 characters, e.g. 50
            // + 6 + 2 = 58; flushed lines end with a comma.
            if (!line.empty() && line.size() + figure.size() + 2 > 56) {
                // The first line is labelled "Preview:" padded to ten columns; later lines get ten
                // blank columns so the figures line up.
                t.preview.push_back(fmt::format("{:<10}{},", t.preview.empty() ? "Preview:" : "", line));
                line.clear();
            }
            line += (line.empty() ? "" : ", ") + figure;
        }
        // The last, unflushed line; "(nothing)" when the broker gave no figures.
        t.preview.push_back(fmt::format("{:<10}{}", t.preview.empty() ? "Preview:" : "",
                                        line.empty() && t.preview.empty() ? "(nothing)" : line));
        for (const auto& warning : answer.preview->warnings)
            t.preview.push_back(fmt::format("Warning:  {}", peer_text(warning, 120)));
    }
    // Refreshed even without answers, since the poll may have changed the desk's rows.
    ui_.session_orders = desk_.rows();
}

}  // namespace corvax::tui
