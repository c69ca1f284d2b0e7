// The client against the fake gateway over 127.0.0.1: every operation, the fault
// modes with their exact texts, and the end of streams when the socket ends.
#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <type_traits>
#include <vector>

#include "fake_gateway.hpp"
#include "tws/connection.hpp"
#include "tws/protocol.hpp"

namespace corvax::tws {
namespace {

using nlohmann::json;
using testing::FakeGateway;

// Shared scenario for the fake: two accounts, a first order id of 12, three summary rows, two
// positions, one open order, two symbol matches, contract details for AAPL only, and one PnL row
// whose null third value is expected to arrive unset. Tests copy it and add keys such as
// server_version or hostile.
const json kScenario = {
    {"accounts", {"DU1234567", "DU7654321"}},
    {"next_id", 12},
    {"summary",
     {{"DU1234567", "NetLiquidation", "100000.50", "USD"},
      {"DU1234567", "AccountType", "INDIVIDUAL", ""},
      {"DU7654321", "NetLiquidation", "5.0", "USD"}}},
    {"positions",
     {{{"account", "DU1234567"},
       {"con_id", 265598},
       {"symbol", "AAPL"},
       {"position", 100},
       {"avg_cost", 150.25}},
      {{"account", "DU1234567"},
       {"con_id", 4567},
       {"symbol", "XYZ"},
       {"position", -25.5},
       {"avg_cost", 12.5}}}},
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
       {"filled", 0},
       {"remaining", 10},
       {"perm_id", 77},
       {"client_id", 3}}}},
    {"symbols",
     {{{"con_id", 265598},
       {"symbol", "AAPL"},
       {"primary_exchange", "NASDAQ"},
       {"description", "APPLE INC"},
       {"derivative_sec_types", {"OPT", "WAR"}}},
      {{"con_id", 38708077},
       {"symbol", "APC"},
       {"primary_exchange", "IBIS"},
       {"currency", "EUR"},
       {"description", "APPLE INC"}}}},
    {"contracts",
     {{"AAPL",
       {{"con_id", 265598},
        {"min_tick", 0.01},
        {"long_name", "APPLE INC"},
        {"trading_hours", "20250415:0400-20250415:2000;20250416:0400-20250416:2000"}}}}},
    {"pnl", {{"DU1234567", {-125.5, 310.25, nullptr}}}},
};

// Limits are generous so a loaded machine does not fail the tests on timing. Tests that exercise a
// timeout shorten only the one limit they check.
ConnectOptions quick() {
    ConnectOptions options;
    options.connect_timeout = std::chrono::milliseconds(5000);
    options.handshake_timeout = std::chrono::milliseconds(5000);
    options.answer_timeout = std::chrono::milliseconds(10000);
    return options;
}

// Connects with client id 7 by default. On failure it records the error text as a non-fatal
// expectation and returns null, so callers must ASSERT the pointer before using it.
std::shared_ptr<Connection> connect_to(FakeGateway& fake, std::int32_t client_id = 7) {
    auto connection = Connection::connect(fake.address(), client_id, quick());
    EXPECT_TRUE(connection.has_value()) << (connection ? "" : connection.error().text());
    return connection ? *connection : nullptr;
}

// Requests already sent have been read by the fake once a later round trip completes.
void sync(Connection& connection) {
    // ASSERT inside a void helper returns only from the helper, not from the calling test, so the
    // test goes on after a failed sync.
    ASSERT_TRUE(connection.managed_accounts());
}

// Every item of a stream up to its end marker; an error on the way fails the test.
template <class Stream>
auto drain_to_end(Stream& stream) {
    using Item = typename std::remove_cvref_t<decltype(*stream.next())>::value_type;
    std::vector<Item> items;
    while (true) {
        auto item = stream.next();
        // gtest streams the message only when the expectation fails, so error() is never evaluated
        // on a successful item.
        EXPECT_TRUE(item) << item.error().text();
        // next gives an error, an empty optional for the end marker, or an item. Both the error
        // and the end stop the loop, so after an error the items read so far are returned.
        if (!item || !*item) return items;
        items.push_back(std::move(**item));
    }
}

