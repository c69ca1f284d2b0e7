// Order history over TWS: the time, side, status and type conversions of completed orders and
// executions, the range/account selection with its notes, and the back end against the fake
// gateway (what reaches TWS, which events come back, a failed request).
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "../tws/fake_gateway.hpp"
#include "corvax/ibkr/connect.hpp"
#include "ibkr/order_history.hpp"

namespace corvax::ibkr {
namespace {

using nlohmann::json;
using tws::testing::FakeGateway;
using namespace std::chrono_literals;

constexpr std::int64_t kMar10_2024_0500Z = 1710046800000;  // 2024-03-10 00:00 EST (New York midnight)

TEST(IbkrHistoryTime, TwsTimeTexts) {
    struct Case {
        const char* text;
        std::optional<std::int64_t> ms;
    };
    const Case cases[] = {
        {"20250415 19:38:31 America/New_York", 1744760311000},  // EDT, UTC-4
        {"20250415  19:38:31", 1744760311000},                  // two blanks, no zone: New York
        {"20250415 16:38:31 America/Los_Angeles", 1744760311000},
        {"20250415-23:38:31", 1744760311000},  // the filter's UTC form
        {"20240310 00:00:00 US/Eastern", kMar10_2024_0500Z},
        {"20240310 03:30:00 America/New_York",
         kMar10_2024_0500Z + 2 * 3600000LL + 1800000},  // after the jump: EDT
        {"20240310 02:30:00 America/New_York",
         kMar10_2024_0500Z + 2 * 3600000LL},                    // does not exist: the jump
        {"20241103 01:30:00 America/New_York", 1730611800000},  // occurs twice: the earlier (EDT)
        {"20250230 10:00:00 America/New_York", std::nullopt},   // no such day
        {"20250415 24:00:00", std::nullopt},
        {"20250415 19:38:31 Mars/Olympus", std::nullopt},
        {"20250415 19:38:31 ../../etc/passwd", std::nullopt},
        {"20250415-23:38:31 UTC", std::nullopt},
        {"2025-04-15 19:38:31", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_tws_time(c.text), c.ms) << c.text;

    EXPECT_EQ(tws_filter_time(1744760311000), "20250415-23:38:31");
    EXPECT_EQ(new_york_date(kMar10_2024_0500Z - 1), "2024-03-09");
    EXPECT_EQ(new_york_date(kMar10_2024_0500Z), "2024-03-10");
    EXPECT_EQ(new_york_midnight(kMar10_2024_0500Z + 23 * 3600000LL - 1), kMar10_2024_0500Z);  // 23 h day
}

tws::CompletedOrder completed(std::string account, std::int64_t perm, std::string action, std::string type,
                              std::string status, double total, std::optional<double> filled,
                              std::string time) {
    tws::CompletedOrder o;
    o.contract.symbol = "AAPL";
    o.account = std::move(account);
    o.perm_id = perm;
    o.action = std::move(action);
    o.order_type = std::move(type);
    o.limit_price = o.order_type == "MKT" ? 0.0 : 150.25;
    o.status = std::move(status);
    o.total_quantity = total;
    o.filled_quantity = filled;
    o.tif = "DAY";
    o.completed_time = std::move(time);
    return o;
}

tws::Execution fill(std::string account, std::int64_t perm, std::string exec_id, double shares, double price,
                    std::string time) {
    tws::Execution e;
    e.account = std::move(account);
    e.perm_id = perm;
    e.exec_id = std::move(exec_id);
    e.shares = shares;
    e.price = price;
    e.time = std::move(time);
    e.side = "BOT";
    return e;
}

TEST(IbkrHistoryConversions, CompletedOrdersWithTheirFills) {
    const std::vector<tws::Execution> two_fills = {
        fill("DU1", 7, "e.01", 40, 100.0, "20250415 10:00:00 America/New_York"),
        fill("DU1", 7, "f.01", 60, 101.0, "20250415 10:05:00 America/New_York")};
    struct Case {
        tws::CompletedOrder order;
        std::vector<tws::Execution> fills;
        const char* side;
        const char* type;
        const char* status;
        double quantity;
        std::optional<double> limit;
        std::optional<double> average;
        std::optional<double> filled;
        std::optional<std::string> time;
    };
    const Case cases[] = {
        // A filled MKT order reporting totalQuantity 0: its size is what was filled.
        {completed("DU1", 7, "BUY", "MKT", "Filled", 0, 100, "20250415 10:05:01 America/New_York"), two_fills,
         "BUY", "MARKET", "FILLED", 100, std::nullopt, 100.6, 100, "2025-04-15T14:05:01Z"},
        // Cancelled after a partial fill; the limit price stays.
        {completed("DU1", 8, "SELL", "LMT", "Cancelled", 100, 30, "20250415 11:00:00 America/New_York"),
         {fill("DU1", 8, "g.01", 30, 150.5, "20250415 10:30:00 America/New_York")},
         "SELL",
         "LIMIT",
         "CANCELLED",
         100,
         150.25,
         150.5,
         30,
         "2025-04-15T15:00:00Z"},
        // Inactive stop order without executions: nothing filled, no fill price.
        {completed("DU1", 9, "SSHORT", "STP", "Inactive", 10, 0, "20250415 12:00:00 America/New_York"),
         {},
         "SELL",
         "STOP",
         "REJECTED",
         10,
         std::nullopt,
         std::nullopt,
         std::nullopt,
         "2025-04-15T16:00:00Z"},
        // No completion time and an unset filled quantity: the fills give both.
        {completed("DU1", 7, "BUY", "STP LMT", "Filled", 100, std::nullopt, ""), two_fills, "BUY",
         "STOP_LIMIT", "FILLED", 100, 150.25, 100.6, 100, "2025-04-15T14:05:00Z"},
        // Only the last fill was returned (the first fell before the filter's time); its
        // running figures give the whole order's average.
        {completed("DU1", 11, "BUY", "MKT", "Filled", 0, 100, "20250415 10:05:01 America/New_York"),
         {[] {
             auto last = fill("DU1", 11, "f.01", 60, 101.0, "20250415 10:05:00 America/New_York");
             last.cum_qty = 100;
             last.avg_price = 100.6;
             return last;
         }()},
         "BUY",
         "MARKET",
         "FILLED",
         100,
         std::nullopt,
         100.6,
         100,
         "2025-04-15T14:05:01Z"},
        // The same fill without running figures covers 60 of 100 filled: no average is made up.
        {completed("DU1", 12, "BUY", "MKT", "Filled", 0, 100, "20250415 10:05:01 America/New_York"),
         {fill("DU1", 12, "f.01", 60, 101.0, "20250415 10:05:00 America/New_York")},
         "BUY",
         "MARKET",
         "FILLED",
         100,
         std::nullopt,
         std::nullopt,
         100,
         "2025-04-15T14:05:01Z"},
        // Neither a completion time nor fills: no time at all.
        {completed("DU1", 10, "BUY", "LMT", "ApiCancelled", 5, 0, "garbage"),
         {},
         "BUY",
         "LIMIT",
         "CANCELLED",
         5,
         150.25,
         std::nullopt,
         std::nullopt,
         std::nullopt},
    };
    for (const auto& c : cases) {
        const Order o = order_from_completed(c.order, c.fills);
        SCOPED_TRACE(c.order.perm_id);
        EXPECT_EQ(o.order_id, std::to_string(c.order.perm_id));
        EXPECT_EQ(o.order_chain_id, o.order_id);
        EXPECT_EQ(o.account, "DU1");
        EXPECT_EQ(o.instrument, "AAPL");
        EXPECT_EQ(o.side, c.side);
        EXPECT_EQ(o.type, c.type);
        EXPECT_EQ(o.status, c.status);
        EXPECT_EQ(o.quantity, c.quantity);
        EXPECT_EQ(o.limit_price, c.limit);
        ASSERT_EQ(o.average_price.has_value(), c.average.has_value());
        if (c.average) {
            EXPECT_DOUBLE_EQ(*o.average_price, *c.average);
        }
        EXPECT_EQ(o.filled_quantity, c.filled);
        EXPECT_EQ(o.transaction_time, c.time);
        EXPECT_EQ(o.tif, "DAY");
    }
    EXPECT_EQ(side_from_execution("BOT"), "BUY");
    EXPECT_EQ(side_from_execution("SLD"), "SELL");
}

TEST(IbkrHistorySelection, RangeAccountsCorrectionsAndNotes) {
    // Two accounts on 2024-03-10 (the 23-hour day), one order the day before, one the day after.
    tws::CompletedOrdersAnswer orders{
        {completed("DU1", 1, "BUY", "MKT", "Filled", 0, 10, "20240309 15:00:00 America/New_York"),
         completed("DU1", 2, "BUY", "MKT", "Filled", 0, 10, "20240310 00:00:00 America/New_York"),
         completed("DU2", 3, "SELL", "LMT", "Cancelled", 5, 0, "20240310 23:59:59 America/New_York"),
         completed("DU1", 4, "BUY", "MKT", "Filled", 0, 10, "20240310 16:00:00 America/New_York"),
         completed("DU1", 5, "BUY", "MKT", "Filled", 0, 10, "20240311 00:00:00 America/New_York")},
        true};
    // A correction (same id up to the last '.') replaces the price of the first fill of order 2.
    tws::ExecutionsAnswer fills{
        {fill("DU1", 2, "0001.a.01.01", 10, 99.0, "20240309 23:59:59 America/New_York"),
         fill("DU1", 2, "0001.a.01.02", 10, 98.0, "20240309 23:59:59 America/New_York")},
        {},
        true};
    const std::int64_t day_start = kMar10_2024_0500Z;
    const std::int64_t day_end = day_start + 23 * 3600000LL - 1;
    const std::int64_t later = day_start + 5 * 24 * 3600000LL;

    HistoryQuery all{day_start, day_end, std::nullopt, later};
    History h = build_history(orders, fills, all);
    ASSERT_EQ(h.accounts.size(), 2u);
    EXPECT_EQ(h.accounts[0].first, "DU1");
    ASSERT_EQ(h.accounts[0].second.size(), 2u);
    EXPECT_EQ(h.accounts[0].second[0].order_id, "2");
    EXPECT_EQ(h.accounts[0].second[0].average_price, 98.0);
    EXPECT_EQ(h.accounts[0].second[1].order_id, "4");
    EXPECT_EQ(h.accounts[1].first, "DU2");
    EXPECT_EQ(h.accounts[1].second.at(0).order_id, "3");
    EXPECT_TRUE(h.notes.empty());  // TWS returned records from 2024-03-09 on

    HistoryQuery one{day_start, day_end, "DU2", later};
    h = build_history(orders, fills, one);
    ASSERT_EQ(h.accounts.size(), 1u);
    EXPECT_EQ(h.accounts[0].first, "DU2");

    // A range that starts before the earliest record TWS returned says so, once.
    HistoryQuery early{day_start - 3 * 24 * 3600000LL, day_end, std::nullopt, later};
    h = build_history(orders, fills, early);
    EXPECT_EQ(h.notes, std::vector<std::string>{
                           "TWS returns executions only since 2024-03-09; earlier orders are not shown"});
    // With nothing returned, TWS is taken to cover today (New York) only.
    h = build_history({{}, true}, {{}, {}, true},
                      HistoryQuery{day_start - 1, day_end, std::nullopt, day_start});
    EXPECT_EQ(h.notes, std::vector<std::string>{
                           "TWS returns executions only since 2024-03-10; earlier orders are not shown"});
    EXPECT_TRUE(h.accounts.empty());

    // Answers cut by the limit are never passed off as whole.
    orders.complete = false;
    fills.complete = false;
    h = build_history(orders, fills, all);
    EXPECT_EQ(h.notes, (std::vector<std::string>{
                           "TWS sent more than 5 completed orders; only the first 5 are shown",
                           "TWS sent more than 2 executions; fill prices and times use the first 2 only"}));
}

// ---- the back end against the fake gateway -----------------------------------------------

const json kHistoryScenario = {
    {"accounts", {"DU1234567", "DU7654321"}},
    {"pnl", {{"DU1234567", {0.0, 0.0, 0.0}}}},
    {"completed_orders",
     {{{"perm_id", 501},
       {"symbol", "AAPL"},
       {"action", "BUY"},
       {"quantity", 0},
       {"filled", 100},
       {"order_type", "MKT"},
       {"account", "DU1234567"},
       {"status", "Filled"},
       {"completed_time", "20240310 10:00:05 America/New_York"}},
      {{"perm_id", 502},
       {"symbol", "MSFT"},
       {"action", "SELL"},
       {"quantity", 20},
       {"filled", 0},
       {"order_type", "LMT"},
       {"limit_price", 410.5},
       {"account", "DU7654321"},
       {"status", "Cancelled"},
       {"completed_time", "20240310 11:00:00 America/New_York"}}}},
    {"executions",
     {{{"exec_id", "0000e0d5.65ed7a01.01.01"},
       {"perm_id", 501},
       {"symbol", "AAPL"},
       {"account", "DU1234567"},
       {"side", "BOT"},
       {"shares", 100},
       {"price", 172.25},
       {"time", "20240310 10:00:04 America/New_York"}}}},
};

ConnectOptions quick() {
    ConnectOptions options;
    options.answer_timeout = 1500ms;
    return options;
}

BrokerSession connect_to(FakeGateway& fake) {
    Config config;
    config.broker.broker_type = BrokerType::Ibkr;
    config.broker.gateway_address = fake.address();
    config.broker.client_id = 40;
    auto session = connect(config, quick());
    if (!session) throw std::runtime_error(session.error().display());
    return std::move(*session);
}

std::vector<json> requests(FakeGateway& fake, const std::string& id) {
    std::vector<json> out;
    for (const auto& m : fake.recorded()) {
        if (m["id"] == id) out.push_back(m["fields"]);
    }
    return out;
}

/// The history events up to and including `HistoryEnd`.
std::pair<std::vector<event::Orders>, std::optional<event::HistoryEnd>> history_events(
    Receiver<BrokerEvent>& rx, std::chrono::milliseconds limit = 5000ms) {
    std::vector<event::Orders> orders;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        auto got = rx.recv_timeout(deadline - std::chrono::steady_clock::now());
        if (!got) break;
        if (auto* end = std::get_if<event::HistoryEnd>(&*got)) return {orders, *end};
        if (auto* o = std::get_if<event::Orders>(&*got); o && !o->orders.empty() && o->orders[0].final_status)
            orders.push_back(*o);
    }
    return {orders, std::nullopt};
}

TEST(IbkrHistoryBackEnd, BothRequestsThenOneEventPerAccountAndTheEnd) {
    FakeGateway fake(kHistoryScenario);
    auto session = connect_to(fake);
    // Before the stream runs there is nowhere to answer: refused before TWS hears of it.
    auto early = session.handle->request_order_history(kMar10_2024_0500Z, kMar10_2024_0500Z + 1);
    ASSERT_FALSE(early);
    EXPECT_EQ(early.error().display(), "IO error: the event stream has not been started");
    EXPECT_TRUE(requests(fake, "99").empty());
    EXPECT_TRUE(requests(fake, "7").empty());

    auto stream = session.streamer->start();
    ASSERT_TRUE(stream);
    const std::int64_t to = kMar10_2024_0500Z + 23 * 3600000LL - 1;
    ASSERT_TRUE(session.handle->request_order_history(kMar10_2024_0500Z, to));
    auto [orders, end] = history_events(stream->events);
    ASSERT_TRUE(end);
    ASSERT_EQ(orders.size(), 2u);
    EXPECT_EQ(orders[0].account_id, "DU1234567");
    ASSERT_EQ(orders[0].orders.size(), 1u);
    EXPECT_EQ(orders[0].orders[0].order_id, "501");
    EXPECT_EQ(orders[0].orders[0].average_price, 172.25);
    EXPECT_EQ(orders[0].orders[0].quantity, 100.0);
    EXPECT_EQ(orders[1].account_id, "DU7654321");
    EXPECT_EQ(orders[1].orders.at(0).limit_price, 410.5);

    EXPECT_EQ(requests(fake, "99"), std::vector<json>{json({"99", "0"})});
    auto executions = requests(fake, "7");
    ASSERT_EQ(executions.size(), 1u);
    EXPECT_EQ(executions[0][4], "");                   // every account
    EXPECT_EQ(executions[0][5], "20240310-05:00:00");  // since the start of the range, UTC
    EXPECT_TRUE(fake.failures().empty());

    // With an account chosen, only that account is asked for and shown.
    ASSERT_TRUE(session.handle->switch_account("DU7654321"));
    ASSERT_TRUE(session.handle->request_order_history(kMar10_2024_0500Z, to));
    auto [mine, mine_end] = history_events(stream->events);
    ASSERT_TRUE(mine_end);
    ASSERT_EQ(mine.size(), 1u);
    EXPECT_EQ(mine[0].account_id, "DU7654321");
    EXPECT_EQ(requests(fake, "7").back()[4], "DU7654321");
}

TEST(IbkrHistoryBackEnd, AFailedExecutionsRequestFailsAndSendsNoEvent) {
    json scenario = kHistoryScenario;
    scenario["fail_executions"] = {"321", "Error validating request: executions refused"};
    FakeGateway fake(scenario);
    auto session = connect_to(fake);
    auto stream = session.streamer->start();
    ASSERT_TRUE(stream);
    auto r = session.handle->request_order_history(kMar10_2024_0500Z, kMar10_2024_0500Z + 1000);
    ASSERT_FALSE(r);
    const std::string shown = r.error().display();
    EXPECT_TRUE(shown.starts_with("IO error: TWS error 321 (id ")) << shown;
    EXPECT_TRUE(shown.ends_with("): Error validating request: executions refused")) << shown;
    auto [orders, end] = history_events(stream->events, 500ms);
    EXPECT_TRUE(orders.empty());
    EXPECT_FALSE(end);
}

}  // namespace
}  // namespace corvax::ibkr
