// Atmosphere frame splitting: how the parts of one text message are classified.
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "dxtrade/stream/frame.hpp"

namespace corvax::dxtrade {
namespace {

// Two parts in the 8-4-4-4-12 hyphenated hex shape, one lowercase and one uppercase. Both are
// accepted as tracking ids by the cases below.
constexpr const char* kId = "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0";
constexpr const char* kId2 = "ABCDEF01-2345-6789-ABCD-EF0123456789";

// Unknown types come out as Unhandled carrying their type: a compact label per message.
std::vector<std::string> labels(const AtmosphereFrame& frame) {
    std::vector<std::string> out;
    for (const auto& m : frame.messages) {
        // An Unhandled payload is labelled with its type text. Any other payload is labelled "#"
        // plus its variant index, e.g. "#2" for the third alternative. That way the table rows,
        // whose types A and B are unknown, compare plain names.
        if (const auto* u = std::get_if<message::Unhandled>(&m.payload)) {
            out.push_back(u->type);
        } else {
            out.push_back("#" + std::to_string(m.payload.index()));
        }
    }
    return out;
}

// `tracking_id` is `nullopt` when the text must yield none. `messages` lists the expected labels
// in part order.
struct FrameCase {
    const char* name;
    std::string text;
    std::optional<std::string> tracking_id;
    std::vector<std::string> messages;
};

void PrintTo(const FrameCase& c, std::ostream* os) {
    *os << c.name;
}

class FrameSplitting : public ::testing::TestWithParam<FrameCase> {};

TEST_P(FrameSplitting, ClassifiesParts) {
    const FrameCase& c = GetParam();
    const AtmosphereFrame frame = parse_atmosphere_frame(c.text);
    EXPECT_EQ(frame.tracking_id, c.tracking_id);
    EXPECT_EQ(labels(frame), c.messages);
}

// Each of these envelopes is exactly 12 characters long, which is why the rows frame them with
// "12|".
const std::string kA = R"({"type":"A"})";
const std::string kB = R"({"type":"B"})";

// In the handshake row, 53 covers the 36-character id, the bar, the 13-digit timestamp, the bar,
// "X" and the final bar. The id is still picked out and no message results. In the UTF-16 row,
// {"type":" is 9 units, é adds 1 and the emoji 2, making 12. The bar makes 13 and the closing "}
// make 15, so the bar stays inside the message. In the surrogate row, a length of 10 would end
// after the emoji's first unit. It is therefore ignored and the part is split on bars instead. In
// the short-lie row, 11 units cut the envelope's closing brace, so only B survives.
INSTANTIATE_TEST_SUITE_P(
    Cases, FrameSplitting,
    ::testing::Values(
        FrameCase{
            "handshake_length_id_timestamp_padding", std::string("53|") + kId + "|1700000000123|X|", kId, {}},
        FrameCase{"two_envelopes_each_behind_a_length", "12|" + kA + "|12|" + kB, std::nullopt, {"A", "B"}},
        FrameCase{"second_length_glued_to_first_envelope", "12|" + kA + "12|" + kB, std::nullopt, {"A", "B"}},
        FrameCase{"bar_inside_a_framed_message_is_text",
                  R"(14|{"type":"A|B"})" + ("12|" + kB),
                  std::nullopt,
                  {"A|B", "B"}},
        FrameCase{"bar_inside_an_unframed_message_cuts_it", R"({"type":"A|B"}|)" + kB, std::nullopt, {"B"}},
        // Lengths count UTF-16 code units: "é" is one (two bytes), the emoji two (four bytes).
        FrameCase{"length_in_utf16_units",
                  "15|{\"type\":\"\u00e9\U0001F600|\"}" + ("12|" + kB),
                  std::nullopt,
                  {"\u00e9\U0001F600|", "B"}},
        FrameCase{"short_lie_drops_that_message_only", "11|" + kA + "|" + kB, std::nullopt, {"B"}},
        FrameCase{"length_ending_inside_a_surrogate_pair_is_no_length",
                  "10|{\"type\":\"\U0001F600\"}|" + kB,
                  std::nullopt,
                  {"\U0001F600", "B"}},
        FrameCase{
            "length_past_the_limit_is_no_length", "999999999|" + kA + "|" + kB, std::nullopt, {"A", "B"}},
        FrameCase{"second_tracking_id_like_part_is_dropped", std::string(kId) + "|" + kId2, kId, {}},
        FrameCase{"uppercase_hex_tracking_id", std::string("|") + kId2 + "|", kId2, {}},
        FrameCase{"tracking_id_after_a_message", kA + "|" + kId, kId, {"A"}},
        FrameCase{"36_chars_with_g_is_not_an_id", "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1fg", std::nullopt, {}},
        FrameCase{"no_trimming_before_the_id_test", std::string(" ") + kId, std::nullopt, {}},
        FrameCase{"no_trimming_before_the_digit_test", " 12|" + kA, std::nullopt, {"A"}},
        FrameCase{"json_reader_skips_surrounding_whitespace", " \n" + kA + "\r\n", std::nullopt, {"A"}},
        FrameCase{"trailing_garbage_drops_the_envelope", kA + "x", std::nullopt, {}},
        FrameCase{"envelope_without_type_is_dropped", R"({"body":[]}|)" + kB, std::nullopt, {"B"}},
        FrameCase{"empty_text", "", std::nullopt, {}},
        FrameCase{"only_separators_and_digits", "||0|123|", std::nullopt, {}},
        FrameCase{"padding_only", "X", std::nullopt, {}},
        FrameCase{"half_a_message", R"(40|{"type":"QUOTE","body":[{"sym)", std::nullopt, {}}),
    [](const ::testing::TestParamInfo<FrameCase>& p) { return std::string(p.param.name); });

// Typed decoding inside a frame: both length-framed parts decode, stay in text order, and the
// trailing bar adds nothing.
TEST(FrameSplitting, DecodesTypedMessagesInPartOrder) {
    const auto frame = parse_atmosphere_frame(
        R"(55|{"type":"ACCOUNT_SWITCHED","body":{"accountId":"ACC1"}}|53|{"type":"QUOTE","body":[{"symbol":"AAPL","bid":1.5}]}|)");
    ASSERT_EQ(frame.messages.size(), 2u);
    EXPECT_EQ(std::get<message::AccountSwitched>(frame.messages[0].payload).account_id, "ACC1");
    const auto& quotes = std::get<message::Quotes>(frame.messages[1].payload).quotes;
    ASSERT_EQ(quotes.size(), 1u);
    EXPECT_EQ(quotes[0].symbol, "AAPL");
    EXPECT_EQ(quotes[0].bid, 1.5);
}

// One stream's text messages: a message whose length runs past the end of a text message is
// completed by the next, wherever the cut falls (inside the prefix, the text or a UTF-8
// sequence); a message that would outgrow the bound is dropped and the stream goes on.
TEST(FrameSplitting, ReassemblesAMessageAcrossTextMessages) {
    // Three framed envelopes glued without bars. The middle one's 14 counts UTF-16 units: 9 for
    // {"type":", 1 for é, 2 for the emoji and 2 for the closing "}. Its bytes are more, so some
    // cuts split a UTF-8 sequence.
    const std::string stream = "12|" + kA + "14|{\"type\":\"\u00e9\U0001F600\"}" + "12|" + kB;
    // The cut runs to `size` inclusive, so the empty first feed and the empty second feed are both
    // covered.
    for (std::size_t cut = 0; cut <= stream.size(); ++cut) {
        // A fresh splitter per cut keeps buffered state from one iteration out of the next.
        AtmosphereSplitter splitter;
        AtmosphereFrame first = splitter.feed(std::string_view(stream).substr(0, cut));
        AtmosphereFrame second = splitter.feed(std::string_view(stream).substr(cut));
        std::vector<std::string> got = labels(first);
        for (auto& label : labels(second)) got.push_back(label);
        EXPECT_EQ(got, (std::vector<std::string>{"A", "\u00e9\U0001F600", "B"})) << "cut at " << cut;
        // `pending()` reports input held back for a later feed. Zero here means every message was
        // completed and nothing was left over.
        EXPECT_EQ(splitter.pending(), 0u);
    }

    // With a bound of 32, a length prefix above 32 is not treated as a length at all.
    AtmosphereSplitter bounded(32);
    // 40 exceeds the bound, so the part is unframed, incomplete JSON: it yields nothing, and
    // nothing is buffered.
    EXPECT_TRUE(bounded.feed("40|{\"type\":\"A\",\"body\":\"").messages.empty());
    EXPECT_EQ(bounded.pending(), 0u) << "a length past the bound is no length";
    // 30 is within the bound and only 20 units have arrived, so the splitter keeps the partial
    // text for the next feed.
    EXPECT_TRUE(bounded.feed("30|{\"type\":\"A\",\"body\":\"").messages.empty());
    EXPECT_GT(bounded.pending(), 0u);
    // The run of x's completes or overruns the buffered message without producing one. B, behind
    // the bar, still decodes, and the buffer is empty afterwards.
    EXPECT_EQ(labels(bounded.feed(std::string(40, 'x') + "|" + kB)), std::vector<std::string>{"B"});
    EXPECT_EQ(bounded.pending(), 0u);
}

}  // namespace
}  // namespace corvax::dxtrade