// Returns the field lists of every message the fake recorded under the given id, in the order it
// received them. Index 0 of each list is the id itself, as the expected arrays show.
std::vector<json> recorded_with_id(FakeGateway& fake, const std::string& id) {
    std::vector<json> out;
    for (const auto& m : fake.recorded()) {
        if (m["id"] == id) out.push_back(m["fields"]);
    }
    return out;
}

TEST(TwsClient, ConnectNegotiatesAndStartsTheApi) {
    // Each accepted server version in turn. The fake reports the chosen version, and the
    // connection must expose it unchanged.
    for (const int version : {176, 177, 178}) {
        json scenario = kScenario;
        scenario["server_version"] = version;
        FakeGateway fake(scenario);
        auto connection = connect_to(fake);
        ASSERT_TRUE(connection);
        EXPECT_EQ(connection->server_version(), version);
        EXPECT_EQ(connection->connection_time(), "20250415 19:38:30 EST");
        EXPECT_EQ(connection->managed_accounts(), (std::vector<std::string>{"DU1234567", "DU7654321"}));
        // next_order_id starts from the 12 the fake announced and gives one more per call, so the
        // following call yields 13.
        EXPECT_EQ(connection->next_order_id(), 12);
        EXPECT_EQ(connection->next_order_id(), 13);
        // The handshake record carries the supported version range as a single field.
        EXPECT_EQ(recorded_with_id(fake, "handshake").at(0), json({"v176..178"}));
        // The third field of this record is the client id 7 that connect_to passed.
        EXPECT_EQ(recorded_with_id(fake, "71").at(0), json({"71", "2", "7", ""}));
        // failures lists deviations the fake noticed. Dumping it shows them only when the check
        // fails.
        EXPECT_TRUE(fake.failures().empty()) << fake.failures().dump();
    }
}

TEST(TwsClient, ConnectFailuresCarryTheTextsUsersAndHintsRelyOn) {
    struct Case {
        std::string mode;
        std::string expected;  // "{port}" is replaced by the fake's port
    };
    // Each mode makes the fake fail at a different step of connect. Every case must end in an Io
    // error whose text is compared exactly.
    const Case cases[] = {
        {"refuse", "connect to 127.0.0.1:{port} failed: Connection refused"},
        {"close_before_version",
         "handshake failed: failed to fill whole buffer (server closed the connection)"},
        {"reset_before_version", "handshake failed: connection reset by peer"},
        {"silent", "handshake timed out after 300 ms"},
        {"old_server", "unsupported server version 163 (need 176..178)"},
        {"reject_client_id",
         "TWS rejected the connection (client id 7): error 326: Unable to connect as the client id is "
         "already in "
         "use. Retry with a unique client id."},
        {"close_after_start", "connect failed: failed to fill whole buffer (server closed the connection)"},
    };
    for (const auto& c : cases) {
        FakeGateway fake(json{{"mode", c.mode}});
        // Only the silent peer waits for the limit; the others must show their own failure
        // however slow a loaded machine is, so they keep the long limit.
        ConnectOptions options = quick();
        if (c.mode == "silent") options.handshake_timeout = std::chrono::milliseconds(300);
        auto connection = Connection::connect(fake.address(), 7, options);
        ASSERT_FALSE(connection.has_value()) << c.mode;
        std::string expected = c.expected;
        if (auto at = expected.find("{port}"); at != std::string::npos) {
            // "{port}" is six characters long, so replace(at, 6, ...) swaps the whole placeholder
            // for the port the fake bound.
            expected.replace(at, 6, std::to_string(fake.port()));
        }
        EXPECT_EQ(connection.error().text(), expected) << c.mode;
        EXPECT_EQ(connection.error().kind(), Error::Kind::Io);
    }
    // A target with no ":port" part is refused with a parse text. No fake runs for this case.
    EXPECT_EQ(Connection::connect("nohost", 1).error().text(),
              "invalid address 'nohost' (expected host:port)");
}

