/*
 * Tests the read-only views of account state. The text printers write columns and fallbacks for
 * missing fields, and the JSON builders feed write_json. run_command picks one or the other by the
 * third Io field and renders from the session it is handed. Tests build an AppState by hand, pass
 * it to a printer through render, and compare the exact output. The JSON tests also parse the text
 * back to check how non-finite numbers, invalid text and times are written.
 */
#include "views.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <sstream>

#include "app.hpp"
#include "json_output.hpp"

namespace corvax::cli {
namespace {

// Print is any callable taking the state and an output stream, such as print_status or
// print_positions.
template <class Print>
std::string render(const AppState& s, Print print) {
    std::ostringstream out;
    print(s, out);
    return out.str();
}

// Builds an account with the given id, code, paper flag and asset types. Any field passed as
// nullopt stays unset, so the tests can reach each fallback.
Account account(std::string id, std::optional<std::string> code, std::optional<bool> paper,
                std::optional<std::vector<std::string>> assets = std::nullopt) {
    Account a;
    a.id = std::move(id);
    a.account_code = std::move(code);
    a.paper_money = paper;
    a.trade_asset_types = std::move(assets);
    return a;
}

TEST(StatusView, EmptyState) {
    // An empty state prints no account lines and no metrics section, only the header and the two
    // counts.
    EXPECT_EQ(render(AppState{}, print_status), "=== Account Status ===\n\nPositions: 0\nOrders:    0\n");
}

TEST(StatusView, AccountAndPresentMetricsOnly) {
    AppState s;
    Account a = account("ACC1", std::nullopt, true);
    a.currency = "USD";
    s.current_account = a;
    s.metrics = AccountMetrics{};
    s.metrics->equity = 1234.5;
    s.metrics->open_pl = -12.345;
    s.positions.resize(2);
    // Only metrics that are set get a line, and amounts round to two places, so -12.345 prints as
    // -12.35. A missing account code shows as "?".
    EXPECT_EQ(render(s, print_status),
              "=== Account Status ===\n"
              "Account:  ACC1 (?)\n"
              "Type:     Paper\n"
              "Currency: USD\n"
              "\n--- Metrics ---\n"
              "Equity:               1234.50\n"
              "Open P&L:              -12.35\n"
              "\n"
              "Positions: 2\n"
              "Orders:    0\n");
    s.current_account->paper_money = std::nullopt;
    s.current_account->currency.reset();
    s.current_account->account_code = "C-1";
    // An unset paper flag prints as Live, and a missing currency drops the Currency line
    // altogether.
    EXPECT_NE(render(s, print_status).find("Account:  ACC1 (C-1)\nType:     Live\n\n"), std::string::npos);
}

TEST(PositionsView, ColumnsAndFallbacks) {
    AppState s;
    EXPECT_EQ(render(s, print_positions), "No open positions.\n");
    Position with_symbol;
    with_symbol.symbol = "AAPL";
    with_symbol.quantity = 100;
    with_symbol.cost = 15000.5;
    with_symbol.cost_basis = 150.006;
    Position by_code;
    by_code.position_key = PositionKey{"7", "P1"};
    Position unknown;
    unknown.symbol = "AVERYLONGSYMBOL";
    unknown.quantity = -1234567.25;
    s.positions = {with_symbol, by_code, Position{}, unknown};
    // With no symbol, the second field of position_key names the row, and with neither the row
    // shows "?". A symbol longer than its column is printed whole and pushes the row out. Quantity
    // keeps one decimal (-1234567.25 prints as -1234567.2), and a cost basis of 150.006 prints as
    // 150.01.
    EXPECT_EQ(render(s, print_positions),
              "Symbol          Qty         Cost   Cost Basis\n"
              "----------------------------------------------\n"
              "AAPL          100.0     15000.50       150.01\n"
              "P1              0.0         0.00         0.00\n"
              "?               0.0         0.00         0.00\n"
              "AVERYLONGSYMBOL -1234567.2         0.00         0.00\n");
}

TEST(OrdersView, FirstLegQuantityAndPrice) {
    AppState s;
    EXPECT_EQ(render(s, print_orders), "No pending orders.\n");
    Order with_leg;
    with_leg.instrument = "AAPL";
    with_leg.side = "BUY";
    with_leg.type = "LIMIT";
    with_leg.status = "WORKING";
    with_leg.quantity = 999;     // not used: the first leg decides
    with_leg.limit_price = 999;  // not used
    OrderLeg first, second;
    first.price = 187.25;
    first.quantity = 10;
    second.price = 1;
    second.quantity = 1;
    with_leg.legs = std::vector<OrderLeg>{first, second};
    Order no_legs;
    no_legs.legs = std::vector<OrderLeg>{};
    s.orders = {with_leg, no_legs};
    // The first leg supplies quantity and price and overrides the order's own fields. An order
    // with an empty legs list shows 0.0 and 0.00, and each missing text field shows "?".
    EXPECT_EQ(render(s, print_orders),
              "Symbol       Side     Type      Qty      Price     Status\n"
              "---------------------------------------------------------\n"
              "AAPL          BUY    LIMIT     10.0     187.25    WORKING\n"
              "?               ?        ?      0.0       0.00          ?\n");
}

TEST(AccountsView, MarksCurrentAccount) {
    AppState s;
    EXPECT_EQ(render(s, print_accounts), "=== Accounts ===\n");
    s.accounts = {account("A1", "C1", true, std::vector<std::string>{"STOCK", "OPTION"}),
                  account("A2", std::nullopt, false)};
    // Asset types are joined with ", ". With no asset types, a trailing space still follows Live.
    EXPECT_EQ(render(s, print_accounts),
              "=== Accounts ===\n"
              "  A1 (C1) - Paper STOCK, OPTION\n"
              "  A2 (?) - Live \n");
    s.current_account = s.accounts[1];
    // The current account gets a trailing " *".
    EXPECT_EQ(render(s, print_accounts),
              "=== Accounts ===\n"
              "  A1 (C1) - Paper STOCK, OPTION\n"
              "  A2 (?) - Live  *\n");
}

TEST(RunCommand, DispatchesViewsFromTheSession) {
    BrokerSession session;
    session.state.accounts = {account("A1", "C1", true)};
    std::ostringstream out, err;
    // Io with no JSON flag selects the text view, and nothing goes to err.
    EXPECT_EQ(run_command(cmd::Accounts{}, std::move(session), Io{out, err}), 0);
    EXPECT_EQ(out.str(), "=== Accounts ===\n  A1 (C1) - Paper \n");
    EXPECT_TRUE(err.str().empty());
}

std::string json_text(const OJson& doc) {
    std::ostringstream out, err;
    // The third Io field set to true selects JSON output, and a successful write returns 0.
    EXPECT_EQ(write_json(Io{out, err, true}, doc), 0);
    EXPECT_EQ(err.str(), "");
    return out.str();
}

TEST(JsonViews, NonFiniteNumbersAreNullAndPricesHaveNoExponent) {
    AppState s;
    s.metrics = AccountMetrics{};
    s.metrics->equity = std::numeric_limits<double>::quiet_NaN();
    s.metrics->open_pl = -std::numeric_limits<double>::infinity();
    s.metrics->available_funds = 123456789012.5;
    s.metrics->cash_without_loan = 0.000001;
    s.metrics->initial_margin = 1e20;
    // NaN and infinity become null. Large and tiny values are written without an exponent, so 1e20
    // is written out in full with ".0", and 0.000001 keeps its digits.
    const std::string text = json_text(status_json(s));
    EXPECT_NE(text.find("\"availableFunds\": 123456789012.5,"), std::string::npos) << text;
    EXPECT_NE(text.find("\"openPl\": null,"), std::string::npos);
    EXPECT_NE(text.find("\"equity\": null,"), std::string::npos);
    EXPECT_NE(text.find("\"initialMargin\": 100000000000000000000.0,"), std::string::npos);
    EXPECT_NE(text.find("\"cashWithoutLoan\": 0.000001,"), std::string::npos);
    EXPECT_TRUE(text.ends_with("\"positionCount\": 0,\n  \"orderCount\": 0\n}\n")) << text;
    // With no current account, the account field is null.
    EXPECT_EQ(nlohmann::json::parse(text)["account"], nullptr);
}

TEST(JsonViews, InvalidUtf8FromThePeerIsReplacedNotThrown) {
    AppState s;
    Position p;
    p.symbol = std::string("AB\xff\xc3(\x01", 6);
    p.take_profit = Json{{"note", "ok"}};
    s.positions = {p};
    s.accounts = {account("A\xe2\x82", "C\"1", true, std::vector<std::string>{"\xf0\x9f\x98"})};
    const auto positions = nlohmann::json::parse(json_text(positions_json(s)));
    // Each invalid byte sequence becomes a replacement character while the valid bytes around it,
    // including the control byte, stay as they were. A raw Json field such as takeProfit passes
    // through unchanged.
    EXPECT_EQ(positions["positions"][0]["symbol"], "AB\xef\xbf\xbd\xef\xbf\xbd(\x01");
    EXPECT_EQ(positions["positions"][0]["takeProfit"], (nlohmann::json{{"note", "ok"}}));
    const auto accounts = nlohmann::json::parse(json_text(accounts_json(s)));
    EXPECT_EQ(accounts["accounts"][0]["id"], "A\xef\xbf\xbd");
    // An embedded quote is escaped and survives a parse round trip.
    EXPECT_EQ(accounts["accounts"][0]["accountCode"], "C\"1");
    EXPECT_EQ(accounts["accounts"][0]["current"], false);
    EXPECT_EQ(accounts["currentAccountId"], nullptr);
}

TEST(JsonViews, EpochMillisecondsAsIsoTimes) {
    const std::pair<std::optional<std::int64_t>, OJson> cases[] = {
        {1709650800123, "2024-03-05T15:00:00.123Z"},
        {0, "1970-01-01T00:00:00.000Z"},
        {-1, "1969-12-31T23:59:59.999Z"},
        {-1000, "1969-12-31T23:59:59.000Z"},
        {std::nullopt, nullptr},
        {std::numeric_limits<std::int64_t>::min(), nullptr},
        {std::numeric_limits<std::int64_t>::max(), nullptr},
    };
    // -1 ms lands one millisecond before the epoch, so milliseconds round down rather than toward
    // zero. The int64 extremes give null, as nullopt does.
    for (const auto& [ms, expected] : cases) EXPECT_EQ(iso_time_json(ms), expected) << ms.value_or(0);
}

TEST(RunCommand, JsonViewsPrintOneDocument) {
    BrokerSession session;
    session.state.accounts = {account("A1", "C1", true)};
    session.state.current_account = session.state.accounts[0];
    std::ostringstream out, err;
    EXPECT_EQ(run_command(cmd::Accounts{}, std::move(session), Io{out, err, true}), 0);
    // The document is indented two spaces per level, unset optional fields appear as null, and the
    // matching account is marked current.
    EXPECT_EQ(out.str(),
              "{\n  \"accounts\": [\n    {\n      \"id\": \"A1\",\n      \"accountCode\": \"C1\",\n"
              "      \"cashType\": null,\n      \"tradeAssetTypes\": null,\n      \"currency\": null,\n"
              "      \"paperMoney\": true,\n      \"current\": true\n    }\n  ],\n"
              "  \"currentAccountId\": \"A1\"\n}\n");
    EXPECT_TRUE(err.str().empty());
}

}  // namespace
}  // namespace corvax::cli
