// The ibkr back end against the fake gateway: connect and its state, order entry and its
// checks, disconnect, look-ups, and the three stream threads (order stream, position
// polling, P&L) with the events they send and how they end.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <limits>
#include <thread>

#include "../tws/fake_gateway.hpp"
#include "corvax/ibkr/account_data.hpp"
#include "corvax/ibkr/connect.hpp"
#include "corvax/ibkr/orders.hpp"

namespace corvax::ibkr {
namespace {

using nlohmann::json;
using tws::testing::FakeGateway;
using namespace std::chrono_literals;

const json kScenario = {
    {"accounts", {"DU1234567", "DU7654321"}},
    {"next_id", 12},
    {"summary",
     {{"DU1234567", "NetLiquidation", "100000.50", "USD"},
      {"DU1234567", "AccountType", "INDIVIDUAL", ""},
      {"DU1234567", "RealizedPnL", "12.0", "USD"},
      {"DU1234567", "RealizedPnL", "11.5", "BASE"},
      {"DU7654321", "NetLiquidation", "5.0", "USD"}}},
    {"positions",
     {{{"account", "DU1234567"},
       {"con_id", 265598},
       {"symbol", "AAPL"},
       {"position", 100},
       {"avg_cost", 150.25}},
      {{"account", "DU7654321"},
       {"con_id", 76792991},
       {"symbol", "TSLA"},
       {"position", 5},
       {"avg_cost", 200}}}},
    {"open_orders",
     {{{"order_id", 5},
       {"con_id", 265598},
       {"symbol", "AAPL"},
       {"action", "BUY"},
       {"quantity", 10},
       {"order_type", "LMT"},
       {"limit_price", 101.5},
       {"tif", "GTC"},
       {"account", "DU1234567"},
       {"status", "PreSubmitted"},
       {"open_status", "Submitted"},  // the openOrder's status differs from the orderStatus's
       {"filled", 0},
       {"remaining", 10},
       {"perm_id", 77},
       {"client_id", 3}}}},
    {"symbols",
     {{{"con_id", 265598},
       {"symbol", "AAPL"},
       {"primary_exchange", "NASDAQ"},
       {"description", "APPLE INC"}}}},
    {"contracts", {{"AAPL", {{"con_id", 265598}, {"min_tick", 0.01}, {"long_name", "APPLE INC"}}}}},
    {"pnl", {{"DU1234567", {-125.5, 310.25, nullptr}}}},
};

tws::ConnectOptions quick() {
    tws::ConnectOptions options;
    options.connect_timeout = 5000ms;
    options.handshake_timeout = 5000ms;
    options.answer_timeout = 1500ms;
    return options;
}

Config config_for(const FakeGateway& fake, std::optional<std::string> account = std::nullopt) {
    Config config;
    config.broker.broker_type = BrokerType::Ibkr;
    config.broker.gateway_address = fake.address();
    config.broker.client_id = 7;
    config.account.id = std::move(account);
    return config;
}

struct Connected {
    BrokerSession session;
    std::shared_ptr<IbkrHandle> handle;
};

Connected connect_to(FakeGateway& fake, std::optional<std::string> account = std::nullopt) {
    auto session = connect(config_for(fake, std::move(account)), quick());
    if (!session) throw std::runtime_error(session.error().display());
    auto handle = std::dynamic_pointer_cast<IbkrHandle>(session->handle);
    return Connected{std::move(*session), std::move(handle)};
}

std::vector<json> recorded_with_id(FakeGateway& fake, const std::string& id) {
    std::vector<json> out;
    for (const auto& m : fake.recorded()) {
        if (m["id"] == id) out.push_back(m["fields"]);
    }
    return out;
}

/// Collects what this process writes to standard error between construction and `text()`.
class StderrCapture {
  public:
    StderrCapture() {
        std::fflush(stderr);
        saved_ = ::dup(STDERR_FILENO);
        char path[] = "/tmp/ibkr-stderr-XXXXXX";
        file_ = ::mkstemp(path);
        ::unlink(path);
        ::dup2(file_, STDERR_FILENO);
    }
    ~StderrCapture() { restore(); }
    std::string text() {
        restore();
        std::string out;
        char buffer[4096];
        ::lseek(file_, 0, SEEK_SET);
        for (ssize_t n; (n = ::read(file_, buffer, sizeof buffer)) > 0;)
            out.append(buffer, static_cast<std::size_t>(n));
        return out;
    }