TEST(TwsClient, AccountSummaryLinesUntilEndThenCancel) {
    FakeGateway fake(kScenario);
    auto connection = connect_to(fake);
    ASSERT_TRUE(connection);
    // The tag list includes a $LEDGER group. The fake answers with the three scenario rows, so the
    // test checks the count and the first row.
    auto stream = connection->request_account_summary("All", "NetLiquidation,AccountType,$LEDGER:ALL");
    ASSERT_TRUE(stream);
    const auto lines = drain_to_end(*stream);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0],
              (AccountSummaryLine{stream->req_id(), "DU1234567", "NetLiquidation", "100000.50", "USD"}));
    // Cancelling after the end marker still sends a cancel message. The sync below makes sure the
    // fake has recorded it before it is inspected.
    stream->cancel();
    sync(*connection);
    // Field 2 of the request is its request id, field 3 the group and field 4 the tags.
    const auto request = recorded_with_id(fake, "62").at(0);
    EXPECT_EQ(request[3], "All");
    EXPECT_EQ(request[4], "NetLiquidation,AccountType,$LEDGER:ALL");
    // The cancel repeats the request id from field 2 of the summary request, which ties the two
    // together.
    EXPECT_EQ(recorded_with_id(fake, "63").at(0), json({"63", "1", request[2]}));
    EXPECT_TRUE(fake.failures().empty()) << fake.failures().dump();
}

TEST(TwsClient, PositionsAreSerialisedRequestEndCancel) {
    FakeGateway fake(kScenario);
    auto connection = connect_to(fake);
    ASSERT_TRUE(connection);
    // Two rounds on one connection, each requesting, draining and cancelling. Both requests and
    // both cancels must reach the fake.
    for (int round = 0; round < 2; ++round) {
        auto stream = connection->request_positions();
        ASSERT_TRUE(stream);
        const auto lines = drain_to_end(*stream);
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[0].contract.symbol, "AAPL");
        // Quantities arrive as doubles: the scenario's 100 and -25.5.
        EXPECT_EQ(lines[0].position, 100.0);
        EXPECT_EQ(lines[1].position, -25.5);
        EXPECT_EQ(lines[1].avg_cost, 12.5);
        stream->cancel();
    }
    sync(*connection);
    EXPECT_EQ(recorded_with_id(fake, "61").size(), 2u);
    EXPECT_EQ(recorded_with_id(fake, "64").size(), 2u);
}

TEST(TwsClient, AllOpenOrdersSnapshotEndsAtItsMarker) {
    FakeGateway fake(kScenario);
    auto connection = connect_to(fake);
    ASSERT_TRUE(connection);
    auto stream = connection->request_all_open_orders();
    ASSERT_TRUE(stream);
    const auto items = drain_to_end(*stream);
    // The snapshot yields the open order and then its status in one variant stream, before the end
    // marker.
    ASSERT_EQ(items.size(), 2u);
    const auto& order = std::get<OpenOrder>(items[0]);
    EXPECT_EQ(order.order_id, 5);
    EXPECT_EQ(order.order.limit_price, 101.5);
    EXPECT_EQ(order.order.tif, "GTC");
    EXPECT_EQ(order.state.status, "PreSubmitted");
    EXPECT_EQ(std::get<OrderStatus>(items[1]).remaining, 10.0);
    // A finished snapshot frees the slot at once for the next one.
    EXPECT_TRUE(connection->request_all_open_orders());
}

// The next order event, passing over farm-status notices (TWS sends them whenever it likes).
OrderUpdate next_update(OrderUpdates& updates) {
    while (true) {
        // Each wait is bounded, so a missing event fails the test instead of hanging it.
        auto got = updates.next_for(std::chrono::milliseconds(10000));
        EXPECT_TRUE(got.has_value());
        // On timeout an empty ApiMessage is returned. The caller's std::get for another
        // alternative then throws, and gtest reports that as a failure of the test.
        if (!got) return OrderUpdate{ApiMessage{}};
        // Only codes that is_notice_code accepts are skipped. Any other ApiMessage, such as the
        // duplicate-id error, is returned to the caller.
        if (const auto* notice = std::get_if<ApiMessage>(&*got); notice && is_notice_code(notice->code))
            continue;
        return *got;
    }
}

