/*
 * Tests parse_config, Config::load, read_config and config_to_toml against TOML text and against
 * files written into a temporary directory. parse_config fills defaults for missing keys and
 * reports errors that begin with the file name and name the failing key. Config::load reads from
 * disk and drops the broker credentials, while read_config keeps them and leaves the file
 * untouched. Serialising a parsed configuration and parsing the text again gives back the same
 * values.
 */
#include "corvax/config.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "child_stderr.hpp"

namespace corvax {
namespace {

namespace fs = std::filesystem;

// Each instance makes its own directory from the mkdtemp template and deletes it, with all files
// written into it, on destruction.
class TempDir {
  public:
    TempDir() {
        char tmpl[] = "/tmp/corvax-config-XXXXXX";
        path_ = ::mkdtemp(tmpl);
    }
    ~TempDir() { fs::remove_all(path_); }
    // The stream is a temporary closed at the end of the statement, so the file is complete before
    // its path is returned.
    std::string write(const std::string& name, const std::string& text) const {
        const auto p = path_ / name;
        std::ofstream(p) << text;
        return p.string();
    }
    const fs::path& path() const { return path_; }

  private:
    fs::path path_;
};

// Only broker.base_url is given; every other field must come out at its default.
TEST(Config, MinimalFileGetsDefaults) {
    auto c = parse_config("[broker]\nbase_url = \"https://demo.example\"\n", "c.toml");
    ASSERT_TRUE(c.has_value()) << c.error().display();
    EXPECT_EQ(c->broker.broker_type, BrokerType::Dxtrade);
    EXPECT_EQ(c->broker.base_url, "https://demo.example");
    EXPECT_EQ(c->account.id, std::nullopt);
    EXPECT_FALSE(c->account.allow_live);
    EXPECT_EQ(c->tui.refresh_ms, 100u);
    EXPECT_EQ(c->hotkeys, default_hotkeys());
    EXPECT_EQ(c->hotkeys.size(), 6u);
    EXPECT_EQ(c->hotkeys[2], (HotkeyBinding{"Alt+1", "limit_sell", 1.0, 0.05}));
}

// Unknown keys at the top level and in [broker] are ignored, not refused.
TEST(Config, ReadsEveryKey) {
    auto c = parse_config(R"(theme = "dark"
unknown_top = 1
[broker]
broker_type = "ibkr"
base_url = "u"
gateway_address = "127.0.0.1:4001"
client_id = 7
username = "u1"
password = "p1"
extra = "ignored"
[account]
id = "ACC1"
allow_live = true
[tui]
debug_log = "/tmp/x"
watchlist = ["AAPL", "MSFT"]
confirm_notional = 2500
[[hotkeys]]
key = "F1"
action = "limit_buy"
quantity = 3
)",
                          "c.toml");
    ASSERT_TRUE(c.has_value()) << c.error().display();
    EXPECT_EQ(c->broker.broker_type, BrokerType::Ibkr);
    EXPECT_EQ(c->broker.gateway_address, "127.0.0.1:4001");
    EXPECT_EQ(c->broker.client_id, 7);
    EXPECT_EQ(c->broker.username, "u1");
    EXPECT_EQ(c->account.id, "ACC1");
    EXPECT_TRUE(c->account.allow_live);
    EXPECT_EQ(c->tui.refresh_ms, 100u);  // table present without the key
    EXPECT_EQ(c->tui.debug_log, "/tmp/x");
    EXPECT_EQ(c->tui.watchlist, (std::vector<std::string>{"AAPL", "MSFT"}));
    // The integer 2500 is read into a floating value, as quantity 3 becomes 3.0 below.
    EXPECT_EQ(c->tui.confirm_notional, 2500.0);
    ASSERT_EQ(c->hotkeys.size(), 1u);
    // A [[hotkeys]] array replaces the six defaults instead of adding to them, and the unset
    // offset stays empty.
    EXPECT_EQ(c->hotkeys[0], (HotkeyBinding{"F1", "limit_buy", 3.0, std::nullopt}));
    EXPECT_EQ(c->theme, "dark");
}

// Each fragment must appear in the message; the last case's empty fragment matches anything, so it
// checks only the kind and the prefix.
TEST(Config, ParseErrorsNameTheKey) {
    const std::pair<const char*, const char*> cases[] = {
        {"[account]\nid = \"x\"\n", "missing field `broker`"},
        {"[broker]\nbroker_type = \"dxtrade\"\n", "missing field `broker.base_url`"},
        {"[broker]\nbase_url = \"u\"\nbroker_type = \"IBKR\"\n", "unknown variant `IBKR`"},
        {"[broker]\nbase_url = 5\n", "`broker.base_url`"},
        {"[broker]\nbase_url = \"u\"\nclient_id = 99999999999\n", "`broker.client_id`"},
        {"[broker]\nbase_url = \"u\"\n[tui]\nrefresh_ms = -1\n", "`tui.refresh_ms`"},
        {"[broker]\nbase_url = \"u\"\n[tui]\nwatchlist = [\"A\", 1]\n",
         "invalid type for `tui.watchlist`: expected an array of strings, found integer"},
        {"[broker]\nbase_url = \"u\"\n[tui]\nconfirm_notional = -1\n",
         "invalid value for `tui.confirm_notional`: -1 is not a number of zero or more"},
        {"[broker]\nbase_url = \"u\"\n[[hotkeys]]\naction = \"a\"\n", "missing field `hotkeys[0].key`"},
        {"[broker]\nbase_url = \"u\"\n[account]\nallow_live = \"yes\"\n", "`account.allow_live`"},
        {"[broker]\nbase_url = \"u\"\nbase_url = \"v\"\n", "base_url"},
        {"[broker\n", ""},
    };
    for (const auto& [text, fragment] : cases) {
        auto c = parse_config(text, "/p/c.toml");
        ASSERT_FALSE(c.has_value()) << text;
        EXPECT_EQ(c.error().kind(), Error::Kind::Config);
        const std::string shown = c.error().display();
        // rfind from position 0 can only match at the start, so this checks the message begins
        // with the prefix.
        EXPECT_EQ(shown.rfind("config error: Failed to parse /p/c.toml: ", 0), 0u) << shown;
        EXPECT_NE(shown.find(fragment), std::string::npos) << shown;
    }
}

TEST(Config, LoadFailures) {
    TempDir dir;
    const std::string missing = (dir.path() / "nope.toml").string();
    const std::string folder = dir.path().string();  // metadata works, reading does not
    // The byte \xff never occurs in valid UTF-8, so reading fails before any parsing.
    const std::string bad = dir.write("bad.toml", "theme = \"\xff\"\n");
    // A missing file gets a hint to copy the example file to that same path.
    const std::pair<std::string, std::string> cases[] = {
        {missing,
         "config error: Config file not found: " + missing + ". Copy config.example.toml to " + missing},
        {folder, "config error: Failed to read " + folder + ": Is a directory"},
        {bad, "config error: Failed to read " + bad + ": stream did not contain valid UTF-8"},
    };
    for (const auto& [path, shown] : cases) {
        auto loaded = Config::load(path);
        ASSERT_FALSE(loaded.has_value()) << path;
        EXPECT_EQ(loaded.error().display(), shown);
    }
}

// The file names a username, yet the loaded value has neither username nor password.
TEST(Config, LoadNeverKeepsCredentialsInMemory) {
    TempDir dir;
    const std::string path = dir.write("c.toml", "[broker]\nbase_url = \"u\"\nusername = \"only-user\"\n");
    auto c = Config::load(path);
    ASSERT_TRUE(c.has_value());
    EXPECT_EQ(c->broker.username, std::nullopt);
    EXPECT_EQ(c->broker.password, std::nullopt);
}

// read_config keeps both credentials and leaves the file byte for byte as written; a missing file
// gets the same not-found text as Config::load.
TEST(Config, ReadConfigKeepsLegacyCredentialsAndTheFile) {
    TempDir dir;
    const std::string text = "[broker]\nbase_url = \"u\"\nusername = \"u1\"\npassword = \"p1\"\n";
    const std::string path = dir.write("c.toml", text);
    auto c = read_config(path);
    ASSERT_TRUE(c.has_value());
    EXPECT_EQ(c->broker.username, "u1");
    EXPECT_EQ(c->broker.password, "p1");
    std::ifstream in(path);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), text);
    const std::string missing = (dir.path() / "nope.toml").string();
    EXPECT_EQ(read_config(missing).error().display(),
              "config error: Config file not found: " + missing + ". Copy config.example.toml to " + missing);
}