  private:
    void restore() {
        if (saved_ < 0) return;
        ::dup2(saved_, STDERR_FILENO);
        ::close(saved_);
        saved_ = -1;
    }
    int saved_ = -1;
    int file_ = -1;
};

/// The next event of kind T within `limit`, skipping others; nothing when none came.
template <class T>
std::optional<T> next_of(Receiver<BrokerEvent>& rx, std::chrono::milliseconds limit = 5000ms) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        auto got = rx.recv_timeout(deadline - std::chrono::steady_clock::now());
        if (!got) return std::nullopt;
        if (auto* hit = std::get_if<T>(&*got)) return std::move(*hit);
    }
    return std::nullopt;
}

TEST(IbkrConnect, BuildsTheStateAndCountsClientIds) {
    FakeGateway fake(kScenario);
    const std::int32_t offset = CLIENT_ID_OFFSET.load();
    auto first = connect_to(fake);
    auto second = connect_to(fake, "DU7654321");
    const auto starts = recorded_with_id(fake, "71");
    ASSERT_EQ(starts.size(), 2u);
    EXPECT_EQ(starts[0][2], std::to_string(7 + offset));
    EXPECT_EQ(starts[1][2], std::to_string(8 + offset));

    const AppState& s = first.session.state;
    ASSERT_TRUE(s.current_account);
    EXPECT_EQ(s.current_account->id, "DU1234567");
    EXPECT_EQ(s.accounts.size(), 2u);
    ASSERT_EQ(s.positions.size(), 1u);
    EXPECT_EQ(s.positions[0].symbol, "AAPL");
    ASSERT_EQ(s.orders.size(), 1u);
    // The status record comes after the open order and wins: "PreSubmitted", not "Submitted" (WORKING).
    EXPECT_EQ(s.orders[0].status, "PENDING");
    ASSERT_TRUE(s.metrics);
    EXPECT_EQ(s.metrics->net_liquidation, 100000.5);
    EXPECT_EQ(s.metrics->day_closed_pl, 11.5);  // the last RealizedPnL line wins

    EXPECT_EQ(second.session.state.current_account->id, "DU7654321");
    EXPECT_EQ(second.handle->account_id(), "DU7654321");
    EXPECT_EQ(second.session.state.positions.at(0).symbol, "TSLA");
    EXPECT_EQ(second.handle->broker_name(), "ibkr");
    EXPECT_TRUE(fake.failures().empty()) << fake.failures().dump();
}

TEST(IbkrConnect, ClientIdThatWouldOverflowIsRefused) {
    Config config;
    config.broker.gateway_address = "127.0.0.1:9";
    config.broker.client_id = std::numeric_limits<std::int32_t>::max();
    CLIENT_ID_OFFSET.fetch_add(1);  // as after an earlier connect of this process
    auto session = connect(config, quick());
    ASSERT_FALSE(session);
    EXPECT_EQ(session.error().display(),
              "config error: client_id 2147483647 is too large for another connect in this process");
}

TEST(IbkrConnect, FailedSummaryGivesNoMetrics) {
    json scenario = kScenario;
    scenario["fail_summary"] = true;
    FakeGateway fake(scenario);
    auto c = connect_to(fake);
    EXPECT_FALSE(c.session.state.metrics);
    ASSERT_TRUE(c.handle);
    EXPECT_EQ(fetch_account_summary(**c.handle->client(), "DU1234567"), std::nullopt);
}