TEST(TwsClient, PlacedOrdersReportThroughTheOrderUpdateSubscription) {
    FakeGateway fake(kScenario);
    auto connection = connect_to(fake);
    ASSERT_TRUE(connection);
    // The subscription is opened before the first place_order, and every order event below is read
    // from it.
    auto updates = connection->order_updates();
    ASSERT_TRUE(updates);

    const auto lmt_id = connection->next_order_id();
    ASSERT_TRUE(connection->place_order(
        lmt_id, stock_contract("AAPL"),
        OrderRequest{"BUY", 100, "LMT", 150.25, "GTC", "DU1234567", std::nullopt, false}));
    // A limit order produces an open-order event followed by a Submitted status.
    const auto open = std::get<OpenOrder>(next_update(*updates));
    EXPECT_EQ(open.order_id, lmt_id);
    EXPECT_EQ(open.order.limit_price, 150.25);
    EXPECT_EQ(open.order.account, "DU1234567");
    EXPECT_EQ(std::get<OrderStatus>(next_update(*updates)).status, "Submitted");

    // The fake also fills a market order. The expected sequence is open order, Submitted, an
    // execution with side SLD, a Filled status at 187.5, and a commission report, in exactly this
    // order.
    const auto mkt_id = connection->next_order_id();
    ASSERT_TRUE(connection->place_order(
        mkt_id, stock_contract("AAPL"),
        OrderRequest{"SELL", 10, "MKT", std::nullopt, "DAY", "DU1234567", std::nullopt, false}));
    EXPECT_EQ(std::get<OpenOrder>(next_update(*updates)).order.order_type, "MKT");
    EXPECT_EQ(std::get<OrderStatus>(next_update(*updates)).status, "Submitted");
    const auto fill = std::get<Execution>(next_update(*updates));
    EXPECT_EQ(fill.order_id, mkt_id);
    EXPECT_EQ(fill.side, "SLD");
    const auto filled = std::get<OrderStatus>(next_update(*updates));
    EXPECT_EQ(filled.status, "Filled");
    EXPECT_EQ(filled.avg_fill_price, 187.5);
    EXPECT_EQ(std::get<CommissionReport>(next_update(*updates)).commission, 1.0);

    // Reusing an id is refused by TWS with an error carrying the order id.
    ASSERT_TRUE(
        connection->place_order(lmt_id, stock_contract("AAPL"),
                                OrderRequest{"BUY", 1, "MKT", std::nullopt, "DAY", "", std::nullopt, false}));
    // The refusal carries the reused id, code 103 and an empty advanced-reject text.
    EXPECT_EQ(std::get<ApiMessage>(next_update(*updates)),
              (ApiMessage{lmt_id, 103, "Duplicate order id", ""}));

    // Three place messages were recorded. Field 19 holds the limit price: "150.25" for the limit
    // order and empty for the market order.
    const auto placed = recorded_with_id(fake, "3");
    ASSERT_EQ(placed.size(), 3u);
    EXPECT_EQ(placed[0][19], "150.25");
    EXPECT_EQ(placed[1][19], "");
    EXPECT_TRUE(fake.failures().empty()) << fake.failures().dump();
}

TEST(TwsClient, CancelOrderAnswersAndUnknownOrders) {
    FakeGateway fake(kScenario);
    auto connection = connect_to(fake);
    ASSERT_TRUE(connection);
    // cancel_order returns its own stream. For order 5 the fake answers PendingCancel, then
    // Cancelled, then a 202 message.
    auto cancel = connection->cancel_order(5);
    ASSERT_TRUE(cancel);
    EXPECT_EQ(std::get<OrderStatus>(*cancel->next()).status, "PendingCancel");
    EXPECT_EQ(std::get<OrderStatus>(*cancel->next()).status, "Cancelled");
    EXPECT_EQ(std::get<ApiMessage>(*cancel->next()).code, 202);

    // For an unknown id, the first answer is an error whose text quotes the TWS code, the id and
    // the message.
    auto unknown = connection->cancel_order(4242);
    ASSERT_TRUE(unknown);
    auto answer = unknown->next();
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().text(),
              "TWS error 10147 (id 4242): OrderId 4242 that needs to be cancelled is not found.");
    // Only the first cancel is checked: its id, a 1, the order id 5 and an empty trailing field.
    EXPECT_EQ(recorded_with_id(fake, "4").at(0), json({"4", "1", "5", ""}));
}

