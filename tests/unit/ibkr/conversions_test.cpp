// The TWS → broker-neutral conversions: status, order type, side and time-in-force words,
// orders, accounts, positions, summary metrics, P&L metrics, contracts, and order ids.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "ibkr/types.hpp"

namespace corvax::ibkr {
namespace {

// Table-driven check of the word mappings. Each row pairs a converter with an input word and the
// expected neutral word, so a new mapping only needs a new row here.
TEST(IbkrConversions, WordTables) {
    struct Case {
        // A plain function pointer: each converter in the table must take a string_view and return
        // a std::string, which lets all five functions share one list.
        std::string (*convert)(std::string_view);
        const char* in;
        const char* out;
    };
    // The rows expect an unlisted status to be uppercased ("submitted" gives "SUBMITTED",
    // "PendingCancel" gives "PENDINGCANCEL"). An unlisted security type is expected to be wrapped
    // as Other("..."), and several tif words (OPG, FOK, DTC, AUC) to collapse to DAY.
    const Case cases[] = {
        {normalize_order_status, "ApiPending", "PENDING"},
        {normalize_order_status, "PendingSubmit", "PENDING"},
        {normalize_order_status, "PreSubmitted", "PENDING"},
        {normalize_order_status, "Submitted", "WORKING"},
        {normalize_order_status, "Filled", "FILLED"},
        {normalize_order_status, "Cancelled", "CANCELLED"},
        {normalize_order_status, "ApiCancelled", "CANCELLED"},
        {normalize_order_status, "Inactive", "REJECTED"},
        {normalize_order_status, "PendingCancel", "PENDINGCANCEL"},
        {normalize_order_status, "submitted", "SUBMITTED"},  // case-sensitive: not the Submitted row
        {order_type_from_ibkr, "MKT", "MARKET"},
        {order_type_from_ibkr, "LMT", "LIMIT"},
        {order_type_from_ibkr, "STP", "STOP"},
        {order_type_from_ibkr, "STP LMT", "STOP_LIMIT"},
        {order_type_from_ibkr, "TRAIL", "TRAIL"},
        {side_from_ibkr, "BUY", "BUY"},
        {side_from_ibkr, "SELL", "SELL"},
        {side_from_ibkr, "SSHORT", "SELL"},
        {side_from_ibkr, "SLONG", "SELL"},
        {tif_from_ibkr, "GTC", "GTC"},
        {tif_from_ibkr, "IOC", "IOC"},
        {tif_from_ibkr, "GTD", "GTD"},
        {tif_from_ibkr, "DAY", "DAY"},
        {tif_from_ibkr, "OPG", "DAY"},
        {tif_from_ibkr, "FOK", "DAY"},
        {tif_from_ibkr, "DTC", "DAY"},
        {tif_from_ibkr, "AUC", "DAY"},
        {security_type_name, "STK", "Stock"},
        {security_type_name, "OPT", "Option"},
        {security_type_name, "FUT", "Future"},
        {security_type_name, "IND", "Index"},
        {security_type_name, "FOP", "FuturesOption"},
        {security_type_name, "CASH", "ForexPair"},
        {security_type_name, "BAG", "Spread"},
        {security_type_name, "WAR", "Warrant"},
        {security_type_name, "BOND", "Bond"},
        {security_type_name, "CMDTY", "Commodity"},
        {security_type_name, "NEWS", "News"},
        {security_type_name, "FUND", "MutualFund"},
        {security_type_name, "CRYPTO", "Crypto"},
        {security_type_name, "CFD", "CFD"},
        {security_type_name, "XYZ", "Other(\"XYZ\")"},
    };
    // Streaming the input word into the failure message names the failing row, since the loop
    // alone reports only the compared values.
    for (const auto& c : cases) EXPECT_EQ(c.convert(c.in), c.out) << c.in;
}

// Builds one fixed TWS open order in which most words change on conversion: SSHORT becomes SELL,
// STP LMT becomes STOP_LIMIT, OPG becomes DAY and PreSubmitted becomes PENDING. It returns by
// value, so each call gives a fresh order a test can modify.
tws::OpenOrder open_order() {
    tws::OpenOrder o;
    o.order_id = 6;
    o.contract.symbol = "XYZ";
    o.order.action = "SSHORT";
    o.order.total_quantity = 50;
    o.order.order_type = "STP LMT";
    o.order.limit_price = 11.25;
    o.order.tif = "OPG";
    o.order.account = "DU1234567";
    o.state.status = "PreSubmitted";
    return o;
}

// With no status record, the order's status comes from the open order's own state. A status record
// overrides that status and adds the fill figures.
TEST(IbkrConversions, OrderWithoutAndWithStatus) {
    // nullptr means there is no separate status message, so the open order alone must yield a
    // complete Order.
    const Order bare = order_from_ibkr(open_order(), nullptr);
    Order expected;
    expected.account = "DU1234567";
    // The integer id 6 is rendered as text and also used as the chain id, so both fields read "6".
    expected.order_id = "6";
    expected.order_chain_id = "6";
    expected.instrument = "XYZ";
    expected.type = "STOP_LIMIT";
    expected.side = "SELL";
    expected.tif = "DAY";
    // Both time-in-force fields are expected to hold the same converted value, DAY.
    expected.time_in_force = "DAY";
    expected.status = "PENDING";
    expected.quantity = 50;
    expected.limit_price = 11.25;
    // This compares the whole struct, so any field not listed here (average price, filled and
    // remaining quantities) must stay at its default when no status is given.
    EXPECT_EQ(bare, expected);

    tws::OrderStatus status;
    status.order_id = 6;
    status.status = "Filled";
    status.filled = 50;
    status.remaining = 0;
    status.avg_fill_price = 11.3;
    // Status "Filled" with filled 50, remaining 0 and average 11.3 must replace PENDING with
    // FILLED and copy all three figures.
    const Order filled = order_from_ibkr(open_order(), &status);
    EXPECT_EQ(filled.status, "FILLED");
    EXPECT_EQ(filled.average_price, 11.3);
    EXPECT_EQ(filled.filled_quantity, 50.0);
    EXPECT_EQ(filled.remaining_quantity, 0.0);

    status.avg_fill_price = 0;  // nothing filled yet: no average price
    EXPECT_EQ(order_from_ibkr(open_order(), &status).average_price, std::nullopt);

    // Clearing the optional limit price checks that an absent price stays absent rather than
    // turning into 0.
    tws::OpenOrder market = open_order();
    market.order.limit_price.reset();
    EXPECT_EQ(order_from_ibkr(market, nullptr).limit_price, std::nullopt);
}

TEST(IbkrConversions, AccountsAndPositions) {
    // The id alone fills both leading fields, the currency is fixed at USD, the paper flag is set
    // for "DU123", and the two nullopt fields have no source in an id.
    EXPECT_EQ(account_from_ibkr("DU123"),
              (Account{"DU123", "DU123", std::nullopt, std::nullopt, "USD", true}));
    EXPECT_EQ(account_from_ibkr("U123").paper_money, false);
    EXPECT_EQ(account_from_ibkr("du123").paper_money, false);  // the prefix is case-sensitive

    // A short position: -100 units at an average cost of 12.5.
    tws::PositionLine line;
    line.account = "DU123";
    line.contract.con_id = 4567;
    line.contract.symbol = "XYZ";
    line.position = -100;
    line.avg_cost = 12.5;
    const Position p = position_from_ibkr(line);
    // The uid joins the account and the contract id with a hyphen: "DU123" and 4567 give
    // "DU123-4567".
    EXPECT_EQ(p.uid, "DU123-4567");
    EXPECT_EQ(p.account_id, "DU123");
    EXPECT_EQ(p.position_key, (PositionKey{"4567", "XYZ"}));
    EXPECT_EQ(p.quantity, -100.0);
    // The expected 1250 is 100 × 12.5 with the sign of -100 dropped, so cost stays positive for a
    // short position.
    EXPECT_EQ(p.cost, 1250.0);
    // cost_basis keeps the per-unit average cost as given.
    EXPECT_EQ(p.cost_basis, 12.5);
    EXPECT_EQ(p.symbol, "XYZ");
    EXPECT_EQ(p.open_cost, std::nullopt);
}

TEST(IbkrConversions, SummaryTagsAndMetrics) {
    std::vector<std::string> tags;
    // Splits the comma-separated tag constant by hand. The last piece has no comma after it, so
    // find returns npos, substr(0, npos) takes the rest, and the loop stops.
    for (std::string_view rest = kAccountSummaryTags;;) {
        const auto comma = rest.find(',');
        tags.emplace_back(rest.substr(0, comma));
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
    // ASSERT rather than EXPECT, because the indexed checks below would read out of range on a
    // shorter list.
    ASSERT_EQ(tags.size(), 30u);
    EXPECT_EQ(tags.front(), "AccountType");
    EXPECT_EQ(tags[6], "EquityWithLoanValue");
    EXPECT_EQ(tags.back(), "$LEDGER:ALL");

    struct Case {
        const char* tag;
        // A pointer to member lets one loop check the single field each tag is expected to fill.
        std::optional<double> AccountMetrics::*field;
    };
    const Case cases[] = {
        {"AvailableFunds", &AccountMetrics::available_funds},
        {"UnrealizedPnL", &AccountMetrics::open_pl},
        {"EquityWithLoanValue", &AccountMetrics::equity},
        {"InitMarginReq", &AccountMetrics::initial_margin},
        {"MaintMarginReq", &AccountMetrics::maintenance_margin},
        {"NetLiquidation", &AccountMetrics::net_liquidation},
        {"TotalCashValue", &AccountMetrics::cash_without_loan},
        {"BuyingPower", &AccountMetrics::stock_buying_power},
        {"RealizedPnL", &AccountMetrics::day_closed_pl},
    };
    for (const auto& c : cases) {
        // One tag per call, so the result must equal a default AccountMetrics with only that field
        // set. A tag that also filled another field would fail here.
        const AccountMetrics m = metrics_from_summary({{c.tag, 42.5}});
        AccountMetrics expected;
        expected.*c.field = 42.5;
        EXPECT_EQ(m, expected) << c.tag;
    }
    // Tags with no field of their own fill nothing (settledFunds, dayNetPl and dayOpenPl stay absent).
    EXPECT_EQ(metrics_from_summary({{"SettledCash", 1.0}, {"Cushion", 0.5}}), AccountMetrics{});

    // parse_decimal accepts plain signed decimal text only. The loop below expects nullopt for a
    // word, empty text, trailing junk, nan, inf and a leading space.
    EXPECT_EQ(parse_decimal("100000.5"), 100000.5);
    EXPECT_EQ(parse_decimal("-3"), -3.0);
    for (const char* text : {"INDIVIDUAL", "", "1.5x", "nan", "inf", " 1"})
        EXPECT_EQ(parse_decimal(text), std::nullopt) << text;
}

// A P&L update overlays its figures on the last summary: the summary's P&L fields are replaced and
// its other fields are kept.
TEST(IbkrConversions, PnlMetricsKeepTheSummaryButNotItsPnl) {
    AccountMetrics summary;
    summary.net_liquidation = 1000;
    summary.open_pl = 5;
    summary.day_closed_pl = 6;
    // The Pnl values after the request id land as follows: the second in day_net_pl, the third in
    // open_pl, and the fourth (absent here) in day_closed_pl.
    const AccountMetrics m = metrics_from_pnl(summary, tws::Pnl{1, -125.5, 310.25, std::nullopt});
    EXPECT_EQ(m.net_liquidation, 1000.0);
    EXPECT_EQ(m.open_pl, 310.25);
    EXPECT_EQ(m.day_closed_pl, 0.0);  // no realized value: 0, not absent
    EXPECT_EQ(m.day_net_pl, -125.5);
    EXPECT_EQ(m.settled_funds, std::nullopt);
    EXPECT_EQ(m.day_open_pl, std::nullopt);

    // With no summary, only the fields fed by the Pnl are set: the realized 2.0 goes to
    // day_closed_pl and net liquidation stays absent.
    const AccountMetrics alone = metrics_from_pnl(std::nullopt, tws::Pnl{1, std::nullopt, std::nullopt, 2.0});
    EXPECT_EQ(alone.net_liquidation, std::nullopt);
    EXPECT_EQ(alone.open_pl, std::nullopt);
    EXPECT_EQ(alone.day_closed_pl, 2.0);
}

TEST(IbkrConversions, SymbolSuggestionsAndInstruments) {
    tws::SymbolSample sample;
    sample.contract.con_id = 265598;
    sample.contract.symbol = "AAPL";
    sample.contract.sec_type = "STK";
    // STK becomes "Stock" through the same naming that security_type_name uses. Fields the sample
    // does not carry stay nullopt.
    EXPECT_EQ(symbol_suggest_from_ibkr(sample),
              (SymbolSuggest{"265598", "AAPL", std::nullopt, "Stock", std::nullopt, std::nullopt}));

    tws::ContractDetails details;
    details.contract.con_id = 265598;
    details.contract.symbol = "AAPL";
    details.contract.sec_type = "STK";
    details.contract.currency = "USD";
    details.contract.multiplier = "100";
    details.long_name = "APPLE INC";
    // A min_tick of 0 is expected to give no price increment rather than an increment of 0.
    details.min_tick = 0;
    // "A;B" is expected back as "A; B", with a space after the semicolon.
    details.trading_hours = "A;B";
    const Instrument i = instrument_from_ibkr(details);
    EXPECT_EQ(i.id, "265598");
    EXPECT_EQ(i.symbol, "AAPL");
    EXPECT_EQ(i.description, "APPLE INC");  // no contract description: the long name
    EXPECT_EQ(i.type, "Stock");
    EXPECT_EQ(i.currency, "USD");
    EXPECT_EQ(i.price_increment, std::nullopt);
    // The multiplier text "100" parses to 100.0. The loop below expects empty or non-numeric text
    // to give nullopt.
    EXPECT_EQ(i.multiplier, 100.0);
    EXPECT_EQ(i.trading_hours, "A; B");
    EXPECT_EQ(i.lot_size, std::nullopt);

    details.min_tick = 0.01;
    details.long_name.clear();
    details.trading_hours.clear();
    // Both bad multiplier texts must yield no multiplier while the other fields convert as normal.
    for (const char* multiplier : {"", "abc"}) {
        details.contract.multiplier = multiplier;
        const Instrument j = instrument_from_ibkr(details);
        EXPECT_EQ(j.multiplier, std::nullopt) << multiplier;
        EXPECT_EQ(j.price_increment, 0.01);
        EXPECT_EQ(j.description, "");  // present even when both texts are empty
        // Empty trading-hours text becomes absent, unlike the description, which stays present as
        // "".
        EXPECT_EQ(j.trading_hours, std::nullopt);
    }
}

TEST(IbkrConversions, OrderIds) {
    // parse_order_id reads the whole text as a signed 32-bit id. A leading + and both int32 limits
    // are accepted. One past the maximum, trailing or leading junk, a bare sign, a decimal point
    // and a huge number all give nullopt.
    const std::pair<const char*, std::optional<std::int32_t>> cases[] = {
        {"42", 42},
        {"+42", 42},
        {"-7", -7},
        {"2147483647", 2147483647},
        {"-2147483648", std::numeric_limits<std::int32_t>::min()},
        {"2147483648", std::nullopt},
        {"12a", std::nullopt},
        {"", std::nullopt},
        {"+", std::nullopt},
        {" 1", std::nullopt},
        {"1.0", std::nullopt},
        {"99999999999999999999", std::nullopt},
    };
    for (const auto& [text, id] : cases) EXPECT_EQ(parse_order_id(text), id) << text;
}

}  // namespace
}  // namespace corvax::ibkr