TEST(IbkrOrderEntry, InputsAreCheckedBeforeTwsIsContacted) {
    FakeGateway fake(kScenario);
    auto c = connect_to(fake);
    struct Case {
        const char* side;
        const char* type;
        std::optional<double> price;
        const char* error;
    };
    const Case refused[] = {
        {"Buy", "MARKET", std::nullopt, "config error: Unsupported order side: Buy (expected BUY or SELL)"},
        {"", "MARKET", std::nullopt, "config error: Unsupported order side:  (expected BUY or SELL)"},
        {"BUY", "LIMIT", std::nullopt, "config error: Limit price required for LIMIT orders"},
        {"SELL", "STOP", 10.0, "config error: Unsupported order type: STOP"},
        {"SELL", "market", std::nullopt, "config error: Unsupported order type: market"},
    };
    for (const auto& r : refused) {
        auto placed = c.handle->place_order("AAPL", r.side, 1, r.type, r.price, std::nullopt, "DAY", {}, {});
        ASSERT_FALSE(placed) << r.side << " " << r.type;
        EXPECT_EQ(placed.error().display(), r.error);
    }
    EXPECT_EQ(c.handle->close_position("P1", "AAPL").error().display(),
              "config error: Use close_symbol_position for AAPL instead");
    EXPECT_EQ(c.handle->cancel_order("", "12a").error().display(), "config error: Invalid order ID: 12a");
    EXPECT_TRUE(recorded_with_id(fake, "3").empty());
    EXPECT_TRUE(recorded_with_id(fake, "4").empty());

    EXPECT_EQ(c.handle->place_order("AAPL", "BUY", 10, "LIMIT", 101.5, 99.0, "GTC", "OPEN", "265598"),
              "Order 12 submitted");
    ASSERT_TRUE(c.handle->switch_account("DU0000001"));  // unknown to TWS: used as given
    EXPECT_EQ(c.handle->place_order("MSFT", "SELL", 3, "MARKET", std::nullopt, std::nullopt, "gtc", {}, {}),
              "Order 13 submitted");
    EXPECT_EQ(c.handle->cancel_order("ignored", "+5"), "Order 5 cancelled");

    const auto orders = recorded_with_id(fake, "3");
    ASSERT_EQ(orders.size(), 2u);
    // order id, symbol, action, quantity, type, limit price, tif, account
    const auto pick = [](const json& f) {
        return json{f[1], f[3], f[16], f[17], f[18], f[19], f[21], f[23]};
    };
    EXPECT_EQ(pick(orders[0]), json({"12", "AAPL", "BUY", "10", "LMT", "101.5", "GTC", "DU1234567"}));
    EXPECT_EQ(pick(orders[1]), json({"13", "MSFT", "SELL", "3", "MKT", "", "DAY", "DU0000001"}));
    EXPECT_EQ(recorded_with_id(fake, "4").at(0)[2], "5");
    EXPECT_TRUE(fake.failures().empty()) << fake.failures().dump();
}

TEST(IbkrContracts, SearchAndDetails) {
    FakeGateway fake(kScenario);
    auto c = connect_to(fake);
    auto found = c.handle->search_symbol("AAPL");
    ASSERT_TRUE(found) << found.error().display();
    ASSERT_EQ(found->size(), 1u);
    EXPECT_EQ(found->front(),
              (SymbolSuggest{"265598", "AAPL", "APPLE INC", "Stock", "NASDAQ", std::nullopt}));
    EXPECT_EQ(c.handle->search_symbol("QQQQ")->size(), 0u);

    auto info = c.handle->get_instrument_info("AAPL");
    ASSERT_TRUE(info) << info.error().display();
    EXPECT_EQ(info->price_increment, 0.01);
    EXPECT_EQ(info->description, "APPLE INC");
    auto unknown = c.handle->get_instrument_info("ZZZZ");
    ASSERT_FALSE(unknown);
    EXPECT_TRUE(
        unknown.error().display().starts_with("config error: Contract details failed: TWS error 200 (id "))
        << unknown.error().display();
}

TEST(IbkrHandle, DisconnectIsFinalAndSaysSo) {
    FakeGateway fake(kScenario);
    auto c = connect_to(fake);
    StderrCapture capture;
    c.handle->disconnect();
    c.handle->disconnect();
    EXPECT_EQ(capture.text(),
              "[ibkr] disconnect: setting shutdown flag\n"
              "[ibkr] disconnect: client dropped, subscriptions will unblock\n"
              "[ibkr] disconnect: setting shutdown flag\n"
              "[ibkr] disconnect: client already gone\n");
    EXPECT_TRUE(c.handle->shutdown()->load());
    const Error gone = Error::config("IBKR client disconnected");
    EXPECT_EQ(c.handle->client().error(), gone);
    EXPECT_EQ(c.handle->get_instrument_info("AAPL").error(), gone);
    EXPECT_EQ(c.handle->search_symbol("AAPL").error(), gone);
    EXPECT_EQ(c.handle->get_positions().error(), gone);
    EXPECT_EQ(c.handle->get_orders().error(), gone);
    EXPECT_EQ(c.handle->cancel_order("", "5").error(), gone);
    EXPECT_EQ(c.handle->place_order("AAPL", "BUY", 1, "MARKET", {}, {}, "DAY", {}, {}).error(), gone);
}