TEST(TwsClient, MatchingSymbolsAndContractDetails) {
    FakeGateway fake(kScenario);
    auto connection = connect_to(fake);
    ASSERT_TRUE(connection);
    auto samples = connection->matching_symbols("apple");
    ASSERT_TRUE(samples) << samples.error().text();
    ASSERT_EQ(samples->size(), 2u);
    EXPECT_EQ((*samples)[0].contract.con_id, 265598);
    EXPECT_EQ((*samples)[0].contract.description, "APPLE INC");
    EXPECT_EQ((*samples)[0].derivative_sec_types, (std::vector<std::string>{"OPT", "WAR"}));
    EXPECT_EQ((*samples)[1].contract.primary_exchange, "IBIS");
    // A search without matches returns an empty list, not an error.
    EXPECT_TRUE(connection->matching_symbols("ZZZ")->empty());

    auto details = connection->contract_details(stock_contract("AAPL"));
    ASSERT_TRUE(details) << details.error().text();
    ASSERT_EQ(details->size(), 1u);
    EXPECT_EQ((*details)[0].contract.con_id, 265598);
    EXPECT_EQ((*details)[0].min_tick, 0.01);
    EXPECT_EQ((*details)[0].long_name, "APPLE INC");
    // The trading hours string holds two ranges separated by ';', which gives two entries.
    EXPECT_EQ((*details)[0].trading_hours_entries().size(), 2u);

    auto missing = connection->contract_details(stock_contract("NOPE"));
    ASSERT_FALSE(missing);
    // The error text quotes the request id, so it is read from field 2 of the last recorded
    // lookup.
    const auto request = recorded_with_id(fake, "9").back();
    EXPECT_EQ(missing.error().text(), "TWS error 200 (id " + request[2].get<std::string>() +
                                          "): No security definition has been found for the request");
    EXPECT_TRUE(fake.failures().empty()) << fake.failures().dump();
}

TEST(TwsClient, PnlSubscriptionStreamsUntilCancelledOrClosed) {
    FakeGateway fake(kScenario);
    auto connection = connect_to(fake);
    ASSERT_TRUE(connection);
    auto pnl = connection->request_pnl("DU1234567", "");
    ASSERT_TRUE(pnl);
    auto first = pnl->next();
    ASSERT_TRUE(first) << first.error().text();
    // The scenario's null third value arrives as nullopt.
    EXPECT_EQ(*first, (Pnl{pnl->req_id(), -125.5, 310.25, std::nullopt}));
    // control makes the fake push a fresh row to the live subscription, this time with the second
    // value null.
    fake.control({{"cmd", "pnl"}, {"values", {1.5, nullptr, 2.0}}});
    EXPECT_EQ(*pnl->next(), (Pnl{pnl->req_id(), 1.5, std::nullopt, 2.0}));
    ASSERT_TRUE(connection->cancel_pnl(pnl->req_id()));
    // After cancel_pnl, next returns an error instead of waiting for more rows.
    EXPECT_FALSE(pnl->next());
    sync(*connection);
    // The cancel message carries only the request id.
    EXPECT_EQ(recorded_with_id(fake, "93").at(0), json({"93", std::to_string(pnl->req_id())}));

    // An unknown account still yields a stream. Its first next is the TWS error 321 text with the
    // request id.
    auto unknown = connection->request_pnl("U999", "");
    ASSERT_TRUE(unknown);
    auto failed = unknown->next();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().text(), "TWS error 321 (id " + std::to_string(unknown->req_id()) +
                                         "): Error validating request: unknown account U999");
}

