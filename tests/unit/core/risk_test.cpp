/*
 * Tests check_risk, which returns nothing when a draft passes and otherwise a text naming the
 * rule, the value and the limit. risk_needs_quote and no_quote_refusal decide whether a quote must
 * be fetched and what to say when none comes in time. The [risk] table of the configuration is
 * checked last. The helpers build drafts, quotes, limits and instruments with only the fields
 * under test set.
 */
#include "corvax/risk.hpp"

#include <gtest/gtest.h>

#include "corvax/config.hpp"

namespace corvax {
namespace {

// The order kind follows from which of the two prices is given.
OrderDraft order(OrderSide side, double quantity, std::optional<double> limit = {},
                 std::optional<double> stop = {}) {
    OrderDraft o;
    o.symbol = "AAPL";
    o.side = side;
    o.quantity = quantity;
    o.limit_price = limit;
    o.stop_price = stop;
    o.kind = kind_for(limit.has_value(), stop.has_value());
    return o;
}

PriceQuote quote(std::optional<double> bid, std::optional<double> ask, std::optional<double> last) {
    PriceQuote q;
    q.symbol = "AAPL";
    q.bid = bid;
    q.ask = ask;
    q.last = last;
    return q;
}

// Each sets one limit and leaves the rest at their defaults, which the "nothing configured" case
// shows never refuse.
RiskLimits quantity_limit(double v) {
    RiskLimits l;
    l.max_quantity = v;
    return l;
}
RiskLimits notional_limit(double v) {
    RiskLimits l;
    l.max_notional = v;
    return l;
}
RiskLimits collar(double v) {
    RiskLimits l;
    l.price_collar_percent = v;
    return l;
}

Instrument increments(std::optional<double> price, std::optional<double> quantity) {
    Instrument i;
    i.price_increment = price;
    i.quantity_increment = quantity;
    return i;
}

// An empty refusal means the draft must pass.
struct RiskCase {
    const char* name;
    RiskLimits limits;
    OrderDraft order;
    Instrument instrument;
    std::optional<PriceQuote> quote;
    std::optional<std::string> refusal;
};

// Each rule at, and just past, its limit; rules that are not configured never refuse.
TEST(RiskGate, RefusalsNameTheRuleTheValueAndTheLimit) {
    // Bid 149.9, ask 150, last 149.95.
    const auto q = quote(149.9, 150.0, 149.95);
    // Limits are inclusive: 100 shares pass a limit of 100, and a sell of 100 at the bid 149.9 is
    // 14990, at its limit. A limit order is valued at its price, 100 × 150.01 = 15001; a market
    // buy at the ask, 100 × 150 = 15000. The collar measures from the side's own price: 157.5 is
    // 7.5/150 = 5% and passes, 157.6 is 5.07%; the stop 140 is 9.9/149.9 = 6.60% from the bid;
    // with no ask, 3/100 from the last. 150.3 has no exact binary form yet passes as a multiple of
    // 0.1.
    const RiskCase cases[] = {
        {"nothing configured", {}, order(OrderSide::Buy, 1e6, 9999.0), {}, std::nullopt, std::nullopt},
        {"quantity at the limit", quantity_limit(100), order(OrderSide::Buy, 100), {}, {}, std::nullopt},
        {"quantity above the limit",
         quantity_limit(100),
         order(OrderSide::Buy, 100.5),
         {},
         {},
         "refused by max_quantity: quantity 100.5 is above the limit 100"},
        {"limit order valued at its limit",
         notional_limit(15000),
         order(OrderSide::Buy, 100, 150.01),
         {},
         {},
         "refused by max_notional: notional 15001.00 is above the limit 15000.00"},
        {"market buy valued at the ask",
         notional_limit(14999),
         order(OrderSide::Buy, 100),
         {},
         q,
         "refused by max_notional: notional 15000.00 is above the limit 14999.00"},
        {"market sell valued at the bid",
         notional_limit(14990),
         order(OrderSide::Sell, 100),
         {},
         q,
         std::nullopt},
        {"market sell with no bid",
         notional_limit(14990),
         order(OrderSide::Sell, 100),
         {},
         quote(std::nullopt, 150.0, 150.0),
         "refused by max_notional: the quote for AAPL has no bid"},
        {"collar: buy measured from the ask",
         collar(5),
         order(OrderSide::Buy, 1, 157.5),
         {},
         q,
         std::nullopt},
        {"collar: buy past it",
         collar(5),
         order(OrderSide::Buy, 1, 157.6),
         {},
         q,
         "refused by price_collar_percent: limit price 157.6 is 5.07% from the ask 150, above the limit 5%"},
        {"collar: sell stop from the bid",
         collar(2),
         order(OrderSide::Sell, 1, {}, 140.0),
         {},
         q,
         "refused by price_collar_percent: stop price 140 is 6.60% from the bid 149.9, above the limit 2%"},
        {"collar: last when the side has none",
         collar(1),
         order(OrderSide::Buy, 1, 103.0),
         {},
         quote(99.0, std::nullopt, 100.0),
         "refused by price_collar_percent: limit price 103 is 3.00% from the last 100, above the limit 1%"},
        {"collar with no price to measure from",
         collar(1),
         order(OrderSide::Buy, 1, 103.0),
         {},
         quote(std::nullopt, std::nullopt, std::nullopt),
         "refused by price_collar_percent: the quote for AAPL has no price to measure from"},
        {"price on the increment", {}, order(OrderSide::Buy, 1, 150.3), increments(0.1, 1), {}, std::nullopt},
        {"price off the increment",
         {},
         order(OrderSide::Buy, 1, 150.25),
         increments(0.1, 1),
         {},
         "refused by price increment: limit price 150.25 is not a multiple of 0.1"},
        {"stop off the increment",
         {},
         order(OrderSide::Buy, 1, 150.0, 149.999),
         increments(0.01, 1),
         {},
         "refused by price increment: stop price 149.999 is not a multiple of 0.01"},
        {"quantity off the increment",
         {},
         order(OrderSide::Buy, 150),
         increments(0.01, 100),
         {},
         "refused by quantity increment: quantity 150 is not a multiple of 100"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(check_risk(c.limits, c.order, c.instrument, c.quote), c.refusal) << c.name;
    }
}

// Only a notional limit on a market order and a collar on an order with a price need a quote; a
// limit order is valued at its own price, and a market order gives the collar nothing to measure.
TEST(RiskGate, AQuoteIsNeededOnlyWhereARuleUsesIt) {
    EXPECT_FALSE(risk_needs_quote({}, order(OrderSide::Buy, 1)));
    EXPECT_FALSE(risk_needs_quote(quantity_limit(1), order(OrderSide::Buy, 1)));
    EXPECT_TRUE(risk_needs_quote(notional_limit(1), order(OrderSide::Buy, 1)));
    EXPECT_FALSE(risk_needs_quote(notional_limit(1), order(OrderSide::Buy, 1, 10.0)));
    EXPECT_FALSE(risk_needs_quote(collar(1), order(OrderSide::Buy, 1)));
    EXPECT_TRUE(risk_needs_quote(collar(1), order(OrderSide::Sell, 1, {}, 10.0)));
    // The refusal names the rule that needed the quote and the wait in seconds.
    EXPECT_EQ(no_quote_refusal(notional_limit(1), order(OrderSide::Buy, 1), 5),
              "refused by max_notional: no quote for AAPL within 5s");
    EXPECT_EQ(no_quote_refusal(collar(1), order(OrderSide::Buy, 1, 2.0), 5),
              "refused by price_collar_percent: no quote for AAPL within 5s");
}

// The [risk] table is read into RiskLimits and written back by config_to_toml.
TEST(RiskGate, TheRiskTableIsReadAndChecked) {
    auto config = parse_config(
        "[broker]\nbase_url = \"x\"\n[risk]\nmax_quantity = 100\nmax_notional = 2500.5\n"
        "price_collar_percent = 5\n",
        "c.toml");
    ASSERT_TRUE(config) << config.error().display();
    EXPECT_EQ(config->risk,
              (RiskLimits{.max_quantity = 100, .max_notional = 2500.5, .price_collar_percent = 5}));
    EXPECT_NE(config_to_toml(*config).find("[risk]"), std::string::npos);

    // Each limit must be above zero: zero, a negative number and nan are all refused, unlike
    // confirm_notional, which accepts zero.
    for (const auto& [text, error] :
         {std::pair{"max_quantity = 0",
                    "invalid value for `risk.max_quantity`: 0 is not a number above zero"},
          std::pair{"max_notional = -1.5",
                    "invalid value for `risk.max_notional`: -1.5 is not a number above zero"},
          std::pair{"price_collar_percent = nan",
                    "invalid value for `risk.price_collar_percent`: nan is not a number above zero"}}) {
        auto bad = parse_config(std::string("[broker]\nbase_url = \"x\"\n[risk]\n") + text + "\n", "c.toml");
        ASSERT_FALSE(bad) << text;
        EXPECT_NE(bad.error().text().find(error), std::string::npos) << bad.error().text();
    }
}

}  // namespace
}  // namespace corvax
