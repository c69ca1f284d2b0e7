// The message catalogue: each type's main path and the fallbacks to Unhandled.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "dxtrade/stream/messages.hpp"
#include "support.hpp"

namespace corvax::dxtrade {
namespace {

using testing::decode;
using testing::payload_as;

// ---- Fallbacks: the message keeps its type and its body unchanged -------------

struct FallbackCase {
    // `type` is pasted between quotes without escaping, so it must contain no quote or backslash.
    const char* name;
    const char* type;
    const char* body;  // JSON text; nullptr: no "body" key at all
};

void PrintTo(const FallbackCase& c, std::ostream* os) {
    *os << c.name;
}

class UnhandledFallback : public ::testing::TestWithParam<FallbackCase> {};

TEST_P(UnhandledFallback, KeepsTypeAndBody) {
    const FallbackCase& c = GetParam();
    // Builds {"type":"T"} or {"type":"T","body":<body>}, depending on whether `body` is given.
    std::string text = std::string(R"({"type":")") + c.type + "\"";
    if (c.body != nullptr) text.append(R"(,"body":)").append(c.body);
    text += "}";
    auto message = decode(text);
    // The row passes only if the whole message came out as Unhandled rather than as its catalogue
    // type.
    const auto unhandled = payload_as<message::Unhandled>(std::move(message));
    EXPECT_EQ(unhandled.type, c.type);
    // With no body key, the expected body is a default-constructed `Json`. Otherwise it is the
    // body text parsed on its own, so the fallback must keep the body's value unchanged.
    EXPECT_EQ(unhandled.body, c.body != nullptr ? Json::parse(c.body) : Json());
}

// Any failure in a type's reader, even in one entry of a list, turns the whole message into
// Unhandled rather than a partial result. For example, in orders_one_bad_entry the first order is
// fine but the second has a fractional version, and both are lost. Type matching is exact: "quote"
// is not QUOTE. A null where a list or map is required also falls back, whereas the main paths
// treat a missing one as empty for some types.
INSTANTIATE_TEST_SUITE_P(
    Cases, UnhandledFallback,
    ::testing::Values(
        FallbackCase{"unknown_type", "HEARTBEAT", "{}"},
        FallbackCase{"type_is_case_sensitive", "quote", R"([{"symbol":"AAPL"}])"},
        FallbackCase{"accounts_missing_body", "ACCOUNTS", nullptr},
        FallbackCase{"accounts_current_without_id", "ACCOUNTS", R"({"currentAccount":{"accountCode":"X"}})"},
        FallbackCase{"accounts_available_null", "ACCOUNTS", R"({"availableAccounts":null})"},
        FallbackCase{"accounts_one_bad_entry", "ACCOUNTS",
                     R"({"availableAccounts":[{"id":1},{"id":2,"paperMoney":"yes"}]})"},
        FallbackCase{"metrics_without_all_metrics", "ACCOUNT_METRICS", "{}"},
        FallbackCase{"metrics_null_all_metrics", "ACCOUNT_METRICS", R"({"allMetrics":null})"},
        FallbackCase{"metrics_wrong_type", "ACCOUNT_METRICS", R"({"allMetrics":{"equity":"1"}})"},
        FallbackCase{"orders_object_body", "ORDERS", R"({"orderId":1})"},
        FallbackCase{"orders_null_body", "ORDERS", "null"},
        FallbackCase{"orders_one_bad_entry", "ORDERS", R"([{"orderId":1},{"version":1.5}])"},
        FallbackCase{"positions_quantity_string", "POSITIONS", R"([{"quantity":"5"}])"},
        FallbackCase{"quote_bid_string", "QUOTE", R"([{"symbol":"AAPL","bid":"1.5"}])"},
        FallbackCase{"quote_date_fraction", "QUOTE", R"([{"symbol":"AAPL","date":1.5}])"},
        FallbackCase{"quote_entry_null", "QUOTE", R"([{"symbol":"AAPL"},null])"},
        FallbackCase{"quote_array_form_too_long", "QUOTE", R"([["AAPL",1,2,3,4,5]])"},
        FallbackCase{"trade_volume_beyond_i64", "TRADE", R"([{"symbol":"A","volume":9223372036854775808}])"},
        FallbackCase{"summary_day_high_bool", "SUMMARY", R"([{"symbol":"A","dayHigh":true}])"},
        FallbackCase{"summary_day_low_not_a_number", "SUMMARY", R"([{"symbol":"A","dayLow":"1.5x"}])"},
        FallbackCase{"destinations_null_list", "SHORT_LOCATE_DESTINATIONS", R"({"destinationCodes":null})"},
        FallbackCase{"destinations_number_entry", "SHORT_LOCATE_DESTINATIONS",
                     R"({"destinationCodes":["A",1]})"},
        FallbackCase{"locate_order_without_order_id", "SHORT_LOCATE_ORDER",
                     R"([{"orderId":1},{"symbol":"A"}])"},
        FallbackCase{"locate_order_null_default", "SHORT_LOCATE_ORDER", R"([{"orderId":1,"state":null}])"},
        FallbackCase{"locate_update_without_any_id", "SHORT_LOCATE_UPDATE",
                     R"({"symbol":"A","status":"OFFER"})"},
        FallbackCase{"locate_quote_rate_string", "SHORT_LOCATE_QUOTE", R"({"id":"1","rate":"0.1"})"},
        FallbackCase{"instruments_precision_fraction", "INSTRUMENTS", R"([{"symbol":"A","precision":1.5}])"},
        FallbackCase{"routes_missing", "CMEG_DEFAULT_BROKERAGE_ROUTING", "{}"},
        FallbackCase{"routes_inner_number", "CMEG_DEFAULT_BROKERAGE_ROUTING",
                     R"({"defaultRoutes":{"A":{"STOCK":1}}})"},
        FallbackCase{"settings_number_value", "USER_SETTINGS", R"({"settings":{"a":"x","b":2}})"},
        FallbackCase{"settings_missing", "USER_SETTINGS", "{}"},
        FallbackCase{"ladder_without_symbol", "LADDER", R"([{"bids":[]}])"},
        FallbackCase{"ladder_symbol_without_filter", "LADDER", R"([{"orderBookSymbol":{"symbol":"A"}}])"},
        FallbackCase{"ladder_level_without_size", "LADDER",
                     R"([{"orderBookSymbol":{"symbol":"A","modelFilter":"ORDER"},"bids":[{"price":1}]}])"},
        FallbackCase{"time_and_sale_entry_without_price", "TIME_AND_SALE",
                     R"([{"symbol":"A","list":[{"time":1,"size":2}]}])"},
        FallbackCase{
            "message_without_rejection", "MESSAGE",
            R"([{"messageCategory":"TRADE_LOG","parameters":{"orderStatus":"FILLED","rejectReason":"x"}}])"},
        FallbackCase{"message_not_an_array", "MESSAGE", R"({"messageCategory":"TRADE_LOG"})"}),
    [](const ::testing::TestParamInfo<FallbackCase>& p) { return std::string(p.param.name); });

// ---- Main paths ----------------------------------------------------------------

TEST(MessageCatalogue, Accounts) {
    // `availableAccounts` mixes the object form with the six-element array form. The current
    // account's id is kept as a JSON value, here the number 7.
    auto accounts = payload_as<message::Accounts>(decode(
        "ACCOUNTS",
        R"({"currentAccount":{"id":7,"accountCode":"C7"},"availableAccounts":[{"id":7},["D8","C8",true,"CASH",["STOCK"],"USD"]]})"));
    ASSERT_TRUE(accounts.current.has_value());
    EXPECT_EQ(accounts.current->id, Json(7));
    EXPECT_EQ(accounts.current->account_code, "C7");
    ASSERT_EQ(accounts.available.size(), 2u);
    // The second entry is the array form of the record, fields in declaration order.
    EXPECT_EQ(accounts.available[1],
              (DxTradeAccount{"D8", "C8", true, "CASH", std::vector<std::string>{"STOCK"}, "USD"}));

    // An empty list gives no accounts, and a missing `currentAccount` leaves `current` empty
    // rather than failing.
    auto empty = payload_as<message::Accounts>(decode("ACCOUNTS", R"({"availableAccounts":[]})"));
    EXPECT_TRUE(empty.available.empty());
    EXPECT_FALSE(empty.current.has_value());
    // A null id is a value, not a missing key.
    EXPECT_EQ(payload_as<message::Accounts>(decode("ACCOUNTS", R"({"availableAccounts":[{"id":null}]})"))
                  .available.size(),
              1u);
}

// AccountSwitched never falls back. A non-string `accountId`, or no body at all, yields an empty
// `account_id`. The call at 337 passes a whole envelope text instead of a type and body.
TEST(MessageCatalogue, AccountSwitchedTakesOnlyAStringId) {
    EXPECT_EQ(
        payload_as<message::AccountSwitched>(decode("ACCOUNT_SWITCHED", R"({"accountId":"A9"})")).account_id,
        "A9");
    EXPECT_EQ(
        payload_as<message::AccountSwitched>(decode("ACCOUNT_SWITCHED", R"({"accountId":42})")).account_id,
        "");
    EXPECT_EQ(payload_as<message::AccountSwitched>(decode(R"({"type":"ACCOUNT_SWITCHED"})")).account_id, "");
}

TEST(MessageCatalogue, AccountMetrics) {
    // `account_id` is filled from the envelope's account id given as the third argument, not from
    // the body. When none is given, as in the empty case, it stays an empty string.
    auto m = payload_as<message::AccountMetrics>(
        decode("ACCOUNT_METRICS", R"({"allMetrics":{"equity":1000,"openPl":-2.5}})", "12345"));
    EXPECT_EQ(m.account_id, "12345");
    EXPECT_EQ(m.metrics.equity, 1000.0);
    EXPECT_EQ(m.metrics.open_pl, -2.5);
    // An empty `allMetrics` object is accepted and every metric keeps its default value.
    auto empty = payload_as<message::AccountMetrics>(decode("ACCOUNT_METRICS", R"({"allMetrics":{}})"));
    EXPECT_EQ(empty.metrics, AccountMetrics{});
    EXPECT_EQ(empty.account_id, "");
}

TEST(MessageCatalogue, OrdersAreCompletedWithTheEnvelopeAccount) {
    // Orders are completed from the envelope. Each order's `account` is set to the envelope
    // account, the numeric `orderId` 5 becomes the text "5", and the side is derived from the
    // signed quantity, so -3 gives "SELL". An empty list is still an Orders message.
    auto orders =
        payload_as<message::Orders>(decode("ORDERS", R"([{"orderId":5,"quantity":-3}])", R"("ACC1")"));
    EXPECT_EQ(orders.account_id, "ACC1");
    ASSERT_EQ(orders.orders.size(), 1u);
    EXPECT_EQ(orders.orders[0].order_id, "5");
    EXPECT_EQ(orders.orders[0].account, "ACC1");
    EXPECT_EQ(orders.orders[0].side, "SELL");
    EXPECT_TRUE(payload_as<message::Orders>(decode("ORDERS", "[]")).orders.empty());
}

// Positions get the envelope account on the message only. Nothing is copied into the records, so
// `symbol` stays absent, while the numeric `instrumentId` 77 is still read as the text "77".
TEST(MessageCatalogue, PositionsAreNotCompleted) {
    auto positions = payload_as<message::Positions>(decode(
        "POSITIONS", R"([{"positionKey":{"instrumentId":77,"positionCode":"P1"},"quantity":10}])", "9"));
    EXPECT_EQ(positions.account_id, "9");
    ASSERT_EQ(positions.positions.size(), 1u);
    EXPECT_EQ(positions.positions[0].position_key->instrument_id, "77");
    EXPECT_EQ(positions.positions[0].quantity, 10.0);
    EXPECT_FALSE(positions.positions[0].symbol.has_value());
}

TEST(MessageCatalogue, QuotesTradesAndSummaries) {
    // Four entries give three quotes because the entry without a symbol is skipped. `markPrice`
    // fills the fourth quote field, the field a trade's last price fills below. The array form
    // ["IBM",4,5,6,7] maps in order to symbol, bid, ask, that fourth field and date.
    auto quotes = payload_as<message::Quotes>(decode(
        "QUOTE",
        R"([{"symbol":"AAPL","markPrice":190.5},{"bid":1},{"symbol":"MSFT","bid":1,"bid":2,"ask":3,"date":1700000000000},["IBM",4,5,6,7]])"));
    ASSERT_EQ(quotes.quotes.size(), 3u);
    EXPECT_EQ(quotes.quotes[0],
              (PriceQuote{"AAPL", std::nullopt, std::nullopt, 190.5, std::nullopt, std::nullopt}));
    // Inside the body a repeated key is no error: the last occurrence counts.
    EXPECT_EQ(quotes.quotes[1], (PriceQuote{"MSFT", 2.0, 3.0, std::nullopt, 1700000000000, std::nullopt}));
    EXPECT_EQ(quotes.quotes[2], (PriceQuote{"IBM", 4.0, 5.0, 6.0, 7, std::nullopt}));

    // A trade's `time` fills the date field. Quantity and `lastDirection` make no quote field, and
    // the symbol-less entry is skipped, leaving one quote.
    auto trades = payload_as<message::Trades>(decode(
        "TRADE", R"([{"symbol":"AAPL","last":10.25,"quantity":100,"time":5,"lastDirection":1},{"last":1}])"));
    ASSERT_EQ(trades.quotes.size(), 1u);
    EXPECT_EQ(trades.quotes[0], (PriceQuote{"AAPL", std::nullopt, std::nullopt, 10.25, 5, std::nullopt}));

    // Summaries are read (a bad one fails the message, see the fallbacks); only the previous
    // close makes a quote.
    auto summaries = payload_as<message::Summaries>(
        decode("SUMMARY", R"([{"symbol":"A","dayHigh":"1.5","dayLow":"NaN","dayOpen":2,"openInterest":3},)"
                          R"({"symbol":"B","prevDayClose":"99.5"}])"));
    ASSERT_EQ(summaries.quotes.size(), 1u);
    PriceQuote b;
    b.symbol = "B";
    b.prev_close = 99.5;
    EXPECT_EQ(summaries.quotes[0], b);
}

TEST(MessageCatalogue, ShortLocateMessages) {
    // A missing `destinationCodes` gives an empty list, unlike the null list among the fallbacks.
    auto destinations = payload_as<message::ShortLocateDestinations>(
        decode("SHORT_LOCATE_DESTINATIONS", R"({"destinationCodes":["LOC1","LOC2"]})"));
    EXPECT_EQ(destinations.destinations, (std::vector<std::string>{"LOC1", "LOC2"}));
    EXPECT_TRUE(payload_as<message::ShortLocateDestinations>(decode("SHORT_LOCATE_DESTINATIONS", "{}"))
                    .destinations.empty());

    // A numeric `orderId` keeps its sign as text, so -12 gives "-12". A missing symbol is empty
    // and a missing quantity is 0. The state "EXPIRED" maps to `ShortLocateStatus::Expired`.
    auto orders = payload_as<message::ShortLocateOrders>(
        decode("SHORT_LOCATE_ORDER", R"([{"orderId":-12},{"orderId":13,"state":"EXPIRED","symbol":"GME"}])"));
    ASSERT_EQ(orders.requests.size(), 2u);
    EXPECT_EQ(orders.requests[0].id, "-12");
    EXPECT_EQ(orders.requests[0].symbol, "");
    EXPECT_EQ(orders.requests[0].quantity, 0);
    EXPECT_EQ(orders.requests[1].status, ShortLocateStatus::Expired);
    EXPECT_EQ(orders.requests[1].symbol, "GME");

    // All four types decode to the same ShortLocate payload. `requestId` fills the request id, and
    // the wire status "FILLED" maps to `ShortLocateStatus::Accepted`.
    for (const char* type :
         {"SHORT_LOCATE_UPDATE", "SHORT_LOCATE_QUOTE", "SHORT_LOCATE_STATUS", "SHORT_LOCATE_REQUEST"}) {
        auto locate =
            payload_as<message::ShortLocate>(decode(type, R"({"requestId":"R1","status":"FILLED"})"));
        EXPECT_EQ(locate.request.id, "R1") << type;
        EXPECT_EQ(locate.request.status, ShortLocateStatus::Accepted) << type;
    }
}

TEST(MessageCatalogue, Instruments) {
    // A numeric `id` 101 becomes the text "101". `additionalFields` with string values is
    // accepted, while an array value falls back.
    auto instruments = payload_as<message::Instruments>(
        decode("INSTRUMENTS",
               R"([{"id":101,"symbol":"AAPL","precision":2,"additionalFields":{"easyToBorrow":"true"}}])"));
    ASSERT_EQ(instruments.instruments.size(), 1u);
    EXPECT_EQ(instruments.instruments[0].id, "101");
    EXPECT_EQ(instruments.instruments[0].precision, 2);
}

TEST(MessageCatalogue, RoutesAndSettings) {
    // Routes are a map of account to a map of asset class to route, and an account with an empty
    // map is kept. Setting values must be strings, though an empty string is allowed.
    auto routes = payload_as<message::DefaultRoutes>(decode(
        "CMEG_DEFAULT_BROKERAGE_ROUTING", R"({"defaultRoutes":{"ACC1":{"STOCK":"SMART"},"ACC2":{}}})"));
    EXPECT_EQ(routes.routes.at("ACC1").at("STOCK"), "SMART");
    EXPECT_TRUE(routes.routes.at("ACC2").empty());
    auto settings =
        payload_as<message::UserSettings>(decode("USER_SETTINGS", R"({"settings":{"a":"1","b":""}})"));
    EXPECT_EQ(settings.settings, (std::map<std::string, std::string>{{"a", "1"}, {"b", ""}}));
}

TEST(MessageCatalogue, LadderAndTimeAndSales) {
    // The first book has bids with market makers. An exchange entry without a size reads as size
    // 0, unlike a level without a size, which falls back. The second book has no bids or asks and
    // gets empty lists.
    auto ladder = payload_as<message::Ladder>(decode("LADDER", R"([
        {"orderBookSymbol":{"symbol":"AAPL","modelFilter":"ORDER"},
         "bids":[{"price":10.5,"size":300,"marketMakerTOs":[{"exchangeCode":"NSDQ","size":200},{"exchangeCode":"ARCA"}]}],
         "asks":[{"price":10.6,"size":100}]},
        {"orderBookSymbol":{"symbol":"AAPL","modelFilter":"COMPOSITE_REGIONAL"}}])"));
    ASSERT_EQ(ladder.books.size(), 2u);
    const LadderLevelWire expected_bid{10.5, 300, {{"NSDQ", 200}, {"ARCA", 0}}};
    EXPECT_EQ(ladder.books[0].bids, std::vector<LadderLevelWire>{expected_bid});
    EXPECT_EQ(ladder.books[0].asks, (std::vector<LadderLevelWire>{{10.6, 100, {}}}));
    EXPECT_TRUE(ladder.books[1].bids.empty());

    // A time-and-sale entry maps to time, an absent second field, price, size and type; the
    // integer price 2 reads as 2.0. A symbol without a list gets an empty one.
    auto tas = payload_as<message::TimeAndSales>(
        decode("TIME_AND_SALE",
               R"([{"symbol":"AAPL","list":[{"time":1,"price":2,"size":3.5,"type":"T"}]},{"symbol":"B"}])"));
    ASSERT_EQ(tas.symbols.size(), 2u);
    EXPECT_EQ(tas.symbols[0].list, (std::vector<TimeAndSaleEntryWire>{{1, std::nullopt, 2.0, 3.5, "T"}}));
    EXPECT_TRUE(tas.symbols[1].list.empty());
}

}  // namespace
}  // namespace corvax::dxtrade
