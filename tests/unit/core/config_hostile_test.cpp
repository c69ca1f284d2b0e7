// Hostile input to the configuration loader, and the quoting of peer text and JSON.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "corvax/config.hpp"
#include "corvax/peer_text.hpp"
#include "history_time.hpp"

namespace corvax {
namespace {

namespace fs = std::filesystem;

// Each case pairs an input with its expected output: printable text, multi-byte UTF-8 and tab pass
// through unchanged, while other control bytes, DEL and bytes that do not form valid UTF-8 become
// \xNN escapes; a well-formed C1 control shows as the escape of its code point, so its two bytes
// give one escape.
TEST(PeerText, EscapesControlsAndBadBytesAndKeepsTheRest) {
    const std::pair<std::string, std::string> cases[] = {
        {"plain text, ünïcödé ✓", "plain text, ünïcödé ✓"},
        {"tab\tstays", "tab\tstays"},
        {"\x1b]0;title\x07\x1b[2J", R"(\x1b]0;title\x07\x1b[2J)"},
        {"a\r\nb", R"(a\x0d\x0ab)"},
        {std::string("nul\0end", 7), R"(nul\x00end)"},
        {"del\x7f", R"(del\x7f)"},
        {"csi\xc2\x9b"
         "31m",
         R"(csi\x9b31m)"},                    // C1 control, well-formed UTF-8
        {"bad\xff\xc3(", R"(bad\xff\xc3()"},  // invalid and truncated sequences
        {"\xed\xa0\x80", R"(\xed\xa0\x80)"},  // a surrogate is not UTF-8
        {"\xe2\x82", R"(\xe2\x82)"},          // cut at the end
    };
    // The input is streamed after a failed comparison so the raw case can be seen.
    for (const auto& [in, out] : cases) EXPECT_EQ(peer_text(in), out) << in;
}

// The default bound is 500 characters; past it the kept prefix gets a marker that counts the
// dropped bytes, not characters.
TEST(PeerText, CutsAtTheBoundInCharactersWithAMarker) {
    EXPECT_EQ(peer_text(std::string(500, 'a')), std::string(500, 'a'));
    EXPECT_EQ(peer_text(std::string(501, 'a')), std::string(500, 'a') + "…[truncated 1 bytes]");
    // "ééééé" is ten bytes; keeping two characters keeps four bytes, so the marker reports six.
    EXPECT_EQ(peer_text("ééééé", 2), "éé…[truncated 6 bytes]");
    // An escaped character counts as one, however long its escape.
    EXPECT_EQ(peer_text("\x1b\x1b\x1bxyz", 4), R"(\x1b\x1b\x1bx)"
                                               "…[truncated 2 bytes]");
    // 50 << 20 is 52428800 bytes; keeping 500 leaves 52428300 dropped, so the result is only the
    // prefix plus the marker, however large the input.
    EXPECT_EQ(peer_text(std::string(50 << 20, 'z')).size(),
              500 + std::string("…[truncated 52428300 bytes]").size());
    // bounded_text leaves newlines and quotes unescaped: its six kept characters are brace,
    // newline, two spaces, quote and é, and the six bytes after them are dropped.
    EXPECT_EQ(bounded_text("{\n  \"é\": 1\n}", 6), "{\n  \"é…[truncated 6 bytes]");
    EXPECT_EQ(bounded_text("short", 6), "short");
}

// The peer's body is escaped inside the message, its trailing newline included.
TEST(PeerText, MessagesQuotingPeersEscapeThem) {
    EXPECT_EQ(Error::http_status(400, "https://h/api", "oops\x1b[2J\n").display(),
              R"(HTTP error: HTTP 400 from https://h/api: oops\x1b[2J\x0a)");
}

// Each helper builds depth opening brackets and as many closing ones; 127 levels parse, 128 are
// refused, and 200000 levels get the same message.
TEST(PeerJson, RefusesDeepNestingBeforeBuildingAnything) {
    const auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    EXPECT_TRUE(parse_peer_json(nested(127)).has_value());
    EXPECT_EQ(parse_peer_json(nested(128)).error(), "JSON nested deeper than 127 levels");
    EXPECT_EQ(parse_peer_json(nested(200'000)).error(), "JSON nested deeper than 127 levels");
    // The strict reader of REST answers has the same bound.
    EXPECT_TRUE(parse_json_strict(nested(127)).has_value());
    EXPECT_EQ(parse_json_strict(nested(128)).error().display(),
              "JSON error: JSON nested deeper than 127 levels");
    EXPECT_EQ(parse_json_strict("{\"a\":" + nested(200'000) + "}").error().display(),
              "JSON error: JSON nested deeper than 127 levels");
    // Brackets inside strings, also after an escaped quote, are text.
    const std::string in_string = R"({"a":"\")" + std::string(300, '[') + R"("})";
    // The value opens with an escaped quote followed by 300 brackets, so it reads as one string of
    // 301 characters instead of 300 nesting levels.
    ASSERT_TRUE(parse_peer_json(in_string).has_value());
    EXPECT_EQ((*parse_peer_json(in_string))["a"].get<std::string>().size(), 301u);
    // The parser's own complaint is quoted safely and bounded.
    const auto bad = parse_peer_json("\"" + std::string(100'000, 'q') + "\x1b");
    // The input is an unterminated string of 100000 letters ending in an escape byte.
    ASSERT_FALSE(bad.has_value());
    // The complaint stays under 700 bytes and holds no raw escape byte, so quoting the input does
    // not pass it through.
    EXPECT_LT(bad.error().size(), 700u);
    EXPECT_EQ(bad.error().find('\x1b'), std::string::npos);
}

TEST(ConfigHostile, NestingIsBoundedAndStringsAndCommentsDoNotCount) {
    const auto with_value = [](const std::string& value) {
        return "[broker]\nbase_url = \"u\"\nv = " + value + "\n";
    };
    const auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    EXPECT_TRUE(parse_config(with_value(nested(32)), "c.toml").has_value());
    auto deep = parse_config(with_value(nested(33)), "c.toml");
    ASSERT_FALSE(deep.has_value());
    EXPECT_EQ(
        deep.error().display(),
        "config error: Failed to parse c.toml: arrays or tables nested deeper than 32 levels at line 3");
    // Each text puts 40 brackets where they are not syntax: a basic string with an escaped quote,
    // a literal string whose backslash does not escape, a multi-line string holding two quotes, a
    // multi-line literal ending in four quotes, and a comment.
    const std::string brackets(40, '[');
    const std::string texts[] = {
        "\"" + brackets + "\\\"" + brackets + "\"",
        "'" + brackets + "\\'",
        "\"\"\"\n" + brackets + "\"\"\n\"\"\"",
        "'''" + brackets + "''''",
        "1 # " + brackets,
    };
    for (const auto& text : texts) {
        auto c = parse_config(with_value(text), "c.toml");
        EXPECT_TRUE(c.has_value()) << text << "\n" << (c ? "" : c.error().display());
    }
    // Inline tables and the parts of dotted keys (in a header, a key, an inline table) nest too.
    std::string dotted = "a";
    // After the loop the key has 41 parts.
    for (int n = 0; n < 40; ++n) dotted += ".a";
    const std::string deep_texts[] = {
        "z = " + std::string(4000, '{') + "}",
        dotted + " = 1",
        "[" + dotted + "]",
        "z = {b = 1, " + dotted + " = 2}",
        "z = [[[[[[[[[[[[[[[[[[[[{" + dotted.substr(0, 30) + " = 1}]]]]]]]]]]]]]]]]]]]]",
    };
    for (const auto& text : deep_texts) {
        auto c = parse_config("[broker]\nbase_url = \"u\"\n[t]\n" + text + "\n", "c.toml");
        ASSERT_FALSE(c.has_value()) << text;
        EXPECT_NE(c.error().display().find("nested deeper than 32 levels at line 4"), std::string::npos)
            << c.error().display();
    }
    // Dotted keys, inline tables and arrays well under the limit still parse, and the dots in
    // numbers such as 1.5 are not taken as key parts.
    const std::string shallow =
        "[broker]\nbase_url = \"u\"\n[a.b.c]\nd.e.f = {g.h = [1.5, 2.25, {i = 3}]}\n"
        "[[hotkeys]]\nkey = \"K\"\naction = \"A\"\nquantity = 1.5\n";
    EXPECT_TRUE(parse_config(shallow, "c.toml").has_value());
}

// Creates a unique directory from the template with mkdtemp and removes it, with everything
// inside, when destroyed.
class TempDir {
  public:
    TempDir() {
        char tmpl[] = "/tmp/corvax-hostile-XXXXXX";
        path_ = ::mkdtemp(tmpl);
    }
    ~TempDir() { fs::remove_all(path_); }
    const fs::path& path() const { return path_; }

  private:
    fs::path path_;
};

TEST(ConfigHostile, OnlyARegularFileOfBoundedSizeIsRead) {
    TempDir dir;
    const std::string fifo = (dir.path() / "fifo").string();
    // A FIFO is not a regular file and must be refused.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string large = (dir.path() / "large.toml").string();
    {
        std::ofstream out(large);
        // The two header lines take 24 bytes, so with the comment line and the final newline this
        // file is two bytes over 1048576.
        out << "[broker]\nbase_url = \"u\"\n" << std::string((1 << 20) - 23, '#') << "\n";
    }
    const std::string fits = (dir.path() / "fits.toml").string();
    {
        std::ofstream out(fits);
        // Here 24 header bytes, one '#', 1048550 spaces and a newline come to exactly 1048576
        // bytes, checked below, so a file at the limit is still read.
        out << "[broker]\nbase_url = \"u\"\n#" << std::string((1 << 20) - 26, ' ') << "\n";
    }
    ASSERT_EQ(fs::file_size(fits), 1u << 20);
    // Each refused path is paired with the reason expected after the path in the error.
    const std::pair<std::string, std::string> refused[] = {
        {fifo, "not a regular file"},
        {"/dev/zero", "not a regular file"},
        {large, "larger than 1048576 bytes"},
        {dir.path().string(), "Is a directory"},
    };
    for (const auto& [path, reason] : refused) {
        auto c = Config::load(path);
        ASSERT_FALSE(c.has_value()) << path;
        EXPECT_EQ(c.error().display(), "config error: Failed to read " + path + ": " + reason);
    }
    EXPECT_TRUE(Config::load(fits).has_value());
}

// Years from -32767 to 32767 parse; any year past either end reports out of range.
TEST(HistoryDates, YearsTheCalendarCannotHoldAreOutOfRange) {
    EXPECT_TRUE(cli::parse_date("32767-12-31").has_value());
    EXPECT_TRUE(cli::parse_date("-32767-01-01").has_value());
    for (const char* text : {"32768-01-01", "40000-01-01", "-32768-01-01", "262142-01-01"}) {
        EXPECT_EQ(cli::parse_date(text).error(), "input is out of range") << text;
    }
}

}  // namespace
}  // namespace corvax
