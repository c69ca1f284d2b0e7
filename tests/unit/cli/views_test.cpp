#include "views.hpp"

#include <gtest/gtest.h>

#include <sstream>

#include "app.hpp"

namespace corvax::cli {
namespace {

template <class Print>
std::string render(const AppState& s, Print print) {
    std::ostringstream out;
    print(s, out);
    return out.str();
}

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
    EXPECT_EQ(render(s, print_orders),
              "Symbol       Side     Type      Qty      Price     Status\n"
              "---------------------------------------------------------\n"
              "AAPL          BUY    LIMIT     10.0     187.25    WORKING\n"
              "?               ?        ?      0.0       0.00          ?\n");
}

TEST(AccountsView, MarksCurrentAccount) {
    AppState s;
    EXPECT_EQ(render(s, print_accounts), "=== Accounts ===\n");
    s.accounts = {account("A1", "C1", true, std::vector<std::string>{"STOCK", "OPTION"}), account("A2", std::nullopt, false)};
    EXPECT_EQ(render(s, print_accounts),
              "=== Accounts ===\n"
              "  A1 (C1) - Paper STOCK, OPTION\n"
              "  A2 (?) - Live \n");
    s.current_account = s.accounts[1];
    EXPECT_EQ(render(s, print_accounts),
              "=== Accounts ===\n"
              "  A1 (C1) - Paper STOCK, OPTION\n"
              "  A2 (?) - Live  *\n");
}

TEST(RunCommand, DispatchesViewsFromTheSession) {
    BrokerSession session;
    session.state.accounts = {account("A1", "C1", true)};
    std::ostringstream out, err;
    EXPECT_EQ(run_command(cmd::Accounts{}, std::move(session), Io{out, err}), 0);
    EXPECT_EQ(out.str(), "=== Accounts ===\n  A1 (C1) - Paper \n");
    EXPECT_TRUE(err.str().empty());
}

}  // namespace
}  // namespace corvax::cli
