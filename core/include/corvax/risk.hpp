#pragma once
/// The risk gate every order passes before anything reaches a broker: the configured
/// limits and the instrument's increments. Pure functions of their inputs.

#include <optional>
#include <string>

#include "corvax/order_entry.hpp"
#include "corvax/types.hpp"

namespace corvax {

/// The `[risk]` table of the configuration; a limit that is absent does not apply.
struct RiskLimits {
    std::optional<double> max_quantity;          ///< shares per order
    std::optional<double> max_notional;          ///< quantity × price, in the instrument's currency
    std::optional<double> price_collar_percent;  ///< farthest a limit or stop price may be from the reference

    /// Whether at least one limit is configured.
    bool any() const { return max_quantity || max_notional || price_collar_percent; }

    friend bool operator==(const RiskLimits&, const RiskLimits&) = default;
};

/// Whether checking `order` against `limits` needs a quote: a notional limit on an order
/// without a price of its own, or a collar on an order with a limit or stop price.
bool risk_needs_quote(const RiskLimits& limits, const OrderDraft& order);

/// The price an order is valued at: its limit price, else its stop price, else the ask
/// (buy) or bid (sell) of `quote`; absent when none of them is known.
std::optional<double> valuation_price(const OrderDraft& order, const std::optional<PriceQuote>& quote);

/// The reference a collar measures from: the ask for a buy, the bid for a sell, the last
/// price when that side has none. Returns the price and its name ("ask", "bid", "last").
std::optional<std::pair<double, std::string>> reference_price(OrderSide side, const PriceQuote& quote);

/// Checks `order` against the limits and the instrument's price and quantity increments
/// (an absent increment is not checked). `quote` is the quote that arrived, if any: a rule
/// that needs one refuses without it. Nothing when the order passes, otherwise the refusal,
/// naming the rule, the value and the limit, e.g.
/// "refused by max_quantity: quantity 500 is above the limit 100".
std::optional<std::string> check_risk(const RiskLimits& limits, const OrderDraft& order,
                                      const Instrument& instrument, const std::optional<PriceQuote>& quote);

/// The refusal of a rule that needed a quote when none arrived within `seconds`:
/// "refused by {rule}: no quote for {symbol} within {seconds}s".
std::string no_quote_refusal(const RiskLimits& limits, const OrderDraft& order, int seconds);

}  // namespace corvax