TEST(Config, SyntaxErrorsDoNotQuoteCredentialLines) {
    const std::string texts[] = {
        "[broker]\nbase_url = \"u\"\npassword = \"s3cr3t-xyz\n",
        "[broker]\nbase_url = \"u\"\nUsername = s3cr3t-xyz\n",
    };
    for (const auto& text : texts) {
        auto c = parse_config(text, "c.toml");
        ASSERT_FALSE(c.has_value());
        EXPECT_EQ(c.error().text().find("s3cr3t-xyz"), std::string::npos) << c.error().text();
        EXPECT_NE(c.error().text().find(" 3 | (not shown: the line may hold a credential)"),
                  std::string::npos)
            << c.error().text();
    }
    // Other lines are still quoted.
    auto other = parse_config("[broker]\nbase_url = \"u\nx = 1\n", "c.toml");
    // The unterminated base_url line holds no credential, so it is quoted.
    ASSERT_FALSE(other.has_value());
    EXPECT_NE(other.error().text().find("base_url = \"u"), std::string::npos) << other.error().text();
}

// With HOME set the path is under ~/.config/corvax; unset, both default_config_path and
// Config::load with no path fail the same way; the three results are joined with '|' on stderr,
// '?' marking an unexpected outcome.
TEST(Config, DefaultPathNeedsHome) {
    const std::string out = testing::child_stderr([] {
        ::setenv("HOME", "/home/trader", 1);
        auto p = default_config_path();
        ::unsetenv("HOME");
        auto none = default_config_path();
        auto load = Config::load(std::nullopt);
        std::fprintf(stderr, "%s|%s|%s", p ? p->c_str() : "?", none ? "?" : none.error().display().c_str(),
                     load ? "?" : load.error().display().c_str());
    });
    EXPECT_EQ(out,
              "/home/trader/.config/corvax/config.toml|config error: Cannot determine home directory|"
              "config error: Cannot determine home directory");
}

