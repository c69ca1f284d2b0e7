/*
 * Tests the helpers that convert between JSON and the record types. nan_as_none reads numbers,
 * string_or_number turns any JSON kind into text, epoch_ms_to_iso formats times, and three double
 * formatters lay out numbers. The order, position, instrument and metrics readers differ in
 * strictness: orders accept numeric ids and the string "NaN", while positions and instruments
 * demand exact types. Repeated keys are errors in every reader tested. order_to_json always writes
 * the same 24 keys in a fixed order, with null for absent or non-finite values.
 */
#include "corvax/types.hpp"
#include "corvax/json_writer.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "corvax/json_number.hpp"

namespace corvax {
namespace {

// Only JSON numbers give a value, and integers are widened to double. A quoted number, a "NaN"
// string, null, a bool, an array or an object all give nullopt.
TEST(NanAsNone, ReadsNumbersOnly) {
    EXPECT_EQ(nan_as_none(Json(1.5)), 1.5);
    EXPECT_EQ(nan_as_none(Json(7)), 7.0);
    for (const char* text : {"null", "\"NaN\"", "\"1.5\"", "true", "[1]", "{}"}) {
        EXPECT_EQ(nan_as_none(Json::parse(text)), std::nullopt) << text;
    }
}

// Writing is the reverse: absent, NaN and either infinity all become JSON null, so no non-finite
// value reaches the output.
TEST(NanAsNone, WritesNonFiniteAsNull) {
    EXPECT_TRUE(nan_as_none_json(std::nullopt).is_null());
    EXPECT_TRUE(nan_as_none_json(std::numeric_limits<double>::quiet_NaN()).is_null());
    EXPECT_TRUE(nan_as_none_json(-std::numeric_limits<double>::infinity()).is_null());
    EXPECT_EQ(nan_as_none_json(2.5), Json(2.5));
}

// Strings lose their quotes and numbers keep their exact text, even the largest 64-bit unsigned
// value. Arrays and objects are dumped compactly with object keys sorted, so b,a comes back as
// a,b.
TEST(StringOrNumber, ConvertsEveryJsonKind) {
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"null", std::nullopt},
        {"\"abc\"", "abc"},
        {"123456789", "123456789"},
        {"-5", "-5"},
        {"1.5", "1.5"},
        {"true", "true"},
        {"[1,2]", "[1,2]"},
        {"{\"b\":1,\"a\":2}", "{\"a\":2,\"b\":1}"},
        {"18446744073709551615", "18446744073709551615"},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(string_or_number(Json::parse(text)), expected) << text;
}

// Milliseconds are cut to the second, so 1999 gives 00:00:01 and 1709615400123 drops its 123 ms.
// -1000 is a whole second before the epoch, but -1 and both 64-bit extremes give an empty string.
TEST(EpochMsToIso, TruncatesAndRejectsUnrepresentable) {
    const std::pair<std::int64_t, const char*> cases[] = {
        {0, "1970-01-01T00:00:00Z"},
        {1999, "1970-01-01T00:00:01Z"},
        {-1000, "1969-12-31T23:59:59Z"},
        {-1, ""},
        {1709615400123, "2024-03-05T05:10:00Z"},
        {std::numeric_limits<std::int64_t>::max(), ""},
        {std::numeric_limits<std::int64_t>::min(), ""},
    };
    for (const auto& [ms, expected] : cases) EXPECT_EQ(epoch_ms_to_iso(ms), expected) << ms;
}

// format_json_double keeps the shortest digits that read back to the same double, and it always
// shows a point or an exponent. The exponent form starts at 1e21 and below 1e-6, so 1e20 prints as
// 21 digits plus ".0". The debug form already uses an exponent at 1e16, and the display form drops
// a trailing ".0".
TEST(JsonNumber, ShortestRoundTripLayout) {
    const std::pair<double, const char*> cases[] = {
        {1.0, "1.0"},       {0.1, "0.1"},
        {1e21, "1e21"},     {1e20, "100000000000000000000.0"},
        {1e-7, "1e-7"},     {0.000001, "0.000001"},
        {-2.5, "-2.5"},     {0.30000000000000004, "0.30000000000000004"},
        {1.5e-7, "1.5e-7"}, {123456.789, "123456.789"},
    };
    for (const auto& [value, expected] : cases) EXPECT_EQ(format_json_double(value), expected) << expected;
    EXPECT_EQ(format_debug_double(100.0), "100.0");
    EXPECT_EQ(format_debug_double(1e16), "1e16");
    EXPECT_EQ(format_display_double(1.0), "1");
    EXPECT_EQ(format_display_double(0.01), "0.01");
}

// Numeric ids and chain ids become decimal strings, "NaN" and null become absent, and unknown keys
// are skipped. Legs are read with the same leniency.
TEST(OrderJson, ReadsLeniently) {
    auto order = parse_order(R"({"orderId":123456789,"quantity":"NaN","limitPrice":12.5,"orderChainId":77,
                                 "legs":[{"price":"NaN","quantity":3}],"unknown":{"x":1},"status":null})");
    ASSERT_TRUE(order.has_value()) << order.error().display();
    EXPECT_EQ(order->order_id, "123456789");
    EXPECT_EQ(order->order_chain_id, "77");
    EXPECT_EQ(order->quantity, std::nullopt);
    EXPECT_EQ(order->limit_price, 12.5);
    EXPECT_EQ(order->status, std::nullopt);
    ASSERT_TRUE(order->legs);
    EXPECT_EQ(order->legs->at(0).price, std::nullopt);
    EXPECT_EQ(order->legs->at(0).quantity, 3.0);
}

