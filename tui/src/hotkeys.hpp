#pragma once
/// The configured trading keys: read and checked at start, and what each one asks for.
/// Pure functions of their inputs.

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "corvax/config.hpp"
#include "corvax/error.hpp"
#include "corvax/order_entry.hpp"
#include "corvax/types.hpp"
#include "keys.hpp"

namespace corvax::tui {

/// What a configured key does to the selected symbol.
enum class HotkeyAction { LimitBuy, LimitSell, CloseHalf, ClosePosition };

/// "limit_buy", "limit_sell", "close_half", "close_position" (the configuration's words).
std::string_view to_string(HotkeyAction action);

/// One binding of the configuration, read.
struct Hotkey {
    Key key;
    std::string name;  ///< as the configuration writes it ("Shift+!")
    HotkeyAction action = HotkeyAction::LimitBuy;
    std::optional<double> quantity;
    double price_offset = 0.0;
};

/// The keys of corvax-tui's own, with what each does; a hotkey may not take one of them.
struct BuiltinKey {
    Key key;
    std::string_view what;
};
const std::vector<BuiltinKey>& builtin_keys();

/// Reads the configured bindings. Fails (a `Config` error, one line) on an unknown key name
/// or action, a limit order without a quantity above zero, a negative or non-finite offset,
/// a key bound twice or a key of corvax-tui's own.
Result<std::vector<Hotkey>> read_hotkeys(const std::vector<HotkeyBinding>& bindings);

/// What the market shows when a key is pressed, for the selected symbol.
struct MarketContext {
    std::string symbol;
    std::optional<PriceQuote> quote;
    std::optional<double> ladder_price;  ///< the ladder's cursor price, when the ladder has focus
    std::optional<double> position;      ///< the signed quantity held, when any
    std::optional<double> price_increment;
    std::optional<double> quantity_increment;
};

/// A close of (part of) the position in `symbol`, as an order for the risk gate and the log.
struct CloseRequest {
    OrderDraft order;  ///< the opposite side, `closing`, market
    bool whole = false;

    friend bool operator==(const CloseRequest&, const CloseRequest&) = default;
};

/// What a key asks for: an order, a close, or why there is nothing to send.
using KeyRequest = std::variant<OrderDraft, CloseRequest, std::string>;

/// The request of `hotkey` in `market`: a limit buy at the ask plus the offset (or the ladder
/// price), a limit sell at the bid minus the offset (or the ladder price), both rounded to the
/// price increment; half the position (rounded down to the quantity increment) or all of it.
KeyRequest request_for(const Hotkey& hotkey, const MarketContext& market);

/// "BUY 2 AAPL LIMIT 190.12" or "SELL 50 AAPL MARKET (close)": an order in one line.
std::string describe(const OrderDraft& order);

/// A number as the user would write it: no trailing zeros, no exponent for usual sizes.
std::string plain_number(double value);

}  // namespace corvax::tui
