// Decoding of the message envelope: accepted forms, required "type", repeated keys,
// what may follow the value.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "dxtrade/stream/messages.hpp"

namespace corvax::dxtrade {
namespace {

// One row of the table. `text` is the raw input and `decodes` says whether `WsEnvelope::parse`
// must yield a value. The last three fields are compared only when it does. They default to an
// empty type and JSON nulls, so a row that gives just the type expects no account id and no body.
struct EnvelopeCase {
    const char* name;
    std::string text;
    bool decodes;
    std::string type = {};
    Json account_id = nullptr;
    Json body = nullptr;
};

// gtest uses `PrintTo` to show a parameter in failure output. Printing only the name keeps long
// inputs, such as the deep nesting rows, out of those messages.
void PrintTo(const EnvelopeCase& c, std::ostream* os) {
    *os << c.name;
}

class EnvelopeDecoding : public ::testing::TestWithParam<EnvelopeCase> {};

TEST_P(EnvelopeDecoding, Decodes) {
    const EnvelopeCase& c = GetParam();
    const auto envelope = WsEnvelope::parse(c.text);
    // `ASSERT` stops the test on a mismatch, so the dereferences below never run on an empty
    // result. The input text is streamed so a failure shows what was parsed.
    ASSERT_EQ(envelope.has_value(), c.decodes) << c.text;
    // A row that correctly fails to decode has nothing further to compare.
    if (!envelope) return;
    EXPECT_EQ(envelope->type, c.type);
    EXPECT_EQ(envelope->account_id, c.account_id);
    EXPECT_EQ(envelope->body, c.body);
}

// Builds a bare nested array, e.g. depth 2 gives "[[]]". The nesting rows place it as the body
// inside an object, so the accepted input nests 127 levels in all and the rejected one 128.
std::string nested_arrays(int depth) {
    return std::string(depth, '[') + std::string(depth, ']');
}

// The last argument names each generated test after its row, so row names must be unique. Taken
// together, the rows fix these rules. The object form ignores unknown keys. The array form holds
// type, account id and body at positions 0 to 2. A repeated top-level key rejects the envelope,
// while inside the body the last one wins. Whitespace may surround the value, but a byte order
// mark or any other trailing text may not.
INSTANTIATE_TEST_SUITE_P(
    Cases, EnvelopeDecoding,
    ::testing::Values(
        EnvelopeCase{"object_form", R"({"type":"T","accountId":"A1","body":{"k":[1]},"extra":0})", true, "T",
                     "A1", Json::parse(R"({"k":[1]})")},
        EnvelopeCase{"only_type_gives_null_account_and_body", R"({"type":"T"})", true, "T"},
        EnvelopeCase{"numeric_account_id_kept_as_value", R"({"type":"T","accountId":42})", true, "T", 42},
        EnvelopeCase{"members_in_any_order_unknown_nested_values_skipped",
                     R"({"x":{"y":[1,{"z":2}]},"body":{"a":{"b":[true]}},"accountId":[1],"type":"T"})", true,
                     "T", Json::parse("[1]"), Json::parse(R"({"a":{"b":[true]}})")},
        EnvelopeCase{"missing_type", R"({"accountId":"A1","body":[]})", false},
        EnvelopeCase{"type_not_a_string", R"({"type":7})", false},
        EnvelopeCase{"type_null", R"({"type":null})", false},
        EnvelopeCase{"type_object", R"({"type":{"a":"T"}})", false},
        EnvelopeCase{"array_of_one", R"(["T"])", true, "T"},
        EnvelopeCase{"array_of_two", R"(["T","A1"])", true, "T", "A1"},
        EnvelopeCase{"array_of_three", R"(["T",1,[2]])", true, "T", 1, Json::parse("[2]")},
        EnvelopeCase{"array_body_keeps_last_repeated_key", R"(["T",null,{"k":1,"k":2}])", true, "T", nullptr,
                     Json::parse(R"({"k":2})")},
        EnvelopeCase{"empty_array", "[]", false}, EnvelopeCase{"array_with_array_type", R"([["T"]])", false},
        EnvelopeCase{"array_of_four", R"(["T",1,2,3])", false},
        EnvelopeCase{"array_with_non_string_type", "[1]", false}, EnvelopeCase{"scalar", R"("T")", false},
        EnvelopeCase{"null", "null", false},
        EnvelopeCase{"repeated_type", R"({"type":"T","type":"U"})", false},
        EnvelopeCase{"repeated_body", R"({"type":"T","body":1,"body":2})", false},
        EnvelopeCase{"repeated_unknown_top_level_key", R"({"type":"T","x":1,"x":2})", false},
        EnvelopeCase{"repeated_key_inside_body_last_wins", R"({"type":"T","body":{"k":1,"k":2}})", true, "T",
                     nullptr, Json::parse(R"({"k":2})")},
        EnvelopeCase{"trailing_whitespace", "{\"type\":\"T\"} \r\n\t", true, "T"},
        EnvelopeCase{"leading_whitespace", " \n{\"type\":\"T\"}", true, "T"},
        EnvelopeCase{"byte_order_mark_before_the_value", "\xEF\xBB\xBF{\"type\":\"T\"}", false},
        EnvelopeCase{"trailing_character", R"({"type":"T"}x)", false},
        EnvelopeCase{"trailing_character_after_space", R"({"type":"T"} x)", false},
        EnvelopeCase{"two_values", R"({"type":"T"}{})", false}, EnvelopeCase{"whitespace_only", " ", false},
        EnvelopeCase{"number_out_of_double_range", R"({"type":"T","body":1e400})", false},
        EnvelopeCase{"invalid_utf8", "{\"type\":\"T\xff\"}", false},
        EnvelopeCase{"nesting_within_limit", R"({"type":"T","body":)" + nested_arrays(126) + "}", true, "T",
                     nullptr, Json::parse(nested_arrays(126))},
        EnvelopeCase{"nesting_beyond_limit", R"({"type":"T","body":)" + nested_arrays(127) + "}", false}),
    [](const ::testing::TestParamInfo<EnvelopeCase>& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace corvax::dxtrade