// Array form assigns fields by position. Missing trailing elements leave those fields absent, but
// read_position_key rejects an extra element or a wrong type at any index.
TEST(RecordJson, ArrayFormListsFieldsInOrder) {
    auto leg = read_order_leg(Json::parse(R"(["AAPL", null, 1.5])"));
    ASSERT_TRUE(leg.has_value());
    EXPECT_EQ(leg->instrument, "AAPL");
    EXPECT_EQ(leg->position_effect, std::nullopt);
    EXPECT_EQ(leg->price, 1.5);
    EXPECT_EQ(leg->quantity, std::nullopt);  // missing trailing fields are absent
    auto key = read_position_key(Json::parse(R"([42, "P1"])"));
    ASSERT_TRUE(key.has_value());
    EXPECT_EQ(key->instrument_id, "42");
    EXPECT_FALSE(read_position_key(Json::parse(R"([1, "P1", "extra"])")).has_value());
    EXPECT_FALSE(read_position_key(Json::parse(R"(["P1", 5])")).has_value());  // wrong type at index 1
}

// Each text is rejected for a different reason: a numeric status, a fractional version, legs given
// as an object, a repeated top-level key, a numeric leg instrument, a repeated leg key, a
// non-object, and truncated JSON.
TEST(OrderJson, RejectsWrongTypesAndRepeatedKeys) {
    for (const char* text : {R"({"status":5})", R"({"version":1.5})", R"({"legs":{}})", R"({"a":1,"a":2})",
                             R"({"legs":[{"instrument":1}]})", R"({"legs":[{"x":1,"x":1}]})", "5", "{"}) {
        EXPECT_FALSE(parse_order(text).has_value()) << text;
    }
    auto dup = parse_order(R"({"orderId":"1","orderId":"2"})");
    ASSERT_FALSE(dup.has_value());
    EXPECT_EQ(dup.error().kind(), Error::Kind::Json);
}

