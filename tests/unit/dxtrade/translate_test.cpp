// Event translation: which broker events each typed message gives, and apply_message.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dxtrade/stream/translate.hpp"
#include "support.hpp"

namespace corvax::dxtrade {
namespace {

using testing::decode;

// Builds a synthetic envelope through the shared decode helper and converts the typed message into
// its broker events. The account is pasted into the JSON as raw text, so callers pass R"("A1")"
// for a string, "77" for a number, or leave the default null.
std::vector<BrokerEvent> events_of(std::string_view type, std::string_view body,
                                   std::string_view account = "null") {
    return decode(type, body, account).into_broker_events();
}

// The variant index of each event, in order: the shape of a translation.
std::vector<std::size_t> kinds(const std::vector<BrokerEvent>& events) {
    std::vector<std::size_t> out;
    // Only each event's alternative index is kept, so a test can compare how many events came out
    // and of which kinds without building any payloads.
    for (const auto& e : events) out.push_back(e.index());
    return out;
}

// These must equal the positions of the alternatives inside BrokerEvent, because kinds() reports
// e.index(). If the variant's order changes, these constants must move with it.
constexpr std::size_t kAccounts = 0, kSwitched = 1, kMetrics = 2, kOrders = 3, kPositions = 4,
                      kInstruments = 5, kPrice = 6, kDestinations = 7, kLocate = 8, kRejection = 9,
                      kDepth = 10, kTimeAndSale = 11, kRoutes = 12, kSettings = 13;

// QUOTE gives one PriceUpdate per array entry and none for an empty array, and a QUOTE whose bid
// is a string yields no events at all. SUMMARY gives nothing. LADDER keeps only the entry whose
// modelFilter is exactly ORDER, so lower-case "order" gives nothing. A TIME_AND_SALE block without
// a list adds no event.
TEST(EventTranslation, ShapeTable) {
    struct Case {
        const char* type;
        const char* body;
        std::vector<std::size_t> expected;
    };
    const std::vector<Case> cases = {
        {"ACCOUNTS", R"({"availableAccounts":[{"id":1}]})", {kAccounts}},
        {"ACCOUNT_SWITCHED", R"({"accountId":"A"})", {kSwitched}},
        {"ACCOUNT_METRICS", R"({"allMetrics":{}})", {kMetrics}},
        {"ORDERS", "[]", {kOrders}},
        {"POSITIONS", "[]", {kPositions}},
        {"INSTRUMENTS", "[]", {kInstruments}},
        {"QUOTE", R"([{"symbol":"A"},{"symbol":"B"}])", {kPrice, kPrice}},
        {"QUOTE", "[]", {}},
        {"TRADE", R"([{"symbol":"A"}])", {kPrice}},
        {"SUMMARY", R"([{"symbol":"A","dayHigh":1}])", {}},
        {"SHORT_LOCATE_DESTINATIONS", "{}", {kDestinations}},
        {"SHORT_LOCATE_QUOTE", R"({"id":"1"})", {kLocate}},
        {"SHORT_LOCATE_ORDER", R"([{"orderId":1},{"orderId":2}])", {kLocate, kLocate}},
        {"CMEG_DEFAULT_BROKERAGE_ROUTING", R"({"defaultRoutes":{}})", {kRoutes}},
        {"USER_SETTINGS", R"({"settings":{}})", {kSettings}},
        {"LADDER",
         R"([{"orderBookSymbol":{"symbol":"A","modelFilter":"COMPOSITE_REGIONAL"}},{"orderBookSymbol":{"symbol":"A","modelFilter":"ORDER"}}])",
         {kDepth}},
        {"LADDER", R"([{"orderBookSymbol":{"symbol":"A","modelFilter":"order"}}])", {}},
        {"TIME_AND_SALE",
         R"([{"symbol":"A","list":[{"time":1,"price":1,"size":1}]},{"symbol":"B"}])",
         {kTimeAndSale}},
        {"HEARTBEAT", "{}", {}},
        {"QUOTE", R"([{"symbol":"A","bid":"x"}])", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(kinds(events_of(c.type, c.body)), c.expected) << c.type << " " << c.body;
}

TEST(EventTranslation, AccountsAreNormalized) {
    auto events = events_of(
        "ACCOUNTS",
        R"({"currentAccount":{"id":123},"availableAccounts":[{"id":123},{"id":"D-9","accountCode":"C9","paperMoney":true,)"
        R"("cashType":"MARGIN","tradeAssetTypes":["STOCK","OPTION"],"currency":"USD"},{"id":null}]})");
    ASSERT_EQ(events.size(), 1u);
    const auto& accounts = std::get<event::Accounts>(events[0]);
    ASSERT_EQ(accounts.accounts.size(), 3u);
    // The numeric id 123 comes out as the text "123", and every field missing from the JSON stays
    // std::nullopt.
    EXPECT_EQ(accounts.accounts[0],
              (Account{"123", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt}));
    EXPECT_EQ(accounts.accounts[1],
              (Account{"D-9", "C9", "MARGIN", std::vector<std::string>{"STOCK", "OPTION"}, "USD", true}));
    // A null id becomes an empty string instead of dropping the account or failing the whole list.
    EXPECT_EQ(accounts.accounts[2].id, "");
    ASSERT_TRUE(accounts.current.has_value());
    EXPECT_EQ(accounts.current->id, "123");
    // paper_money stays unset because currentAccount carries only an id.
    EXPECT_FALSE(accounts.current->paper_money.has_value());
}

TEST(EventTranslation, PayloadsPassThrough) {
    // The string account "A1" becomes account_id, and the integer 5 for equity is read as 5.0.
    auto metrics = events_of("ACCOUNT_METRICS", R"({"allMetrics":{"equity":5}})", R"("A1")");
    EXPECT_EQ(std::get<event::AccountMetrics>(metrics.at(0)).account_id, "A1");
    EXPECT_EQ(std::get<event::AccountMetrics>(metrics.at(0)).metrics.equity, 5.0);

    // A numeric account 77 comes out as the text "77" and is also copied into each order's account
    // field.
    auto orders = events_of("ORDERS", R"([{"orderId":"O1"}])", "77");
    EXPECT_EQ(std::get<event::Orders>(orders.at(0)).account_id, "77");
    EXPECT_EQ(std::get<event::Orders>(orders.at(0)).orders.at(0).account, "77");

    auto quotes = events_of("QUOTE", R"([{"symbol":"A","bid":1},{"symbol":"B","ask":2}])");
    EXPECT_EQ(std::get<event::PriceUpdate>(quotes.at(0)).quote.symbol, "A");
    EXPECT_EQ(std::get<event::PriceUpdate>(quotes.at(1)).quote.ask, 2.0);

    // Each array entry gives its own ShortLocateUpdate, and the numeric orderId 2 becomes the text
    // "2".
    auto locates = events_of("SHORT_LOCATE_ORDER", R"([{"orderId":1},{"orderId":2}])");
    EXPECT_EQ(std::get<event::ShortLocateUpdate>(locates.at(1)).request.id, "2");

    // Which entries count and which id wins is the extraction's own table; here only the path.
    ::testing::internal::CaptureStderr();
    // stderr is captured around this call and discarded, so whatever the MESSAGE path writes stays
    // out of the test log.
    auto rejections = events_of(
        "MESSAGE",
        R"([{"messageCategory":"TRADE_LOG","parameters":{"orderStatus":"REJECTED","rejectReason":"R","symbol":"S","orderCode":"C"}}])");
    ::testing::internal::GetCapturedStderr();
    ASSERT_EQ(rejections.size(), 1u);
    const auto& rejection = std::get<event::OrderRejection>(rejections[0]);
    // The REJECTED trade-log entry maps orderCode to code, symbol to symbol and rejectReason to
    // reason.
    EXPECT_EQ(std::tie(rejection.code, rejection.symbol, rejection.reason), std::make_tuple("C", "S", "R"));
}

TEST(EventTranslation, LadderBecomesMarketDepth) {
    auto events = events_of("LADDER", R"([{"orderBookSymbol":{"symbol":"AAPL","modelFilter":"ORDER"},
        "bids":[{"price":10.5,"size":300,"marketMakerTOs":[{"exchangeCode":"NSDQ","size":200},{"exchangeCode":"ARCA","size":100}]},
                {"price":10.4,"size":5}],
        "asks":[{"price":10.6,"size":100}]}])");
    ASSERT_EQ(events.size(), 1u);
    const auto& depth = std::get<event::MarketDepth>(events[0]);
    EXPECT_EQ(depth.symbol, "AAPL");
    // Levels keep their input order, and a level without marketMakerTOs gets an empty list.
    EXPECT_EQ(depth.bids,
              (std::vector<DepthLevel>{{10.5, 300, {{"NSDQ", 200}, {"ARCA", 100}}}, {10.4, 5, {}}}));
    EXPECT_EQ(depth.asks, (std::vector<DepthLevel>{{10.6, 100, {}}}));
}

TEST(EventTranslation, TimeAndSalesOneEventPerEntryInBlockOrder) {
    auto events = events_of("TIME_AND_SALE", R"([
        {"symbol":"A","list":[{"time":1,"price":1,"size":10,"exchangeCode":"X"},{"time":2,"price":2,"size":20},{"time":3,"price":3,"size":30}]},
        {"symbol":"B","list":[{"time":4,"price":4,"size":40},{"time":5,"price":5,"size":50},{"time":6,"price":6,"size":60.5,"type":"T"}]}])");
    // There is one event per list entry, not one per block: 3 from A plus 3 from B gives 6,
    // ordered by block and then by entry.
    ASSERT_EQ(events.size(), 6u);
    std::vector<std::string> order;
    for (const auto& e : events) {
        const auto& t = std::get<event::TimeAndSale>(e);
        order.push_back(t.symbol + std::to_string(t.time));
    }
    EXPECT_EQ(order, (std::vector<std::string>{"A1", "A2", "A3", "B4", "B5", "B6"}));
    const auto& first = std::get<event::TimeAndSale>(events[0]);
    EXPECT_EQ(first.exchange_code, "X");
    // A missing exchangeCode becomes an empty string, and the fractional size 60.5 below is kept
    // unrounded.
    EXPECT_EQ(std::get<event::TimeAndSale>(events[1]).exchange_code, "");
    EXPECT_EQ(std::get<event::TimeAndSale>(events[5]).size, 60.5);
}

TEST(EventTranslation, AppendingFormKeepsEarlierEvents) {
    // The appending overload pushes onto the given vector without clearing it. The QUOTE event
    // therefore stays at index 0 and the TRADE event lands at index 1.
    std::vector<BrokerEvent> out;
    decode("QUOTE", R"([{"symbol":"A"}])").into_broker_events(out);
    decode("TRADE", R"([{"symbol":"B"}])").into_broker_events(out);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(std::get<event::PriceUpdate>(out[1]).quote.symbol, "B");
}

TEST(ApplyMessage, FoldsEventsIntoState) {
    AppState state;
    // These positions arrive for ACC1 before any account is current and before instrument 7 is
    // known, and the second one has no positionKey.
    apply_message(state,
                  decode("POSITIONS", R"([{"positionKey":{"instrumentId":7},"quantity":1},{"quantity":2}])",
                         R"("ACC1")"));
    EXPECT_TRUE(state.positions.empty());  // buffered until ACC1 becomes current
    apply_message(state, decode("INSTRUMENTS", R"([{"id":7,"symbol":"AAPL"}])"));
    apply_message(
        state, decode("ACCOUNTS", R"({"currentAccount":{"id":"ACC1"},"availableAccounts":[{"id":"ACC1"}]})"));
    // Once ACCOUNTS makes ACC1 current, both buffered positions are applied. Instrument 7 resolves
    // to AAPL even though INSTRUMENTS came after POSITIONS.
    ASSERT_EQ(state.positions.size(), 2u);
    EXPECT_EQ(state.positions[0].symbol, "AAPL");
    // Two partial quotes for one symbol merge: the bid from the first survives the second, which
    // sets only ask.
    apply_message(state, decode("QUOTE", R"([{"symbol":"AAPL","bid":1},{"symbol":"AAPL","ask":2}])"));
    EXPECT_EQ(state.quotes.at("AAPL").bid, 1.0);
    EXPECT_EQ(state.quotes.at("AAPL").ask, 2.0);
    // A heartbeat gives no events, so the current account is left as ACC1.
    apply_message(state, decode("HEARTBEAT", "{}"));
    EXPECT_EQ(state.current_account_id(), "ACC1");
}

}  // namespace
}  // namespace corvax::dxtrade
