// The decoder on hostile or oddly delivered input: chunking, truncation, unknown
// ids, bad counts and oversized length prefixes.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <random>
#include <variant>

#include "tws/decoder.hpp"
#include "tws/framing.hpp"
#include "wire_text.hpp"

namespace corvax::tws {
namespace {

using testing::nul;

// One sample per message shape, written with '|' where the wire has a NUL; nul converts them.
// Index 8 uses the unknown id 999 and must decode as OtherMessage.
const std::vector<std::string> kMessages = {
    "15|1|DU1234567,DU7654321|",
    "9|1|12|",
    "4|2|-1|2104|Market data farm connection is OK:usfarm||",
    "61|3|DU1234567|265598|AAPL|STK||0.0|||NASDAQ|USD|AAPL|NMS|100|150.25|",
    "62|1|",
    "3|12|Filled|100|0|187.5|987654321|0|187.5|7||0|",
    "63|1|9001|DU1234567|NetLiquidation|100000.50|USD|",
    "64|1|9001|",
    "999|whatever|fields|",
    "94|9100|-125.5|310.25|1.7976931348623157E308|",
    "79|9000|2|265598|AAPL|STK|NASDAQ|USD|2|OPT|WAR|APPLE INC||38708077|APC|STK|IBIS|EUR|0|APPLE INC||",
    "11|-1|12|265598|AAPL|STK||0.0|||ISLAND|USD|AAPL|NMS|0000e0d5.67fe667b.01.01|20250415  "
    "19:38:31|DU1234567|"
    "ISLAND|BOT|100|187.5|987654321|7|0|100|187.5|||||2|0|",
};

// Concatenates every framed message, as a socket would deliver them back to back.
std::string stream_of_all() {
    std::string bytes;
    for (const auto& m : kMessages) bytes += frame(nul(m));
    return bytes;
}

// Pulls every complete frame from the reader and decodes it at server version 178. An empty
// optional means the reader needs more bytes, which ends this call.
std::vector<IncomingMessage> drain(FrameReader& reader) {
    std::vector<IncomingMessage> out;
    while (true) {
        auto payload = reader.next();
        EXPECT_TRUE(payload.has_value());
        if (!payload || !*payload) break;
        auto decoded = decode_message(**payload, 178);
        EXPECT_TRUE(decoded.has_value()) << (decoded ? "" : decoded.error().text);
        if (decoded) out.push_back(std::move(*decoded));
    }
    return out;
}

TEST(TwsFraming, ChunkingDoesNotChangeTheDecodedMessages) {
    const std::string bytes = stream_of_all();
    FrameReader whole;
    whole.feed(bytes);
    const auto expected = drain(whole);
    ASSERT_EQ(expected.size(), kMessages.size());
    EXPECT_EQ(std::get<OtherMessage>(expected[8]).message_id, 999);

    // Feeding one byte at a time splits each length prefix and each payload at every possible
    // point.
    FrameReader single;
    std::vector<IncomingMessage> by_byte;
    for (char ch : bytes) {
        single.feed(std::string_view(&ch, 1));
        for (auto& m : drain(single)) by_byte.push_back(std::move(m));
    }
    EXPECT_EQ(by_byte, expected);

    // A fixed seed keeps the random chunk sizes of 1 to 64 the same on every run.
    std::mt19937 rng(20250415);
    for (int round = 0; round < 20; ++round) {
        FrameReader random;
        std::vector<IncomingMessage> got;
        std::size_t at = 0;
        while (at < bytes.size()) {
            const std::size_t n = std::uniform_int_distribution<std::size_t>(1, 64)(rng);
            // substr clamps at the end, so the last chunk may be shorter than n.
            random.feed(std::string_view(bytes).substr(at, n));
            at += n;
            for (auto& m : drain(random)) got.push_back(std::move(m));
        }
        EXPECT_EQ(got, expected) << "round " << round;
        // After the last byte nothing may stay buffered, which shows no frame was left half read.
        EXPECT_EQ(random.buffered(), 0u);
    }
}

TEST(TwsFraming, OversizedLengthIsRejectedBeforeReadingThePayload) {
    FrameReader reader;
    // Read big-endian, the four bytes give 16777216, one above the limit of 16777215. next fails
    // at once, without waiting for any payload.
    reader.feed(testing::hex_bytes({0x01, 0x00, 0x00, 0x00}));  // 16 MiB
    auto next = reader.next();
    ASSERT_FALSE(next.has_value());
    EXPECT_EQ(next.error().text, "frame length 16777216 exceeds the limit of 16777215 bytes");

    FrameReader at_limit;
    // 00 FF FF FF announces exactly the limit, which is accepted. next succeeds with no payload
    // yet and waits for more bytes.
    at_limit.feed(testing::hex_bytes({0x00, 0xFF, 0xFF, 0xFF}));
    auto waiting = at_limit.next();
    ASSERT_TRUE(waiting.has_value());
    EXPECT_FALSE(waiting->has_value());
}

TEST(TwsDecoder, EveryTruncationIsAnErrorForThatMessageOnly) {
    // Drop trailing fields one by one: each shorter message must fail cleanly, and
    // the stream around it keeps decoding because frames delimit messages.
    for (const auto& text : kMessages) {
        const auto full = nul(text);
        const auto fields = split_fields(full);
        // Messages that decode as OtherMessage are skipped, because their fields are never read.
        if (std::holds_alternative<OtherMessage>(*decode_message(full, 178))) continue;
        std::size_t cut = full.size();
        // k walks from the last field down to field 1. cut is the offset where field k starts, so
        // shorter keeps fields 0 to k-1.
        for (std::size_t k = fields.size() - 1; k >= 1; --k) {
            cut = static_cast<std::size_t>(fields[k].data() - full.data());
            const std::string shorter = full.substr(0, cut);
            auto decoded = decode_message(shorter, 178);
            EXPECT_FALSE(decoded.has_value()) << text << " cut to " << k << " fields";

            FrameReader reader;
            // A valid frame carrying order id 77 follows the truncated one and must still decode.
            // This shows one failed message does not desynchronise the stream.
            reader.feed(frame(shorter) + frame(nul("9|1|77|")));
            auto first = reader.next();
            ASSERT_TRUE(first && *first);
            EXPECT_FALSE(decode_message(**first, 178));
            auto second = reader.next();
            ASSERT_TRUE(second && *second);
            EXPECT_EQ(std::get<NextValidId>(*decode_message(**second, 178)).order_id, 77);
        }
    }
}

TEST(TwsDecoder, RejectsBadCountsAndUnknownConditionsWithoutLooping) {
    struct Case {
        std::string text;
        std::string error;
    };
    // Counts are checked against the fields actually left. 999999999 cannot fit in five fields,
    // and x or -1 are refused outright, so no loop runs on them.
    const Case cases[] = {
        {"79|9000|999999999|1|A|", "message 79 with 5 fields: count 999999999 exceeds the message"},
        {"79|9000|x|", "message 79 with 3 fields: count is not a non-negative number"},
        {"79|9000|-1|", "message 79 with 3 fields: count is not a non-negative number"},
        {"", "empty message"},
        {"abc|", "message id is not a number"},
        {"61|3|", "message 61 with 2 fields: message too short"},
    };
    for (const auto& c : cases) {
        auto decoded = decode_message(nul(c.text), 178);
        ASSERT_FALSE(decoded.has_value()) << c.text;
        EXPECT_EQ(decoded.error().text, c.error);
    }
}

TEST(TwsDecoder, UsedNumberThatDoesNotParseMakesTheMessageUndecodable) {
    // Read as 0, a garbled remaining would show a working order as fully filled.
    const std::pair<std::string, std::string> cases[] = {
        {"3|12|Submitted|1e2|x|0|987|0|0|7||0|", "message 3 with 12 fields: field 4 is not a number"},
        {"3|1x|Submitted|0|10|0|987|0|0|7||0|", "message 3 with 12 fields: field 1 is not a number"},
        {"61|3|DU1|1|X|STK||0|||N|USD|X|X|10 0|1.5|", "message 61 with 16 fields: field 14 is not a number"},
        {"61|3|DU1|1|X|STK||0|||N|USD|X|X|100|abc|", "message 61 with 16 fields: field 15 is not a number"},
        {"94|9100|-12O.5|||", "message 94 with 5 fields: field 2 is not a number"},
        // Only decimal notation: no digit grouping, hexadecimal, NaN or C's infinity words.
        {"61|3|DU1|1|X|STK||0|||N|USD|X|X|1,000|1.5|", "message 61 with 16 fields: field 14 is not a number"},
        {"61|3|DU1|1|X|STK||0|||N|USD|X|X|0x10|1.5|", "message 61 with 16 fields: field 14 is not a number"},
        {"61|3|DU1|1|X|STK||0|||N|USD|X|X|NaN|1.5|", "message 61 with 16 fields: field 14 is not a number"},
        {"61|3|DU1|1|X|STK||0|||N|USD|X|X|100|inf|", "message 61 with 16 fields: field 15 is not a number"},
        {"3|3.0|Submitted|0|10|0|987|0|0|7||0|", "message 3 with 12 fields: field 1 is not a number"},
    };
    for (const auto& [text, error] : cases) {
        auto decoded = decode_message(nul(text), 178);
        ASSERT_FALSE(decoded.has_value()) << text;
        EXPECT_EQ(decoded.error().text, error);
    }
}

TEST(TwsDecoder, UnsetMarkersReadAsUnsetAndEscapesDecode) {
    // "1e2" is accepted as 100 for filled, the empty remaining reads as 0, and the maximum double
    // in the last field leaves mkt_cap_price unset.
    auto status = decode_message(nul("3|12|Submitted|1e2||0|987|0|0|7||1.7976931348623157E308|"), 178);
    ASSERT_TRUE(status);
    EXPECT_EQ(std::get<OrderStatus>(*status).filled, 100.0);
    EXPECT_EQ(std::get<OrderStatus>(*status).remaining, 0.0);
    EXPECT_EQ(std::get<OrderStatus>(*status).mkt_cap_price, std::nullopt);

    // Fields the client does not read never fail the message, whatever they hold.
    auto order_end = decode_message(nul("53|x|"), 178);
    ASSERT_TRUE(order_end);
    EXPECT_TRUE(std::holds_alternative<OpenOrderEnd>(*order_end));

    auto error = decode_message(nul("4|2|-1|2104|Caf\\u00e9 \\u20ac ok\\x \\uZZZZ||"), 178);
    ASSERT_TRUE(error);
    EXPECT_EQ(std::get<ApiMessage>(*error).message, "Caf\xC3\xA9 \xE2\x82\xAC ok\\x \\uZZZZ");

    // The int32 and int64 limits, an empty field and the maximum double all read as position 0.
    // The cost 1.0E-4 shows that exponent form parses.
    for (const char* unset :
         {"2147483647", "9223372036854775807", "-9223372036854775808", "", "1.7976931348623157E308"}) {
        auto pos = decode_message(nul(fmt::format("61|3|DU1|1|X|STK||0|||N|USD|X|X|{}|1.0E-4|", unset)), 178);
        ASSERT_TRUE(pos) << unset;
        EXPECT_EQ(std::get<PositionLine>(*pos).position, 0.0) << unset;
        EXPECT_EQ(std::get<PositionLine>(*pos).avg_cost, 1.0e-4);
    }
    // Every "no value" marker of a price is unset, never a huge or infinite number.
    for (const char* unset :
         {"", "1.7976931348623157E308", "-1.7976931348623157E308", "Infinity", "-Infinity"}) {
        auto pos = decode_message(nul(fmt::format("61|3|DU1|1|X|STK||0|||N|USD|X|X|5|{}|", unset)), 178);
        ASSERT_TRUE(pos) << unset;
        EXPECT_EQ(std::get<PositionLine>(*pos).avg_cost, std::nullopt) << unset;
        auto pnl = decode_message(nul(fmt::format("94|9100|{}|{}|{}|", unset, unset, unset)), 178);
        ASSERT_TRUE(pnl) << unset;
        EXPECT_EQ(std::get<Pnl>(*pnl).daily, std::nullopt) << unset;
    }
}

TEST(TwsDecoder, MessageWithMoreFieldsThanAnyWeReadIsRefusedBeforeSplitting) {
    // Each NUL ends one field, so "999" plus kMaxMessageFields NULs makes exactly the maximum
    // field count and is accepted as an unknown message.
    EXPECT_TRUE(decode_message(std::string("999") + std::string(kMaxMessageFields, '\0'), 178));
    // 2^20 NULs make 1048576 fields. The message is refused by counting, before the fields are
    // split.
    const auto refused = decode_message(std::string(std::size_t{1} << 20, '\0'), 178);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text, "message with 1048576 fields (more than 2000)");
}

TEST(TwsText, AnErrorQuotingThePeerEscapesIt) {
    // Control characters from the peer are shown as \x escapes inside the error text.
    EXPECT_EQ(describe(ApiMessage{
                  .id = 7, .code = 200, .message = "No\x1b]0;x\x07 def", .advanced_order_reject_json = ""}),
              R"(TWS error 200 (id 7): No\x1b]0;x\x07 def)");
}

}  // namespace
}  // namespace corvax::tws