// What this back end does not offer fails the same way, connected or not, and sends nothing.
TEST(IbkrHandle, OperationsItDoesNotOfferAreUnsupported) {
    FakeGateway fake(kScenario);
    auto c = connect_to(fake);
    const std::size_t sent = fake.recorded().size();
    const std::vector<std::string> none;
    const Error market = Error::unsupported("ibkr", "market data");
    const Error locates = Error::unsupported("ibkr", "short locates");
    EXPECT_EQ(c.handle->subscribe_quotes({"AAPL"}).error(), market);
    EXPECT_EQ(c.handle->subscribe_depth({"AAPL"}, none).error(), market);
    EXPECT_EQ(c.handle->subscribe_timeandsale({"AAPL"}, none).error(), market);
    EXPECT_EQ(c.handle->request_order_history(0, 1).error(), Error::unsupported("ibkr", "order history"));
    EXPECT_EQ(c.handle->request_short_locate("AAPL", 100, std::nullopt).error(), locates);
    EXPECT_EQ(c.handle->accept_short_locate("L1").error(), locates);
    EXPECT_EQ(c.handle->decline_short_locate("L1").error(), locates);
    EXPECT_EQ(locates.display(), "not supported by the ibkr back end: short locates");
    EXPECT_EQ(fake.recorded().size(), sent);
    c.handle->disconnect();
}

TEST(IbkrOrderStream, OneOrderEventsForKnownOrdersOnly) {
    FakeGateway fake(kScenario);
    auto c = connect_to(fake);
    auto updates = (*c.handle->client())->order_updates();
    ASSERT_TRUE(updates);
    auto [tx, rx] = make_channel<BrokerEvent>();
    std::thread thread(stream_order_updates, std::move(*updates), c.handle, std::move(tx));

    // A status of an order never seen open sends nothing; the open order that follows is the first event.
    fake.control({{"cmd", "order_status"}, {"order_id", 99}, {"status", "Filled"}});
    fake.control({{"cmd", "open_order"},
                  {"order",
                   {{"order_id", 30},
                    {"symbol", "MSFT"},
                    {"action", "SELL"},
                    {"quantity", 4},
                    {"order_type", "MKT"},
                    {"tif", "DAY"},
                    {"account", "DU7654321"},
                    {"status", "Submitted"}}}});
    auto opened = next_of<event::Orders>(rx);
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->account_id, "DU1234567");  // reported for the handle's account, not filtered
    ASSERT_EQ(opened->orders.size(), 1u);
    EXPECT_EQ(opened->orders[0].order_id, "30");
    EXPECT_EQ(opened->orders[0].status, "WORKING");

    ASSERT_TRUE(c.handle->switch_account("DU7654321"));
    fake.control({{"cmd", "order_status"},
                  {"order_id", 30},
                  {"status", "Filled"},
                  {"filled", 4},
                  {"remaining", 0},
                  {"avg_fill_price", 410.5}});
    auto filled = next_of<event::Orders>(rx);
    ASSERT_TRUE(filled);
    EXPECT_EQ(filled->account_id, "DU7654321");
    ASSERT_EQ(filled->orders.size(), 1u);
    EXPECT_EQ(filled->orders[0].status, "FILLED");
    EXPECT_EQ(filled->orders[0].average_price, 410.5);
    EXPECT_EQ(filled->orders[0].filled_quantity, 4.0);

    c.handle->shutdown()->store(true);
    thread.join();
    EXPECT_EQ(rx.try_recv().error(), RecvError::Closed);
}

TEST(IbkrPolling, FailedPollsSendNothingAndSwitchesAreSeenAtTheNextPoll) {
    json scenario = kScenario;
    FakeGateway fake(scenario);
    auto c = connect_to(fake);
    fake.control({{"cmd", "set"}, {"key", "fail_positions"}, {"value", true}});
    auto [tx, rx] = make_channel<BrokerEvent>();
    std::thread thread([&, tx = std::move(tx)]() mutable {
        poll_positions(c.handle, std::move(tx), {20ms, 2});
    });

    // Polls time out after the answer limit (1.5 s): two failed polls, no event.
    auto nothing = rx.recv_timeout(3500ms);
    ASSERT_FALSE(nothing);
    EXPECT_EQ(nothing.error(), RecvError::Timeout);

    fake.control({{"cmd", "set"}, {"key", "fail_positions"}, {"value", false}});
    auto first = next_of<event::Positions>(rx);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->account_id, "DU1234567");
    ASSERT_EQ(first->positions.size(), 1u);
    EXPECT_EQ(first->positions[0].symbol, "AAPL");

    ASSERT_TRUE(c.handle->switch_account("DU7654321"));
    std::optional<event::Positions> switched;
    while ((switched = next_of<event::Positions>(rx)) && switched->account_id != "DU7654321") {
    }
    ASSERT_TRUE(switched);
    EXPECT_EQ(switched->positions.at(0).symbol, "TSLA");

    ASSERT_TRUE(c.handle->switch_account("DU0000001"));  // no positions: the empty list is still sent
    std::optional<event::Positions> empty;
    while ((empty = next_of<event::Positions>(rx)) && empty->account_id != "DU0000001") {
    }
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->positions.empty());

    c.handle->disconnect();
    thread.join();
}

