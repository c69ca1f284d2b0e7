#include "corvax/debug.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>

#include "child_stderr.hpp"

namespace corvax {
namespace {

TEST(DebugLog, LogAlwaysWritesOneStampedLine) {
    const std::string out = testing::child_stderr([] { log_always("abc"); });
    EXPECT_TRUE(std::regex_match(out, std::regex(R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}\] abc\n)"))) << out;
}

// Runs in a fresh process: reads the switch, then changes the environment and reads it again.
TEST(DebugSwitch, DISABLED_Report) {
    const bool first = debug_enabled();
    ::setenv("CORVAX_DEBUG", "1", 1);
    write_stderr(first == debug_enabled() ? (first ? "on" : "off") : "changed");
}

TEST(DebugLog, SwitchIsReadOnceAndAcceptsAnyValue) {
    struct Case {
        const char* value;  // nullptr: unset
        bool expected;
    };
    for (const Case c : {Case{"", true}, Case{"0", true}, Case{"false", true}, Case{nullptr, false},
                         Case{"\xff\xfe", false}}) {
        EXPECT_EQ(testing::run_self_test("DebugSwitch.DISABLED_Report", c.value), c.expected ? "on" : "off")
            << (c.value ? c.value : "(unset)");
    }
}

}  // namespace
}  // namespace corvax