TEST(TwsClient, ReleasingTheLastReferenceEndsEveryStream) {
    FakeGateway fake(kScenario);
    auto connection = connect_to(fake);
    ASSERT_TRUE(connection);
    auto pnl = connection->request_pnl("DU1234567", "");
    auto updates = connection->order_updates();
    ASSERT_TRUE(pnl && updates);
    ASSERT_TRUE(pnl->next());
    std::optional<Result<Pnl>> blocked;
    std::thread reader([&] { blocked = pnl->next(); });  // blocks: no further PnL comes
    // Dropping the test's shared_ptr, the last reference, closes the connection. That close must
    // wake the blocked reader with the client-side reason.
    connection.reset();
    reader.join();
    // blocked is read only after join, so the read is ordered after the reader thread's write.
    ASSERT_TRUE(blocked && !*blocked);
    EXPECT_EQ(blocked->error().text(), "TWS connection closed: connection closed by the client");
    // try_next keeps yielding the items queued before the close. Once they run out it reports
    // RecvError::Closed.
    while (updates->try_next()) {
        // notices queued before the close are still delivered
    }
    EXPECT_EQ(updates->try_next().error(), RecvError::Closed);
}

TEST(TwsClient, ServerCloseResetOrOversizedFrameEndsStreamsWithItsReason) {
    const std::pair<json, std::string> cases[] = {
        {{{"cmd", "close"}},
         "TWS connection closed: failed to fill whole buffer (server closed the connection)"},
        {{{"cmd", "reset"}}, "TWS connection closed: connection reset by peer"},
        {{{"cmd", "raw"}, {"hex", "01000000"}},  // 16 MiB announced
         "TWS connection closed: protocol error: frame length 16777216 exceeds the limit of 16777215 bytes"},
    };
    for (const auto& [command, reason] : cases) {
        FakeGateway fake(kScenario);
        auto connection = connect_to(fake);
        ASSERT_TRUE(connection);
        auto pnl = connection->request_pnl("DU1234567", "");
        ASSERT_TRUE(pnl && pnl->next());
        // The command makes the fake end the socket in its own way, after the PnL stream has
        // already received its first row.
        fake.control(command);
        auto ended = pnl->next();
        ASSERT_FALSE(ended) << command;
        EXPECT_EQ(ended.error().text(), reason);
        // A closed connection keeps its reason: a new request fails at once with the same text the
        // stream got.
        EXPECT_TRUE(connection->is_closed());
        EXPECT_EQ(connection->request_positions().error().text(), reason);
    }
}

TEST(TwsClient, BadMessagesAreDroppedAndTheStreamStaysInSync) {
    FakeGateway fake(kScenario);
    auto connection = connect_to(fake);
    ASSERT_TRUE(connection);
    auto updates = connection->order_updates();
    ASSERT_TRUE(updates);
    // The unknown id 999 is not counted as a decode failure. Only the two broken statuses below
    // make up the expected count of 2.
    fake.control({{"cmd", "push"}, {"fields", {"999", "unknown", "message"}}});
    // This status has too few fields and fails to decode.
    fake.control({{"cmd", "push"}, {"fields", {"3", "12", "Submitted"}}});  // orderStatus cut short
    // A remaining quantity that is not a number: dropped, never shown as fully filled.
    fake.control(
        {{"cmd", "push"}, {"fields", {"3", "12", "Submitted", "0", "x", "0", "9", "0", "0", "7", "", "0"}}});
    fake.control(
        {{"cmd", "push"}, {"fields", {"3", "12", "Filled", "1", "0", "2.5", "9", "0", "2.5", "7", "", "0"}}});
    // The two bad statuses are dropped, so the first update that reaches the subscription is the
    // Filled one.
    const auto status = std::get<OrderStatus>(next_update(*updates));
    EXPECT_EQ(status.status, "Filled");
    EXPECT_EQ(connection->decode_failures(), 2u);
}