TEST(IbkrPolling, DisconnectStopsTheLoopWithinAboutASecond) {
    FakeGateway fake(kScenario);
    auto c = connect_to(fake);
    auto [tx, rx] = make_channel<BrokerEvent>();
    std::thread thread([&, tx = std::move(tx)]() mutable { poll_positions(c.handle, std::move(tx)); });
    std::this_thread::sleep_for(300ms);
    StderrCapture capture;
    const auto start = std::chrono::steady_clock::now();
    c.handle->disconnect();
    thread.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start,
              3000ms);  // one 1 s tick, with slack for a loaded machine
    EXPECT_NE(capture.text().find("[ibkr] position polling thread exited\n"), std::string::npos);
    EXPECT_EQ(rx.try_recv().error(), RecvError::Closed);  // no poll happened
}

TEST(IbkrPnl, MetricsPerUpdateForTheStartingAccount) {
    FakeGateway fake(kScenario);
    auto c = connect_to(fake);
    auto pnl = (*c.handle->client())->request_pnl("DU1234567", "");
    ASSERT_TRUE(pnl);
    auto [tx, rx] = make_channel<BrokerEvent>();
    std::thread thread(stream_pnl, std::move(*pnl), c.handle, std::move(tx));

    auto first = next_of<event::AccountMetrics>(rx);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->account_id, "DU1234567");
    EXPECT_EQ(first->metrics.day_closed_pl, 0.0);  // the update has no realized value
    EXPECT_EQ(first->metrics.open_pl, 310.25);
    EXPECT_EQ(first->metrics.day_net_pl, -125.5);
    EXPECT_EQ(first->metrics.net_liquidation, 100000.5);  // from a fresh summary

    ASSERT_TRUE(c.handle->switch_account("DU7654321"));
    fake.control({{"cmd", "pnl"}, {"values", {1.0, nullptr, 3.0}}});
    auto second = next_of<event::AccountMetrics>(rx);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->account_id, "DU1234567");  // the P&L thread keeps its account
    EXPECT_EQ(second->metrics.day_closed_pl, 3.0);
    EXPECT_EQ(second->metrics.open_pl, std::nullopt);

    c.handle->disconnect();  // dropping the connection ends the subscription
    thread.join();
    EXPECT_EQ(rx.try_recv().error(), RecvError::Closed);
}

TEST(IbkrStreamer, ThreeThreadsFeedOneChannelUntilDisconnect) {
    FakeGateway fake(kScenario);
    auto c = connect_to(fake);
    auto stream = c.session.streamer->start();
    ASSERT_TRUE(stream);
    EXPECT_FALSE(c.session.streamer->start());  // once only
    ASSERT_TRUE(next_of<event::AccountMetrics>(stream->events));
    fake.control({{"cmd", "open_order"},
                  {"order",
                   {{"order_id", 31},
                    {"symbol", "IBM"},
                    {"action", "BUY"},
                    {"quantity", 1},
                    {"order_type", "MKT"},
                    {"tif", "DAY"},
                    {"account", "DU1234567"}}}});
    auto orders = next_of<event::Orders>(stream->events);
    ASSERT_TRUE(orders);
    EXPECT_EQ(orders->orders.at(0).instrument, "IBM");

    StderrCapture capture;
    c.handle->disconnect();
    std::optional<RecvError> end;
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (!end && std::chrono::steady_clock::now() < deadline) {
        if (auto got = stream->events.recv_timeout(500ms); !got && got.error() == RecvError::Closed)
            end = got.error();
    }
    stream->thread.join();
    EXPECT_EQ(end, RecvError::Closed);
    const std::string lines = capture.text();
    for (const char* exit_line : {"[ibkr] order stream thread exited\n", "[ibkr] P&L stream thread exited\n",
                                  "[ibkr] position polling thread exited\n"}) {
        EXPECT_NE(lines.find(exit_line), std::string::npos) << exit_line;
    }
}

}  // namespace
}  // namespace corvax::ibkr
