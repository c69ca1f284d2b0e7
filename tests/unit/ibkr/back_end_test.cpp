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
#include "corvax/ibkr/connect.hpp"
#include "ibkr/account_data.hpp"
#include "ibkr/orders.hpp"
#include "ibkr/streamer.hpp"

namespace corvax::ibkr {
namespace {

using nlohmann::json;
using tws::testing::FakeGateway;
using namespace std::chrono_literals;

// The fixture gateway's data. next_id 12 makes the first placed order number 12. Two RealizedPnL
// lines test that the last one wins. The open order's two statuses test which record prevails. The
// P&L triple for DU1234567 has a null third value.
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

// Short limits keep failing tests quick. The 1500 ms answer limit appears in the snapshot failure
// texts and sets the polling test's timing.
ConnectOptions quick(std::optional<std::int32_t> client_id_offset = std::nullopt) {
    ConnectOptions options;
    options.client_id_offset = client_id_offset;
    options.connect_timeout = 5000ms;
    options.handshake_timeout = 5000ms;
    options.answer_timeout = 1500ms;
    return options;
}

// The base client id is 7. The connect tests add offsets to it.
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

// Throws so a failed connect stops the test with the error text. dynamic_pointer_cast gives a null
// handle if the session's handle is not an IbkrHandle.
Connected connect_to(FakeGateway& fake, std::optional<std::string> account = std::nullopt,
                     std::optional<std::int32_t> client_id_offset = std::nullopt) {
    auto session = connect(config_for(fake, std::move(account)), quick(client_id_offset));
    if (!session) throw std::runtime_error(session.error().display());
    auto handle = std::dynamic_pointer_cast<IbkrHandle>(session->handle);
    return Connected{std::move(*session), std::move(handle)};
}

// Returns the fields of each recorded message with the given id. The tests use "71" for the
// connects' start messages, "3" for order placement and "4" for cancels.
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
    // Flushing first keeps earlier buffered output out of the file. The temporary file is unlinked
    // right after mkstemp, so only the open descriptor keeps it. dup2 redirects descriptor 2
    // itself, so writes from any thread are captured.
    StderrCapture() {
        std::fflush(stderr);
        saved_ = ::dup(STDERR_FILENO);
        char path[] = "/tmp/ibkr-stderr-XXXXXX";
        file_ = ::mkstemp(path);
        ::unlink(path);
        ::dup2(file_, STDERR_FILENO);
    }
    ~StderrCapture() { restore(); }
    // Restores stderr before reading, so later output goes back to the terminal. Each call rereads
    // from offset 0, so calling text() twice, as the snapshot test does, returns the same capture.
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
    // Can be called more than once: after the first restore, saved_ is -1 and the call returns at
    // once.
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
    auto first = connect_to(fake, std::nullopt, 100);
    auto second = connect_to(fake, "DU7654321");  // the process's own count of connects
    auto third = connect_to(fake);
    const auto starts = recorded_with_id(fake, "71");
    ASSERT_EQ(starts.size(), 3u);
    // An offset of 100 makes the first connect use client id 7 + 100 = 107.
    EXPECT_EQ(starts[0][2], "107");
    // The second and third connects take consecutive ids from the process's own count.
    EXPECT_EQ(std::stoi(starts[2][2].get<std::string>()), std::stoi(starts[1][2].get<std::string>()) + 1);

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

