#include "corvax/debug.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>

#include "child_stderr.hpp"

namespace corvax {
namespace {

TEST(DebugLog, LogAlwaysWritesOneStampedLine) {
    const std::string out = testing::child_stderr([] { log_always("abc"); });
    // "[YYYY-MM-DD HH:MM:SS.mmm] abc\n": digits where the template has 9s.
    const std::string shape = "[9999-99-99 99:99:99.999] abc\n";
    ASSERT_EQ(out.size(), shape.size()) << out;
    for (std::size_t i = 0; i < shape.size(); ++i) {
        if (shape[i] == '9')
            EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(out[i]))) << out;
        else
            EXPECT_EQ(out[i], shape[i]) << out;
    }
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