// An answer that never ends fails its request: a drip at its one deadline (not a limit per
// message), a flood at its message cap, and an answer that lost a message at its end.
TEST(TwsClient, AnAnswerHasOneDeadlineAMessageCapAndNoLostMessage) {
    // A position message whose field 14 is "1,000", which the decoder refuses. With this line, the
    // answer ends with one unreadable message.
    const auto bad_line = json::array(
        {"61", "3", "DU1234567", "1", "X", "STK", "", "0", "", "", "N", "USD", "X", "X", "1,000", "1.5"});
    struct Case {
        json plan;
        std::string error;
    };
    // The drip case spaces messages 0.2 s apart, so no single gap trips a limit, but the whole
    // answer outlasts 1500 ms. The flood case sends far more than the cap of 50 messages. The
    // fields case sends the bad line and then the end marker.
    const Case cases[] = {
        {json{{"do", "drip"}, {"every_s", 0.2}}, "no complete answer from TWS within 1500 ms"},
        {json{{"do", "flood"}, {"per_second", 10000}}, "the answer from TWS exceeded 50 messages"},
        {json{{"do", "fields"}, {"messages", json::array({bad_line})}, {"end", true}},
         "1 message from TWS could not be read"},
    };
    for (const auto& c : cases) {
        json scenario = kScenario;
        // hostile replaces the fake's answer to message id 61 with the case's plan.
        scenario["hostile"] = json{{"61", c.plan}};
        FakeGateway fake(scenario);
        ConnectOptions options = quick();
        // These are the tightened limits that the expected texts quote.
        options.answer_timeout = std::chrono::milliseconds(1500);
        options.max_answer_messages = 50;
        auto connection = Connection::connect(fake.address(), 7, options);
        ASSERT_TRUE(connection) << connection.error().text();
        auto stream = (*connection)->request_positions();
        ASSERT_TRUE(stream);
        const auto start = std::chrono::steady_clock::now();
        Result<std::optional<PositionLine>> line;
        do {
            line = stream->next();
        } while (line && *line);
        ASSERT_FALSE(line) << c.plan;
        EXPECT_EQ(line.error().text(), c.error);
        // Every case must fail well within 4 s, so none may wait per message beyond the single
        // 1500 ms deadline.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(4000)) << c.plan;
    }
}

TEST(TwsClient, ConcurrentOrdersGetDistinctIdsWhileUpdatesAreDrained) {
    FakeGateway fake(kScenario);
    auto connection = connect_to(fake);
    ASSERT_TRUE(connection);
    auto updates = connection->order_updates();
    ASSERT_TRUE(updates);
    std::atomic<bool> stop{false};
    std::vector<OrderUpdate> drained;
    // Only this thread appends to drained until it is joined. After the join, the main thread
    // appends the rest.
    std::thread drainer([&] {
        while (!stop.load()) {
            if (auto update = updates->try_next())
                drained.push_back(std::move(*update));
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    std::vector<std::int32_t> ids[2];
    // Two placers submit 20 orders each at the same time. submit_order picks each id, so all 40
    // ids must differ and none may be refused as a duplicate.
    auto placer = [&](int which) {
        for (int i = 0; i < 20; ++i) {
            auto id = connection->submit_order(
                stock_contract("AAPL"),
                OrderRequest{"BUY", 1, "LMT", 1.0, "DAY", "DU1234567", std::nullopt, false});
            ASSERT_TRUE(id);
            ids[which].push_back(*id);
        }
    };
    std::thread a(placer, 0);
    std::thread b(placer, 1);
    // A request of its own while the subscription is being drained.
    auto details = connection->contract_details(stock_contract("AAPL"));
    a.join();
    b.join();
    EXPECT_TRUE(details && details->size() == 1u);
    // The sync makes sure every placement has been recorded by the fake before the drainer stops.
    sync(*connection);
    stop = true;
    drainer.join();
    while (auto update = updates->try_next())
        drained.push_back(std::move(*update));  // answers queued before the sync

    std::set<std::int32_t> all(ids[0].begin(), ids[0].end());
    all.insert(ids[1].begin(), ids[1].end());
    EXPECT_EQ(all.size(), 40u);
    const auto placed = recorded_with_id(fake, "3");
    EXPECT_EQ(placed.size(), 40u);
    std::size_t statuses = 0;
    for (const auto& update : drained) {
        if (const auto* error = std::get_if<ApiMessage>(&update)) {
            EXPECT_NE(error->code, 103);  // no reused id
        }
        if (std::holds_alternative<OrderStatus>(update)) ++statuses;
    }
    // Exactly one OrderStatus per placed order must have arrived.
    EXPECT_EQ(statuses, 40u);
    EXPECT_TRUE(fake.failures().empty()) << fake.failures().dump();
}

}  // namespace
}  // namespace corvax::tws