    // Naming DU7654321 selects it as the current account, so only its TSLA position is loaded.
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
    // INT32_MAX plus the offset of 1 would overflow, so the connect fails with a config error
    // rather than a connection error.
    auto session = connect(config, quick(1));  // as after an earlier connect of this process
    ASSERT_FALSE(session);
    EXPECT_EQ(session.error().display(),
              "config error: client_id 2147483647 is too large for another connect in this process");
}

// A snapshot that failed, never ended or lost a message is recorded as not loaded (with the
// "[ibkr] failed to fetch" line), never kept as a partial or empty picture; the others load.
TEST(IbkrConnect, FailedSnapshotsAreRecordedAsNotLoaded) {
    // A position row with "NaN" in a numeric field. The back end cannot read it, which gives the
    // fourth case's reason.
    const auto bad_line = json::array(
        {"61", "3", "DU1234567", "1", "X", "STK", "", "0", "", "", "N", "USD", "X", "X", "NaN", "1.5"});
    struct Case {
        json changes;
        std::string part, reason;
    };
    // Makes the fake misbehave on message type "61", which the cases below tie to the positions
    // snapshot.
    const auto hostile = [](json plan) { return json{{"hostile", json{{"61", plan}}}}; };
    // Message type "16" never sends its end marker, so the open orders snapshot times out.
    json no_end_orders = {{"hostile", {{"16", {{"do", "no_end"}}}}}};
    const Case cases[] = {
        {json{{"fail_summary", true}}, "account summary",
         "TWS error 321 (id 1000000000): Error validating request: account summary refused"},
        {hostile(json{{"do", "no_end"}}), "positions", "no complete answer from TWS within 1500 ms"},
        {no_end_orders, "open orders", "no complete answer from TWS within 1500 ms"},
        {hostile(json{{"do", "fields"}, {"messages", json::array({bad_line})}, {"end", true}}), "positions",
         "1 message from TWS could not be read"},
    };
    for (const auto& c : cases) {
        json scenario = kScenario;
        // update() replaces matching top-level keys of the scenario, so each case changes one
        // thing.
        scenario.update(c.changes);
        FakeGateway fake(scenario);
        StderrCapture err;
        auto connected = connect_to(fake);
        const AppState& state = connected.session.state;
        // Exactly one entry is expected: the failing part with its reason.
        EXPECT_EQ(state.load_failures, (std::map<std::string, std::string, std::less<>>{{c.part, c.reason}}));
        // Only the failed part is missing from the state; the other snapshots still load.
        EXPECT_EQ(state.metrics.has_value(), c.part != "account summary");
        EXPECT_EQ(state.positions.empty(), c.part == "positions");
        EXPECT_EQ(state.orders.empty(), c.part == "open orders");
        // The log names the summary "the account summary" and uses the part name as given
        // otherwise.
        EXPECT_NE(err.text().find("[ibkr] failed to fetch " +
                                  std::string(c.part == "account summary" ? "the account summary" : c.part) +
                                  ": " + c.reason + "\n"),
                  std::string::npos)
            << err.text();
    }
}

TEST(IbkrOrderEntry, InputsAreCheckedBeforeTwsIsContacted) {
    FakeGateway fake(kScenario);
    auto c = connect_to(fake);
    struct Case {
        const char* side;
        const char* type;
        double quantity;
        std::optional<double> price;
        const char* error;
    };
    constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
    constexpr double kInf = std::numeric_limits<double>::infinity();
    // Side and type are case-sensitive: "Buy" and "market" are refused. Quantity and limit price
    // must be finite and above zero, and the errors print the bad value as "nan", "inf", "-inf" or
    // "0".
    const Case refused[] = {
        {"Buy", "MARKET", 1, std::nullopt,
         "config error: Unsupported order side: Buy (expected BUY or SELL)"},
        {"", "MARKET", 1, std::nullopt, "config error: Unsupported order side:  (expected BUY or SELL)"},
        {"BUY", "LIMIT", 1, std::nullopt, "config error: Limit price required for LIMIT orders"},
        {"SELL", "STOP", 1, 10.0, "config error: Unsupported order type: STOP"},
        {"SELL", "market", 1, std::nullopt, "config error: Unsupported order type: market"},
        {"BUY", "MARKET", kNaN, std::nullopt,
         "config error: Order quantity must be a finite number above zero: nan"},
        {"BUY", "MARKET", kInf, std::nullopt,
         "config error: Order quantity must be a finite number above zero: inf"},
        {"BUY", "MARKET", 0, std::nullopt,
         "config error: Order quantity must be a finite number above zero: 0"},
        {"SELL", "LIMIT", -5, 10.0, "config error: Order quantity must be a finite number above zero: -5"},
        {"BUY", "LIMIT", 1, kNaN, "config error: Order limit price must be a finite number above zero: nan"},
        {"BUY", "LIMIT", 1, -kInf,
         "config error: Order limit price must be a finite number above zero: -inf"},
        {"BUY", "LIMIT", 1, 0.0, "config error: Order limit price must be a finite number above zero: 0"},
    };
    for (const auto& r : refused) {
        auto placed =
            c.handle->place_order("AAPL", r.side, r.quantity, r.type, r.price, std::nullopt, "DAY", {}, {});
        ASSERT_FALSE(placed) << r.side << " " << r.type;
        EXPECT_EQ(placed.error().display(), r.error);
    }
    // Closing by position id is refused with a pointer to close_symbol_position.
    EXPECT_EQ(c.handle->close_position("P1", "AAPL").error().display(),
              "config error: Use close_symbol_position for AAPL instead");
    // "12a" is not a valid order id, but "+5" below is accepted as 5. The first argument is not
    // used for the cancel.
    EXPECT_EQ(c.handle->cancel_order("", "12a").error().display(), "config error: Invalid order ID: 12a");
    // None of the refused calls reached the gateway: no place (3) or cancel (4) message was
    // recorded.
    EXPECT_TRUE(recorded_with_id(fake, "3").empty());
    EXPECT_TRUE(recorded_with_id(fake, "4").empty());

    // Gets id 12 from the scenario's next_id. LIMIT is sent as "LMT" with the price "101.5".
    EXPECT_EQ(c.handle->place_order("AAPL", "BUY", 10, "LIMIT", 101.5, 99.0, "GTC", "OPEN", "265598"),
              "Order 12 submitted");
    ASSERT_TRUE(c.handle->switch_account("DU0000001"));  // unknown to TWS: used as given
    // The lower-case "gtc" ends up as "DAY" in the recorded fields, and the order goes to the
    // account switched to above.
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
    // The contract: a US stock routed through SMART (security type, exchange, currency).
    for (const auto& f : orders) EXPECT_EQ((json{f[4], f[9], f[11]}), json({"STK", "SMART", "USD"}));
    // The cancel message carries the order id 5 in field 2.
    EXPECT_EQ(recorded_with_id(fake, "4").at(0)[2], "5");
    EXPECT_TRUE(fake.failures().empty()) << fake.failures().dump();
}

TEST(IbkrContracts, SearchAndDetails) {
    FakeGateway fake(kScenario);
    auto c = connect_to(fake);
    auto found = c.handle->search_symbol("AAPL");
    ASSERT_TRUE(found) << found.error().display();
    ASSERT_EQ(found->size(), 1u);
    // The con_id becomes a string id, and the security type is shown as "Stock".
    EXPECT_EQ(found->front(),
              (SymbolSuggest{"265598", "AAPL", "APPLE INC", "Stock", "NASDAQ", std::nullopt}));
    // An unknown symbol gives an empty list, not an error.
    EXPECT_EQ(c.handle->search_symbol("QQQQ")->size(), 0u);

    auto info = c.handle->get_instrument_info("AAPL");
    ASSERT_TRUE(info) << info.error().display();
    EXPECT_EQ(info->price_increment, 0.01);
    EXPECT_EQ(info->description, "APPLE INC");
    auto unknown = c.handle->get_instrument_info("ZZZZ");
    ASSERT_FALSE(unknown);
    // The gateway's error 200 for an unknown contract is wrapped in a config error.
    EXPECT_TRUE(
        unknown.error().display().starts_with("config error: Contract details failed: TWS error 200 (id "))
        << unknown.error().display();
}

TEST(IbkrHandle, DisconnectIsFinalAndSaysSo) {
    FakeGateway fake(kScenario);
    auto c = connect_to(fake);
    StderrCapture capture;
    // A second disconnect sets the flag again and logs that the client is already gone, as the
    // expected text shows.
    c.handle->disconnect();
    c.handle->disconnect();
    EXPECT_EQ(capture.text(),
              "[ibkr] disconnect: setting shutdown flag\n"
              "[ibkr] disconnect: client dropped, subscriptions will unblock\n"
              "[ibkr] disconnect: setting shutdown flag\n"
              "[ibkr] disconnect: client already gone\n");
    EXPECT_TRUE(c.handle->shutdown()->load());
    // After disconnect, every listed operation returns this same error.
    const Error gone = Error::config("IBKR client disconnected");
    EXPECT_EQ(c.handle->client().error(), gone);
    EXPECT_EQ(c.handle->get_instrument_info("AAPL").error(), gone);
    EXPECT_EQ(c.handle->search_symbol("AAPL").error(), gone);
    EXPECT_EQ(c.handle->get_positions().error(), gone);
    EXPECT_EQ(c.handle->get_orders().error(), gone);
    EXPECT_EQ(c.handle->cancel_order("", "5").error(), gone);
    EXPECT_EQ(c.handle->place_order("AAPL", "BUY", 1, "MARKET", {}, {}, "DAY", {}, {}).error(), gone);
    EXPECT_EQ(c.handle->request_order_history(0, 1).error(), gone);
}

// What this back end does not offer fails the same way, connected or not, and sends nothing.
TEST(IbkrHandle, OperationsItDoesNotOfferAreUnsupported) {
    FakeGateway fake(kScenario);
    auto c = connect_to(fake);
    // A baseline count of recorded messages. It must be unchanged after the unsupported calls.
    const std::size_t sent = fake.recorded().size();
    const Error locates = Error::unsupported("ibkr", "short locates");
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

    // After the switch, updates for order 30 are reported under the new account, with the fill
    // values from the status message.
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

    // Setting the shutdown flag directly, without a disconnect, ends the thread. The channel then
    // reads as closed.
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
    // The lambda is mutable so the moved-in sender can be moved again into poll_positions. The
    // handle is captured by reference.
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
    // Skips positions events that still carry the old account until one for the new account
    // arrives.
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

    // Disconnecting ends the polling loop, so the join returns.
    c.handle->disconnect();
    thread.join();
}

TEST(IbkrPolling, DisconnectStopsTheLoopWithinAboutASecond) {
    FakeGateway fake(kScenario);
    auto c = connect_to(fake);
    auto [tx, rx] = make_channel<BrokerEvent>();
    std::thread thread([&, tx = std::move(tx)]() mutable { poll_positions(c.handle, std::move(tx)); });
    // Gives the polling thread time to start before the disconnect.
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
    // Subscribes to P&L for DU1234567 only. The stream keeps that account for its events even
    // after a switch.
    auto pnl = (*c.handle->client())->request_pnl("DU1234567", "");
    ASSERT_TRUE(pnl);
    auto [tx, rx] = make_channel<BrokerEvent>();
    std::thread thread(stream_pnl, std::move(*pnl), c.handle, std::move(tx));

    auto first = next_of<event::AccountMetrics>(rx);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->account_id, "DU1234567");
    // From the scenario triple, -125.5 becomes day_net_pl and 310.25 becomes open_pl. The null
    // third value reads as 0.0 realized here.
    EXPECT_EQ(first->metrics.day_closed_pl, 0.0);  // the update has no realized value
    EXPECT_EQ(first->metrics.open_pl, 310.25);
    EXPECT_EQ(first->metrics.day_net_pl, -125.5);
    EXPECT_EQ(first->metrics.net_liquidation, 100000.5);  // from a fresh summary

