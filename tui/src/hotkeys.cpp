/*
 * Turns configured key bindings into checked Hotkey records at start, and turns a pressed Hotkey
 * plus a MarketContext into a KeyRequest: a limit OrderDraft, a CloseRequest, or a message saying
 * why nothing is sent. read_hotkeys checks the bindings in order and stops at the first bad one.
 * request_for prices a limit order from the ladder cursor, or from the quote side moved by the
 * offset, snaps it to the price grid, and sizes a close from the signed position. describe and
 * plain_number print a draft as one line; only builtin_keys holds a static table.
 */
#include "hotkeys.hpp"

#include <cmath>

#include <fmt/format.h>

#include "corvax/peer_text.hpp"

namespace corvax::tui {

namespace {

// The match is exact and case-sensitive against to_string of each action, so the accepted words
// are exactly the ones to_string returns.
std::optional<HotkeyAction> parse_action(std::string_view text) {
    for (auto a : {HotkeyAction::LimitBuy, HotkeyAction::LimitSell, HotkeyAction::CloseHalf,
                   HotkeyAction::ClosePosition})
        if (text == to_string(a)) return a;
    return std::nullopt;
}

/// `price` on the grid of `increment` (when known), else to 8 decimals: the sum of a quote and
/// an offset carries binary noise that must not reach the broker.
double on_grid(double price, std::optional<double> increment) {
    // Example: 190.1234 on an increment of 0.01 gives round(19012.34) = 19012, so 190.12. A zero
    // or negative increment falls through to 8-decimal rounding instead of dividing by it.
    if (increment && *increment > 0.0) return std::round(price / *increment) * *increment;
    return std::round(price * 1e8) / 1e8;
}

}  // namespace

std::string_view to_string(HotkeyAction action) {
    switch (action) {
        case HotkeyAction::LimitBuy:
            return "limit_buy";
        case HotkeyAction::LimitSell:
            return "limit_sell";
        case HotkeyAction::CloseHalf:
            return "close_half";
        case HotkeyAction::ClosePosition:
            return "close_position";
    }
    // Reached only for a value outside the four enumerators.
    return "?";
}

const std::vector<BuiltinKey>& builtin_keys() {
    using K = Key::Kind;
    // Built once on first call; read_hotkeys rejects any binding equal to one of these. "Ctrl+C"
    // parses to the CtrlC kind, so it matches the last entry.
    static const std::vector<BuiltinKey> kKeys = {
        {char_key(U'q'), "quit"},
        {char_key(U'k'), "move up"},
        {char_key(U'j'), "move down"},
        {char_key(U'?'), "help"},
        {char_key(U'a'), "add a symbol"},
        {char_key(U'd'), "remove the selected symbol"},
        {char_key(U'x'), "per-exchange sizes"},
        {char_key(U'A'), "arm trading"},
        {char_key(U'D'), "disarm trading"},
        {char_key(U'c'), "cancel the selected order"},
        {char_key(U'K'), "cancel all working orders of the symbol"},
        {char_key(U't'), "the order ticket"},
        {Key{K::CtrlC, 0}, "quit"},
    };
    return kKeys;
}

Result<std::vector<Hotkey>> read_hotkeys(const std::vector<HotkeyBinding>& bindings) {
    std::vector<Hotkey> out;
    for (std::size_t i = 0; i < bindings.size(); ++i) {
        const HotkeyBinding& b = bindings[i];
        // Every failure is one Config error prefixed with the binding's index, e.g. "hotkeys[2]:
        // ...".
        auto bad = [&](std::string why) {
            return fail(Error::config(fmt::format("hotkeys[{}]: {}", i, why)));
        };
        // The shortened peer_text form appears only in messages; the raw b.key is what gets parsed
        // and stored as the name.
        const std::string name = peer_text(b.key, 40);
        const auto key = parse_hotkey_name(b.key);
        if (!key)
            return bad(
                fmt::format("unknown key '{}' (a character, Shift+CHAR, Alt+CHAR, Ctrl+LETTER, "
                            "F1 to F12)",
                            name));
        const auto action = parse_action(b.action);
        if (!action)
            return bad(fmt::format("unknown action '{}' (limit_buy, limit_sell, close_half, close_position)",
                                   peer_text(b.action, 40)));
        const bool limit = *action == HotkeyAction::LimitBuy || *action == HotkeyAction::LimitSell;
        // Only limit actions need a quantity, because a close takes its size from the position.
        // NaN and infinity fail isfinite.
        if (limit && !(b.quantity && std::isfinite(*b.quantity) && *b.quantity > 0.0))
            return bad(fmt::format("{} needs a quantity above zero", to_string(*action)));
        // Checked for every action, including closes; an absent offset is stored as 0.0 below.
        if (b.price_offset && !(std::isfinite(*b.price_offset) && *b.price_offset >= 0.0))
            return bad(fmt::format("price_offset {} is not a number of zero or more", *b.price_offset));
        for (const BuiltinKey& builtin : builtin_keys())
            if (builtin.key == *key)
                return bad(fmt::format("the key '{}' is corvax-tui's own ({})", name, builtin.what));
        // A binding is appended only when it passes and any failure returns, so an index in out
        // equals its index in bindings and the message names the earlier binding.
        for (std::size_t j = 0; j < out.size(); ++j)
            if (out[j].key == *key)
                return bad(fmt::format("the key '{}' is already bound by hotkeys[{}]", name, j));
        out.push_back(Hotkey{*key, b.key, *action, b.quantity, b.price_offset.value_or(0.0)});
    }
    return out;
}

std::string plain_number(double value) {
    // Example: 2.5 gives "2.50000000" and then "2.5"; 3.0 gives "3.00000000", then "3.", then "3".
    std::string text = fmt::format("{:.8f}", value);
    while (!text.empty() && text.back() == '0') text.pop_back();
    if (!text.empty() && text.back() == '.') text.pop_back();
    return text;
}

// The parts come in a fixed order: side, quantity, symbol, kind, then the optional stop, limit, a
// time in force other than Day, and "(close)".
std::string describe(const OrderDraft& o) {
    std::string text =
        fmt::format("{} {} {} {}", to_string(o.side), plain_number(o.quantity), o.symbol, to_string(o.kind));
    if (o.stop_price) text += fmt::format(" stop {}", plain_number(*o.stop_price));
    if (o.limit_price) text += fmt::format(" {}", plain_number(*o.limit_price));
    if (o.tif != TimeInForce::Day) text += fmt::format(" {}", to_string(o.tif));
    if (o.closing) text += " (close)";
    return text;
}

KeyRequest request_for(const Hotkey& hotkey, const MarketContext& m) {
    // Checked before the action, so any key with no symbol gives this message.
    if (m.symbol.empty()) return std::string("No symbol selected");
    switch (hotkey.action) {
        case HotkeyAction::LimitBuy:
        case HotkeyAction::LimitSell: {
            const bool buy = hotkey.action == HotkeyAction::LimitBuy;
            // A ladder cursor price is used as it is; the offset applies only to a quote price.
            std::optional<double> price = m.ladder_price;
            if (!price) {
                // Buys use the ask and sells the bid, and the offset moves each further across the
                // spread. Example: ask 100.00 with offset 0.05 gives 100.05.
                const std::optional<double> side = !m.quote ? std::nullopt
                                                   : buy    ? m.quote->ask
                                                            : m.quote->bid;
                if (!side || !std::isfinite(*side))
                    return fmt::format("No {} for {}", buy ? "ask" : "bid", m.symbol);
                price = buy ? *side + hotkey.price_offset : *side - hotkey.price_offset;
            }
            // Rounding comes after the offset and also covers a ladder price.
            price = on_grid(*price, m.price_increment);
            // Written as a negation so NaN is caught too. Example: bid 0.03 minus offset 0.05
            // gives -0.02, which is refused.
            if (!(*price > 0.0)) return fmt::format("No price above zero for {}", m.symbol);
            OrderDraft order;
            order.symbol = m.symbol;
            order.side = buy ? OrderSide::Buy : OrderSide::Sell;
            // read_hotkeys already requires a quantity for limit actions, so the 0.0 default is
            // not reached through a binding it accepted.
            order.quantity = hotkey.quantity.value_or(0.0);
            order.kind = OrderKind::Limit;
            order.limit_price = price;
            return order;
        }
        case HotkeyAction::CloseHalf:
        case HotkeyAction::ClosePosition: {
            // An absent, zero or non-finite position gives a message, never an order.
            if (!m.position || *m.position == 0.0 || !std::isfinite(*m.position))
                return fmt::format("No position in {}", m.symbol);
            const double size = std::fabs(*m.position);
            double quantity = size;
            const bool whole = hotkey.action == HotkeyAction::ClosePosition;
            if (!whole) {
                const double step =
                    m.quantity_increment && *m.quantity_increment > 0 ? *m.quantity_increment : 1.0;
                // Example: position -7 with step 1 gives size 7 and floor(3.5) = 3; with step 0.5
                // it gives 3.5. The 1e-9 keeps a quotient such as 2.9999999999 from dropping a
                // whole step. A position of 1 at step 1 rounds to 0, which returns the message.
                quantity = std::floor(size / 2.0 / step + 1e-9) * step;
                if (quantity <= 0.0)
                    return fmt::format("Half of {} rounds down to 0 at the quantity increment {}",
                                       plain_number(size), plain_number(step));
            }
            OrderDraft order;
            order.symbol = m.symbol;
            // A short position is bought back and a long one sold.
            order.side = *m.position < 0 ? OrderSide::Buy : OrderSide::Sell;
            order.quantity = quantity;
            // Only the side, quantity and closing flag are set; the order kind and price keep
            // OrderDraft's defaults.
            order.closing = true;
            return CloseRequest{order, whole};
        }
    }
    // Reached only for a value outside the enum.
    return std::string("Unknown action");
}

}  // namespace corvax::tui