// An indent of -1 selects the compact layout. Every key appears even when all values are null, and
// the NaN quantity is written as null.
TEST(OrderJson, WritesTwentyFourKeysInOrder) {
    Order order;
    order.order_id = "123456789";
    order.quantity = std::numeric_limits<double>::quiet_NaN();
    const std::string text = dump_json(order_to_json(order), -1);
    EXPECT_EQ(
        text,
        R"({"account":null,"orderId":"123456789","orderCode":null,"version":null,"clientOrderId":null,)"
        R"("actionCode":null,"legCount":null,"type":null,"instrument":null,"status":null,"finalStatus":null,)"
        R"("side":null,"tif":null,"legs":null,"issueTime":null,"transactionTime":null,"orderChainId":null,)"
        R"("quantity":null,"limitPrice":null,"averagePrice":null,"filledQuantity":null,)"
        R"("remainingQuantity":null,"rejectReason":null,"timeInForce":null})");

    // Set fields change values but not the key count: empty legs become [] rather than null, 1.0
    // keeps its ".0", 1e21 takes the exponent form, and created_time is not among the keys.
    order.legs = std::vector<OrderLeg>{};
    order.limit_price = 1.0;
    order.average_price = 1e21;
    order.created_time = 5;  // read-only fields are never written
    const auto j = order_to_json(order);
    EXPECT_EQ(j.size(), 24u);
    const std::string compact = dump_json(j, -1);
    EXPECT_NE(compact.find(R"("legs":[])"), std::string::npos);
    EXPECT_NE(compact.find(R"("limitPrice":1.0)"), std::string::npos);
    EXPECT_NE(compact.find(R"("averagePrice":1e21)"), std::string::npos);
    EXPECT_EQ(compact.find("createdTime"), std::string::npos);
}

// An indent of 2 nests legs at four spaces and their fields at six.
TEST(OrderJson, PrettyFormUsesTwoSpaces) {
    Order order;
    OrderLeg leg;
    leg.instrument = "AAPL";
    order.legs = std::vector<OrderLeg>{leg};
    const std::string text = dump_json(order_to_json(order), 2);
    EXPECT_EQ(text.substr(0, 20), "{\n  \"account\": null,");
    EXPECT_NE(
        text.find("\"legs\": [\n    {\n      \"instrument\": \"AAPL\",\n      \"positionEffect\": null,"),
        std::string::npos);
}

// Unlike the lenient order fields, a position quantity given as a quoted "5" fails the whole
// parse. The nested positionKey still turns a numeric instrumentId into "42", and takeProfit keeps
// an arbitrary object.
TEST(PositionJson, PlainNumbersAreStrict) {
    EXPECT_FALSE(parse_position(R"({"quantity":"5"})").has_value());
    auto p = parse_position(
        R"({"quantity":5,"positionKey":{"instrumentId":42,"positionCode":"P1"},"takeProfit":{"a":1}})");
    ASSERT_TRUE(p.has_value());
    EXPECT_EQ(p->quantity, 5.0);
    EXPECT_EQ(p->position_key->instrument_id, "42");
    EXPECT_EQ(p->position_key->position_code, "P1");
    EXPECT_TRUE(p->take_profit.has_value());
}

// A numeric id becomes "7", an absent open stays nullopt, and an integer quantityIncrement is
// widened to 1.0. precision must be an integer that is not too large, additionalFields values must
// be strings, and open may not be a string.
TEST(InstrumentJson, ReadsTypedFields) {
    auto i = parse_instrument(R"({"id":7,"symbol":"AAPL","precision":2,"quantityIncrement":1,
                                  "additionalFields":{"EASY_TO_BORROW":"true"}})");
    ASSERT_TRUE(i.has_value());
    EXPECT_EQ(i->id, "7");
    EXPECT_EQ(i->open, std::nullopt);
    EXPECT_EQ(i->quantity_increment, 1.0);
    EXPECT_EQ(i->additional_fields->at("EASY_TO_BORROW"), "true");
    for (const char* bad : {R"({"precision":2.5})", R"({"precision":3000000000})",
                            R"({"additionalFields":{"a":1}})", R"({"open":"yes"})"}) {
        EXPECT_FALSE(parse_instrument(bad).has_value()) << bad;
    }
}

// The integer -3 is widened to -3.0, and an explicit null reads as absent rather than as an error.
TEST(AccountMetricsJson, ReadsNumbers) {
    auto m = parse_account_metrics(R"({"equity":1234.5,"openPl":-3,"dayClosedPl":null})");
    ASSERT_TRUE(m.has_value());
    EXPECT_EQ(m->equity, 1234.5);
    EXPECT_EQ(m->open_pl, -3.0);
    EXPECT_EQ(m->day_closed_pl, std::nullopt);
}

// to_string gives the enumerator's own name.
TEST(ShortLocateStatus, DisplaysVariantName) {
    EXPECT_EQ(to_string(ShortLocateStatus::Quoted), "Quoted");
    EXPECT_EQ(to_string(ShortLocateStatus::Failed), "Failed");
}

}  // namespace
}  // namespace corvax
