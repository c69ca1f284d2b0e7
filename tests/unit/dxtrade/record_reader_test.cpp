// The one JSON record reader as the core records and the stream's wire records use it:
// the fault texts, word for word, and the rules the two families share.
#include <gtest/gtest.h>

#include <string>

#include "corvax/types.hpp"
#include "dxtrade/stream/wire.hpp"

namespace corvax::dxtrade {
namespace {

template <class T>
std::string fault(Result<T> (*read)(const Json&), const char* json) {
    auto r = read(Json::parse(json));
    return r ? std::string("(read)") : r.error().text();
}

TEST(RecordReader, FaultTextsNameTheFieldAndEveryRecordAroundIt) {
    const std::pair<std::string, std::string> cases[] = {
        {fault(read_order, R"({"version":"7"})"),
         R"(invalid type: string "7", expected i64 at "version" of Order)"},
        // Fields are read in declaration order: "version" comes before "status".
        {fault(read_order, R"({"status":1,"version":"x"})"),
         R"(invalid type: string "x", expected i64 at "version" of Order)"},
        {fault(read_order, R"({"version":18446744073709551615})"),
         R"(invalid type: integer `18446744073709551615`, expected i64 at "version" of Order)"},
        {fault(read_order, R"({"legs":[{},{"instrument":1}]})"),
         R"(invalid type: integer `1`, expected a string at "instrument" of OrderLeg in "legs")"},
        {fault(read_position, R"({"positionKey":{"positionCode":false}})"),
         R"(invalid type: boolean `false`, expected a string at "positionCode" of PositionKey at "positionKey")"},
        {fault(read_instrument, R"({"precision":1.5})"),
         R"(invalid type: floating point `1.5`, expected i32 at "precision" of Instrument)"},
        {fault(read_instrument, R"({"additionalFields":{"borrow":[1]}})"),
         R"(invalid type: sequence, expected a string at "additionalFields" of Instrument)"},
        {fault(read_instrument, "5"), "invalid type: integer `5`, expected struct Instrument"},
        {fault(read_orders, "{}"), "invalid type: map, expected a sequence"},
        {fault(read_dxtrade_account, R"({"accountCode":"A"})"), R"(missing field "id" of DxTradeAccount)"},
        {fault(read_accounts_body, R"({"availableAccounts":null})"),
         R"(invalid type: null, expected a sequence at "availableAccounts" of AccountsBody)"},
        {fault(read_accounts_body, R"({"currentAccount":{}})"),
         R"(missing field "id" of DxTradeAccount at "currentAccount")"},
        {fault(read_ladder_book_wire, R"({"orderBookSymbol":["S","ORDER"],"bids":[{"price":1,"size":2,
                                          "marketMakerTOs":[{"size":3}]}]})"),
         R"(missing field "exchangeCode" of LadderExchangeWire in "marketMakerTOs" in "bids")"},
        {fault(read_summary_wire, R"({"dayHigh":"1.5x"})"),
         R"(invalid float literal at "dayHigh" of SummaryWire)"},
        {fault(read_summary_wire, R"({"dayOpen":{}})"),
         R"(invalid type: map, expected a float or the string "NaN" at "dayOpen" of SummaryWire)"},
        {fault(read_quote_wire, R"(["S", 1, 2, 3, 4, 5])"),
         "invalid length 6, expected struct QuoteWire with 5 elements"},
        {fault(read_order_leg, R"([null, null, null, null, null, null, null, null, null])"),
         "invalid length 9, expected struct OrderLeg with 8 elements"},
    };
    for (const auto& [got, expected] : cases) EXPECT_EQ(got, expected);
}

TEST(RecordReader, ValuesInFaultTextsAreQuotedSafelyAndBounded) {
    // A C1 control (CSI) and DEL would steer a terminal; a long value is cut.
    EXPECT_EQ(fault(read_order,
                    "{\"version\":\"\xc2\x9b"
                    "31m\x7f\"}"),
              R"(invalid type: string "\x9b31m\x7f", expected i64 at "version" of Order)");
    const std::string json = "{\"version\":\"" + std::string(600, 'a') + "\"}";
    EXPECT_EQ(fault(read_order, json.c_str()),
              "invalid type: string \"" + std::string(499, 'a') +
                  "…[truncated 102 bytes], expected i64 at \"version\" of Order");
}

TEST(RecordReader, NullAndMissingFollowEachFieldRule) {
    // optional: null is absent; required: null is a value of a JSON field, missing is a fault;
    // defaulted: missing keeps the default, null is a fault.
    auto order = read_order(Json::parse(R"({"status":null,"legs":null,"quantity":"NaN","orderId":7})"));
    ASSERT_TRUE(order.has_value()) << order.error().text();
    EXPECT_EQ(order->status, std::nullopt);
    EXPECT_EQ(order->legs, std::nullopt);
    EXPECT_EQ(order->quantity, std::nullopt);
    EXPECT_EQ(order->order_id, "7");
    auto account = read_dxtrade_account(Json::parse(R"({"id":null})"));
    ASSERT_TRUE(account.has_value());
    EXPECT_TRUE(account->id.is_null());
    auto locate = read_short_locate_order_wire(Json::parse(R"([5])"));
    ASSERT_TRUE(locate.has_value());
    EXPECT_EQ(locate->order_id, 5);
    EXPECT_EQ(locate->state, "");
    EXPECT_FALSE(read_short_locate_order_wire(Json::parse(R"({"orderId":5,"state":null})")).has_value());
    // The same "NaN" text: absent for an order (never a fault), absent for a summary price,
    // while any other text is a fault only for the summary.
    auto summary = read_summary_wire(Json::parse(R"({"dayHigh":"NaN","dayLow":"2.5"})"));
    ASSERT_TRUE(summary.has_value());
    EXPECT_EQ(summary->day_high, std::nullopt);
    EXPECT_EQ(summary->day_low, 2.5);
    EXPECT_TRUE(read_order(Json::parse(R"({"quantity":"2.5x"})")).has_value());
}

}  // namespace
}  // namespace corvax::dxtrade