    ASSERT_TRUE(c.handle->switch_account("DU7654321"));
    // Pushes a new triple. Here the null middle value gives an empty open_pl, and 3.0 becomes
    // day_closed_pl.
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
    // A second start fails, and the first metrics event shows the threads are running.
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
    // Polls for up to 5 s in 500 ms steps. Events still arriving are dropped, and only Closed ends
    // the wait.
    while (!end && std::chrono::steady_clock::now() < deadline) {
        if (auto got = stream->events.recv_timeout(500ms); !got && got.error() == RecvError::Closed)
            end = got.error();
    }
    stream->thread.join();
    EXPECT_EQ(end, RecvError::Closed);
    const std::string lines = capture.text();
    // The log must show the exit line of each of these four threads.
    for (const char* exit_line :
         {"[ibkr] order stream thread exited\n", "[ibkr] P&L stream thread exited\n",
          "[ibkr] position polling thread exited\n", "[ibkr] market data thread exited\n"}) {
        EXPECT_NE(lines.find(exit_line), std::string::npos) << exit_line;
    }
}

TEST(IbkrStreamer, ChannelClosesWhenTwsEndsTheConnection) {
    FakeGateway fake(kScenario);
    auto c = connect_to(fake);
    auto stream = c.session.streamer->start();
    ASSERT_TRUE(stream);
    ASSERT_TRUE(next_of<event::AccountMetrics>(stream->events));
    // The gateway drops the connection without a disconnect call, and the channel must still
    // close.
    fake.control({{"cmd", "close"}});
    std::optional<RecvError> end;
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (!end && std::chrono::steady_clock::now() < deadline) {
        if (auto got = stream->events.recv_timeout(500ms); !got && got.error() == RecvError::Closed)
            end = got.error();
    }
    EXPECT_EQ(end, RecvError::Closed);
    stream->thread.join();
}

}  // namespace
}  // namespace corvax::ibkr
