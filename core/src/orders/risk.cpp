/*
 * Pre-trade checks of an order draft against the configured risk limits and the instrument's
 * increments. check_risk runs the checks in a fixed order: max quantity, quantity increment, price
 * increments, notional and price collar. It returns the first refusal as text, or nullopt when all
 * pass. risk_needs_quote tells the caller whether a quote must be fetched before the check.
 * no_quote_refusal gives the text to use when that quote did not arrive in time.
 */
#include "corvax/risk.hpp"

#include <cmath>

#include <fmt/format.h>

namespace corvax {

namespace {

/// A number as the user would write it: no trailing zeros, no exponent for usual sizes.
std::string plain(double value) {
    // Eight decimals, then trailing zeros and a bare point are removed. For example, 2.5 gives
    // "2.5" and 100 gives "100".
    std::string text = fmt::format("{:.8f}", value);
    while (!text.empty() && text.back() == '0') text.pop_back();
    if (!text.empty() && text.back() == '.') text.pop_back();
    return text;
}

/// Whether `value` is a whole multiple of `increment`, allowing for binary fractions
/// (0.3 is a multiple of 0.1 although 0.3 / 0.1 is not exactly 3).
bool is_multiple(double value, double increment) {
    const double steps = value / increment;
    // The tolerance is in steps, not in price units. For example, 0.3 / 0.1 = 2.9999999999999996
    // passes, while 0.25 / 0.1 = 2.5 fails.
    return std::fabs(steps - std::round(steps)) <= 1e-6;
}

bool has_price(const OrderDraft& order) {
    return order.limit_price.has_value() || order.stop_price.has_value();
}

}  // namespace

bool risk_needs_quote(const RiskLimits& limits, const OrderDraft& order) {
    // Without a price, a max_notional check must value the order at the quote. With a price, a
    // collar needs the quote as its reference.
    return (limits.max_notional && !has_price(order)) || (limits.price_collar_percent && has_price(order));
}

std::optional<double> valuation_price(const OrderDraft& order, const std::optional<PriceQuote>& quote) {
    // The limit price takes precedence, then the stop price. Only an unpriced order is valued at
    // the ask for a buy or the bid for a sell.
    if (order.limit_price) return order.limit_price;
    if (order.stop_price) return order.stop_price;
    if (!quote) return std::nullopt;
    return order.side == OrderSide::Buy ? quote->ask : quote->bid;
}

std::optional<std::pair<double, std::string>> reference_price(OrderSide side, const PriceQuote& quote) {
    const std::optional<double> own = side == OrderSide::Buy ? quote.ask : quote.bid;
    // The own side is used if it is positive, then last if it is positive. Zero or absent prices
    // give nullopt.
    if (own && *own > 0.0) return std::pair{*own, std::string(side == OrderSide::Buy ? "ask" : "bid")};
    if (quote.last && *quote.last > 0.0) return std::pair{*quote.last, std::string("last")};
    return std::nullopt;
}

std::optional<std::string> check_risk(const RiskLimits& limits, const OrderDraft& order,
                                      const Instrument& instrument, const std::optional<PriceQuote>& quote) {
    if (limits.max_quantity && order.quantity > *limits.max_quantity) {
        return fmt::format("refused by max_quantity: quantity {} is above the limit {}",
                           plain(order.quantity), plain(*limits.max_quantity));
    }
    if (const auto step = instrument.quantity_increment;
        step && *step > 0.0 && !is_multiple(order.quantity, *step)) {
        return fmt::format("refused by quantity increment: quantity {} is not a multiple of {}",
                           plain(order.quantity), plain(*step));
    }
    if (const auto step = instrument.price_increment; step && *step > 0.0) {
        for (const auto& [name, price] :
             {std::pair{"limit price", order.limit_price}, std::pair{"stop price", order.stop_price}}) {
            if (price && !is_multiple(*price, *step)) {
                return fmt::format("refused by price increment: {} {} is not a multiple of {}", name,
                                   plain(*price), plain(*step));
            }
        }
    }
    if (limits.max_notional) {
        const auto price = valuation_price(order, quote);
        if (!price) {
            return fmt::format("refused by max_notional: the quote for {} has no {}", order.symbol,
                               order.side == OrderSide::Buy ? "ask" : "bid");
        }
        // Example: 100 × 25.5 = 2550, which is refused under a 2000 limit.
        const double notional = order.quantity * *price;
        if (notional > *limits.max_notional) {
            return fmt::format("refused by max_notional: notional {:.2f} is above the limit {:.2f}", notional,
                               *limits.max_notional);
        }
    }
    if (limits.price_collar_percent && has_price(order)) {
        const auto reference = quote ? reference_price(order.side, *quote) : std::nullopt;
        if (!reference) {
            return fmt::format(
                "refused by price_collar_percent: the quote for {} has no price to measure from",
                order.symbol);
        }
        for (const auto& [name, price] :
             {std::pair{"limit price", order.limit_price}, std::pair{"stop price", order.stop_price}}) {
            if (!price) continue;
            // The distance is measured as a percentage of the reference. For example, a limit of
            // 105 against an ask of 100 gives 5%, which passes a 5% limit because the test is
            // strictly greater.
            const double percent = std::fabs(*price - reference->first) / reference->first * 100.0;
            if (percent > *limits.price_collar_percent) {
                return fmt::format(
                    "refused by price_collar_percent: {} {} is {:.2f}% from the {} {}, above the limit {}%",
                    name, plain(*price), percent, reference->second, plain(reference->first),
                    plain(*limits.price_collar_percent));
            }
        }
    }
    return std::nullopt;
}

std::string no_quote_refusal(const RiskLimits& limits, const OrderDraft& order, int seconds) {
    // Names the rule in the same way risk_needs_quote decides that a quote was needed.
    const char* rule = limits.max_notional && !has_price(order) ? "max_notional" : "price_collar_percent";
    return fmt::format("refused by {}: no quote for {} within {}s", rule, order.symbol, seconds);
}

}  // namespace corvax
