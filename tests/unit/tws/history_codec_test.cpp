// The order-history messages against the reference vectors: completed orders, executions
// and their end markers, and the two requests.
#include <gtest/gtest.h>

#include <variant>

#include "tws/decoder.hpp"
#include "tws/encoder.hpp"
#include "tws/framing.hpp"
#include "wire_text.hpp"

namespace corvax::tws {
namespace {

using testing::nul;
using testing::pipes;

// The reference's completedOrder at 178: a filled MKT order with totalQuantity 0.
const std::string kCompleted =
    "101|265598|AAPL|STK||0|?||SMART|USD|AAPL|NMS|BUY|0|MKT|0.0|0.0|DAY||DU1234567||0||987654321|0|0|0|||||||"
    "|||0||-1||||||2147483647|0|0||3|0||0|None||0|0|0||0|0||||0|0|0|2147483647|2147483647||||IB|0|0||0|"
    "Filled|"
    "0|0|0|1.7976931348623157E308|1.7976931348623157E308|0|1|0||100|2147483647|0|Not an insider or "
    "substantial "
    "shareholder|0|0|9223372036854775807|20250415 19:38:31 America/New_York|Filled Size: 100||100|0.02|||";

// Same pattern as a checked decode: a failure or another message type is recorded and a default
// CompletedOrder is returned, so the test keeps running.
CompletedOrder decode_completed(const std::string& text, int version) {
    auto decoded = decode_message(nul(text), version);
    EXPECT_TRUE(decoded) << (decoded ? "" : decoded.error().text);
    if (!decoded || !std::holds_alternative<CompletedOrder>(*decoded)) return {};
    return std::get<CompletedOrder>(*decoded);
}

TEST(TwsHistoryDecoder, CompletedOrderReadsItsFieldsAtEachVersion) {
    const auto o = decode_completed(kCompleted, 178);
    EXPECT_EQ(o.contract.con_id, 265598);
    EXPECT_EQ(o.contract.symbol, "AAPL");
    EXPECT_EQ(o.contract.sec_type, "STK");
    EXPECT_EQ(o.contract.currency, "USD");
    EXPECT_EQ(o.action, "BUY");
    EXPECT_EQ(o.total_quantity, 0.0);
    EXPECT_EQ(o.order_type, "MKT");
    EXPECT_EQ(o.limit_price, 0.0);
    EXPECT_EQ(o.tif, "DAY");
    EXPECT_EQ(o.account, "DU1234567");
    EXPECT_EQ(o.perm_id, 987654321);
    EXPECT_EQ(o.status, "Filled");
    EXPECT_EQ(o.filled_quantity, 100.0);
    EXPECT_EQ(o.completed_time, "20250415 19:38:31 America/New_York");
    EXPECT_EQ(o.completed_status, "Filled Size: 100");
    // 100 fields at 178; the trimmed and padded variants below are measured against this count.
    EXPECT_EQ(split_fields(nul(kCompleted)).size(), 100u);

    // One field fewer is too short at 178; at 176 the same order carries faProfile after faPercentage.
    EXPECT_FALSE(decode_message(nul(kCompleted.substr(0, kCompleted.size() - 1)), 178));
    std::string at176 = kCompleted;
    // The +1 inserts after the first separator of the run, giving one extra empty field at the
    // place version 176 reads.
    at176.insert(at176.find("|||||||||0||-1|") + 1, "|");
    // Equality with the 178 decode shows the extra field is consumed without moving the fields
    // after it.
    EXPECT_EQ(decode_completed(at176, 176), o);
    EXPECT_EQ(split_fields(nul(at176)).size(), 101u);
}

TEST(TwsHistoryDecoder, CompletedOrderWalksConditionalGroups) {
    // A delta-neutral type "" drops four fields; one price condition (type 1, six fields) adds
    // eight (type, six fields, then the two condition flags); an unknown condition type fails.
    std::string no_delta_neutral = kCompleted;
    // The 18-character pattern has nine separators and the replacement five, which gives the four
    // fields fewer.
    no_delta_neutral.replace(no_delta_neutral.find("|None||0|0|0||0|0|"), 18, "|||0|0|");
    EXPECT_EQ(decode_completed(no_delta_neutral, 178).filled_quantity, 100.0);

    std::string with_condition = kCompleted;
    const auto at = with_condition.find("|Filled|0|0|0|") + 12;  // after randomizeSize/Price: the count
    // Replacing just the two characters "0|" of the zero count leaves every later field as it was.
    with_condition.replace(at, 2, "1|1|1|265598|SMART|1|150.0|0|0|0|");
    // The completed time lies past the group, so reading it correctly shows the group was consumed
    // at exactly its width.
    EXPECT_EQ(decode_completed(with_condition, 178).completed_time, "20250415 19:38:31 America/New_York");

    std::string unknown_condition = with_condition;
    // The first four characters, the count "1|" and the type "1|", become count 1 with type 9.
    unknown_condition.replace(at, 4, "1|9|");
    const auto failed = decode_message(nul(unknown_condition), 178);
    ASSERT_FALSE(failed);
    EXPECT_NE(failed.error().text.find("unknown order condition type 9"), std::string::npos)
        << failed.error().text;
}

// Message 102 needs no further field, while 55 needs a version and a request id; without the id
// the decoder refuses it.
TEST(TwsHistoryDecoder, EndMarkers) {
    auto completed_end = decode_message(nul("102|"), 178);
    ASSERT_TRUE(completed_end);
    EXPECT_TRUE(std::holds_alternative<CompletedOrdersEnd>(*completed_end));
    auto executions_end = decode_message(nul("55|1|9400|"), 178);
    ASSERT_TRUE(executions_end);
    EXPECT_EQ(std::get<ExecutionEnd>(*executions_end).req_id, 9400);
    EXPECT_FALSE(decode_message(nul("55|1|"), 178));
}

TEST(TwsHistoryEncoder, RequestsMatchTheReference) {
    ExecutionFilter all;
    // Fields follow the request in the order client id, account, time, symbol, sec type, exchange
    // and side; a default ExecutionFilter writes 0 and empty fields.
    ExecutionFilter narrow{0, "DU1234567", "20250415-13:30:00", "AAPL", "STK", "", "BUY"};
    struct Case {
        Encoded payload;
        std::string expected;
    };
    const Case cases[] = {
        {encode_req_completed_orders(false), "99|0|"},
        {encode_req_completed_orders(true), "99|1|"},
        {encode_req_executions(9400, all), "7|3|9400|0|||||||"},
        {encode_req_executions(9401, narrow), "7|3|9401|0|DU1234567|20250415-13:30:00|AAPL|STK||BUY|"},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(c.payload) << c.expected;
        EXPECT_EQ(pipes(*c.payload), c.expected);
    }
    ExecutionFilter hostile;
    hostile.account = std::string("DU1\0x", 5);
    // An embedded NUL in any filter field makes the request fail to encode.
    EXPECT_FALSE(encode_req_executions(1, hostile));
}

}  // namespace
}  // namespace corvax::tws