// Output writes theme, then broker, account, tui and hotkeys, blank lines between; username,
// password and the unknown theme_not_top are dropped, defaults such as broker_type and allow_live
// are written, and unset optional fields are left out.
TEST(Config, SerialisesEveryFieldInOrderWithoutCredentials) {
    auto c = parse_config(R"([broker]
base_url = "https://demo.example"
username = "u"
password = "secret-pw"
client_id = 3
[tui]
refresh_ms = 250
[[hotkeys]]
key = "F1"
action = "limit_buy"
price_offset = 0.5
theme_not_top = 1
)",
                          "c.toml");
    ASSERT_TRUE(c.has_value());
    // theme is set after parsing because theme_not_top sits inside the hotkey table and does not
    // set it.
    c->theme = "dark";
    const std::string text = config_to_toml(*c);
    EXPECT_EQ(text, R"(theme = "dark"

[broker]
broker_type = "dxtrade"
base_url = "https://demo.example"
client_id = 3

[account]
allow_live = false

[tui]
refresh_ms = 250

[[hotkeys]]
key = "F1"
action = "limit_buy"
price_offset = 0.5
)");
    // What is written reads back to the same configuration.
    auto again = parse_config(text, "c.toml");
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->hotkeys, c->hotkeys);
    EXPECT_EQ(again->tui.refresh_ms, 250u);
    EXPECT_EQ(again->broker.client_id, 3);
}

// A symbol with a dot, such as BRK.B, has to be written as a quoted string to read back as one
// item.
TEST(Config, TheWatchlistSurvivesARewrite) {
    auto c = parse_config("[broker]\nbase_url = \"u\"\n[tui]\nwatchlist = [\"AAPL\", \"BRK.B\"]\n", "c.toml");
    ASSERT_TRUE(c.has_value()) << c.error().display();
    auto again = parse_config(config_to_toml(*c), "c.toml");
    ASSERT_TRUE(again.has_value()) << again.error().display();
    EXPECT_EQ(again->tui.watchlist, (std::vector<std::string>{"AAPL", "BRK.B"}));
}

}  // namespace
}  // namespace corvax
