// The market-data requests and answers: request layouts against the reference examples,
// and the answers decoded field by field (prices, sizes, attribute masks, unset values).
#include <gtest/gtest.h>

#include <variant>

#include "tws/decoder.hpp"
#include "tws/encoder.hpp"
#include "wire_text.hpp"

namespace corvax::tws {
namespace {

using testing::nul;
using testing::pipes;

// The results are dereferenced directly, so these encoders must succeed. Depth and its cancel
// write the boolean as 1, and tick-by-tick has no version field after its id.
TEST(TwsMarketRequests, MatchTheReferenceLayouts) {
    const Contract aapl = stock_contract("AAPL");
    EXPECT_EQ(pipes(*encode_req_mkt_data(9001, aapl)), "1|11|9001|0|AAPL|STK||0|||SMART||USD|||0||0|0||");
    EXPECT_EQ(pipes(*encode_cancel_mkt_data(9001)), "2|2|9001|");
    EXPECT_EQ(pipes(*encode_req_market_data_type(3)), "59|1|3|");
    EXPECT_EQ(pipes(*encode_req_mkt_depth(9200, aapl, 10, true)),
              "10|5|9200|0|AAPL|STK||0|||SMART||USD|||10|1||");
    EXPECT_EQ(pipes(*encode_cancel_mkt_depth(9200, true)), "11|1|9200|1|");
    EXPECT_EQ(pipes(*encode_req_tick_by_tick(9300, aapl, "AllLast")),
              "97|9300|0|AAPL|STK||0|||SMART||USD|||AllLast|0|0|");
    EXPECT_EQ(pipes(*encode_cancel_tick_by_tick(9300)), "98|9300|");
    // A symbol with a NUL would split the request: refused before anything is sent.
    EXPECT_FALSE(encode_req_mkt_data(1, stock_contract(std::string("A\0B", 3))).has_value());
}

// Each wire text is decoded at 178 and compared whole with the expected variant, so the message
// type and every field are checked at once.
TEST(TwsMarketAnswers, DecodeTicksDepthRowsAndTrades) {
    struct Case {
        const char* wire;
        IncomingMessage expected;
    };
    const Case cases[] = {
        {"1|6|9001|1|187.49|300|1|", TickPrice{9001, 1, 187.49, 300.0, 1}},
        {"1|6|9001|2|187.51|200|7|", TickPrice{9001, 2, 187.51, 200.0, 7}},  // all three attribute bits
        {"1|6|9001|9|185.1|0|0|", TickPrice{9001, 9, 185.1, 0.0, 0}},
        {"1|6|9001|1|-1|0|0|", TickPrice{9001, 1, std::nullopt, 0.0, 0}},  // no bid now
        {"1|6|9001|66|10.5|10|0|", TickPrice{9001, 66, 10.5, 10.0, 0}},    // delayed bid
        {"1|6|9001|4|1.7976931348623157E308||0|", TickPrice{9001, 4, std::nullopt, std::nullopt, 0}},
        {"2|6|9001|0|300|", TickSize{9001, 0, 300.0}},
        {"2|6|9001|8|1234567|", TickSize{9001, 8, 1234567.0}},
        {"2|6|9001|5|-1|", TickSize{9001, 5, std::nullopt}},
        {"2|6|9001|0|9223372036854775807|", TickSize{9001, 0, std::nullopt}},
        {"2|6|9001|0|-Infinity|", TickSize{9001, 0, std::nullopt}},
        {"46|6|9001|45|1744745911|", TickString{9001, 45, "1744745911"}},
        {"58|1|9001|3|", MarketDataType{9001, 3}},
        {"12|1|9200|0|0|1|187.49|300|", DepthRow{9200, 0, "", 0, 1, 187.49, 300.0}},
        {"13|1|9200|2|ARCA|2|0|187.53|600|1|", DepthRow{9200, 2, "ARCA", 2, 0, 187.53, 600.0}},
        {"13|1|9200|0|IBEOS|1|1|187.5|5|1||", DepthRow{9200, 0, "IBEOS", 1, 1, 187.5, 5.0}},  // extra field
        {"99|9300|2|1744745911|187.5|100|2|NASDAQ|I|",
         TickByTickTrade{9300, 2, 1744745911, 187.5, 100.0, 2, "NASDAQ", "I"}},
        {"99|9300|3|1744745911|187.49|187.51|300|200|0|", OtherMessage{99}},  // BidAsk: not read
        {"45|6|9001|49|0|", OtherMessage{45}},
        {"81|9001|0.01|9c0001|3|", OtherMessage{81}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.wire);
        auto decoded = decode_message(nul(c.wire), 178);
        ASSERT_TRUE(decoded.has_value()) << decoded.error().text;
        EXPECT_EQ(*decoded, c.expected);
    }
}

TEST(TwsMarketAnswers, RefuseGarbledNumbersAndShortMessages) {
    // The error names the message id, the field count and the failing field counted from 0: in
    // "1|6|9001|1|abc|", field 4 is "abc". The text "-inf" is refused as a price, although
    // -Infinity passes as a size.
    const std::pair<const char*, const char*> cases[] = {
        {"1|6|9001|1|abc|300|1|", "message 1 with 7 fields: field 4 is not a number"},
        {"1|6|9001|1|-inf|300|1|", "message 1 with 7 fields: field 4 is not a number"},
        {"1|6|9001|1|187.49|", "message 1 with 5 fields: message too short"},
        {"12|1|9200|0|x|1|187.49|300|", "message 12 with 8 fields: field 4 is not a number"},
        {"99|9300|2|1744745911|187.5|", "message 99 with 5 fields: message too short"},
    };
    for (const auto& [wire, why] : cases) {
        SCOPED_TRACE(wire);
        auto decoded = decode_message(nul(wire), 178);
        ASSERT_FALSE(decoded.has_value());
        EXPECT_EQ(decoded.error().text, why);
    }
}

}  // namespace
}  // namespace corvax::tws
