// Config::load moving plain-text credentials into the real keyring and rewriting the file.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "corvax/config.hpp"
#include "corvax/credentials.hpp"
#include "keyring_support.hpp"

namespace corvax {
namespace {

namespace fs = std::filesystem;
using test::run_process;
using test::test_password;

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The temporary ofstream is flushed and closed at the end of its full expression, so chmod acts on
// the finished file. chmod sets the exact bits whatever the umask is, so 0640 stays 0640.
void write_file(const std::string& path, const std::string& text, mode_t mode) {
    std::ofstream(path, std::ios::binary) << text;
    ::chmod(path.c_str(), mode);
}

// A file's identity, as inode plus permission bits. A new inode means the path now names a
// different file. Equality across two loads means the file was not touched.
struct FileId {
    ino_t inode;
    mode_t mode;
    bool operator==(const FileId&) const = default;
};

// Masking st_mode with 07777 drops the file-type bits, so a regular file written with 0640
// compares equal to 0640u. A failed stat is recorded as a test failure, and the zeroed struct is
// still returned.
FileId file_id(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return {st.st_ino, st.st_mode & 07777};
}

// Yields nullopt when the secret reads back and the error kind otherwise, so a test can expect
// NoEntry for an untouched entry. It assumes get_entry accepts the name.
std::optional<StoreError::Kind> read_kind(std::string_view name) {
    auto r = get_entry(name)->get_secret();
    return r ? std::nullopt : std::optional(r.error().kind());
}

// True only when a secret is present and its bytes equal the expected text. Any read error counts
// as false.
bool stored_equals(std::string_view name, std::string_view expected) {
    auto r = get_entry(name)->get_secret();
    return r && r->view() == expected;
}

// Builds a config in the old layout, with credentials inline under [broker]. An empty argument
// omits its line, so legacy_config("trader-7", "") has a username and no password line.
std::string legacy_config(std::string_view username, std::string_view password) {
    std::string text =
        "# trading setup\n"
        "theme = \"midnight\"\n"
        "[broker]\n"
        "broker_type = \"ibkr\"\n"
        "base_url = \"https://trade.example.test\"\n"
        "gateway_address = \"127.0.0.1:4001\"\n"
        "client_id = 17\n";
    if (!username.empty()) text += "username = \"" + std::string(username) + "\"\n";
    if (!password.empty()) text += "password = \"" + std::string(password) + "\"\n";
    text +=
        "[account]\n"
        "id = \"ACC-42\"\n"
        "allow_live = true\n"
        "[tui]\n"
        "debug_log = \"/tmp/corvax-debug.log\"\n";
    return text;
}

class Migration : public ::testing::Test {
  protected:
    void SetUp() override {
        // Tests clear store entries, which is allowed only on the keyring the with-keyring wrapper
        // sets up. Anywhere else the test stops before touching anything.
        ASSERT_TRUE(test::on_private_keyring()) << "run under tests/support/with-keyring";
        for (const char* name : {"username", "password"}) {
            // The exit status is ignored, because clearing an entry that is already absent is
            // fine. Clearing first keeps one test's stored values from making another's migration
            // look successful.
            run_process({"secret-tool", "clear", "service", "corvax", "username", name});
        }
        path_ = dir_.path() + "/config.toml";
    }

    test::TempDir dir_;
    std::string path_;
};

TEST_F(Migration, MovesCredentialsToTheStoreAndRewritesTheFileOnce) {
    write_file(path_, legacy_config("trader-7", test_password()), 0640);
    // Taken before the load, so a changed inode afterwards shows the file was replaced rather than
    // edited.
    const FileId before = file_id(path_);

    auto config = Config::load(path_);
    ASSERT_TRUE(config.has_value()) << config.error().display();
    EXPECT_FALSE(config->broker.username.has_value());
    EXPECT_FALSE(config->broker.password.has_value());
    EXPECT_TRUE(stored_equals("username", "trader-7"));
    EXPECT_TRUE(stored_equals("password", test_password()));

    const std::string rewritten = slurp(path_);
    // The rewritten file is compared, never printed: a faulty migration may have left the
    // password in it, and a leak in the log makes the wrapper withhold the whole log.
    EXPECT_TRUE(rewritten.find(test_password()) == std::string::npos);
    EXPECT_TRUE(rewritten.find("trader-7") == std::string::npos);
    // The file must equal config_to_toml of the loaded config exactly, so the loader writes its
    // own serialised view rather than patching lines.
    EXPECT_TRUE(rewritten == config_to_toml(*config));
    const FileId after = file_id(path_);
    EXPECT_NE(after.inode, before.inode) << "replaced by rename";
    EXPECT_EQ(after.mode, 0640u) << "permission bits kept";
    // The directory held only config.toml before the load, so a count of 1 means no sibling
    // temporary file remained.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_.path()), fs::directory_iterator{}), 1)
        << "no temp file left";

    // Every other setting survives the round trip; defaults are now written out.
    auto reread = parse_config(rewritten, path_);
    ASSERT_TRUE(reread.has_value()) << reread.error().display();
    EXPECT_EQ(reread->broker.broker_type, BrokerType::Ibkr);
    EXPECT_EQ(reread->broker.base_url, "https://trade.example.test");
    EXPECT_EQ(reread->broker.gateway_address, "127.0.0.1:4001");
    EXPECT_EQ(reread->broker.client_id, 17);
    EXPECT_EQ(reread->account.id, "ACC-42");
    EXPECT_TRUE(reread->account.allow_live);
    // refresh_ms and hotkeys never appeared in the legacy text, so these values can only be the
    // defaults.
    EXPECT_EQ(reread->tui.refresh_ms, 100u);
    EXPECT_EQ(reread->tui.debug_log, "/tmp/corvax-debug.log");
    EXPECT_EQ(reread->hotkeys, default_hotkeys());
    EXPECT_EQ(reread->theme, "midnight");

    // Nothing left to migrate: the second load leaves the file alone.
    auto again = Config::load(path_);
    ASSERT_TRUE(again.has_value()) << again.error().display();
    // The same inode and mode as after the first load show that no second rename happened.
    EXPECT_EQ(file_id(path_), after);
    EXPECT_TRUE(slurp(path_) == rewritten);
}

// Two cases: a username without a password, and a password with an explicit empty username.
// Neither pair is complete, so the load keeps no credentials in memory, stores nothing and leaves
// the file alone.
TEST_F(Migration, IncompleteCredentialsAreDroppedWithoutTouchingStoreOrFile) {
    for (const auto& [user, pass] :
         {std::pair<std::string, std::string>{"trader-7", ""}, {"", test_password()}}) {
        std::string text = legacy_config(user, pass);
        if (user.empty())
            text.replace(text.find("client_id = 17\n"), 15, "client_id = 17\nusername = \"\"\n");
        write_file(path_, text, 0600);
        const FileId before = file_id(path_);

        auto config = Config::load(path_);
        ASSERT_TRUE(config.has_value()) << config.error().display();
        EXPECT_FALSE(config->broker.username.has_value());
        EXPECT_FALSE(config->broker.password.has_value());
        EXPECT_EQ(file_id(path_), before);
        EXPECT_TRUE(slurp(path_) == text);
        EXPECT_EQ(read_kind("username"), StoreError::Kind::NoEntry);
        EXPECT_EQ(read_kind("password"), StoreError::Kind::NoEntry);
    }
}

TEST_F(Migration, FailingStoreLeavesTheFileByteForByte) {
    const std::string text = legacy_config("trader-7", test_password());
    write_file(path_, text, 0600);
    const FileId before = file_id(path_);
    {
        test::PrivateBus no_keyring;
        ASSERT_TRUE(no_keyring.ok());
        // Points the client at a bus with no Secret Service, so storing fails. The load still
        // succeeds and drops the credentials from memory. ScopedEnv is declared after the bus, so
        // the variable is restored before the bus is torn down.
        test::ScopedEnv address("DBUS_SESSION_BUS_ADDRESS", no_keyring.address());
        auto config = Config::load(path_);
        ASSERT_TRUE(config.has_value()) << config.error().display();
        EXPECT_FALSE(config->broker.username.has_value());
        EXPECT_FALSE(config->broker.password.has_value());
    }
    // The scope has closed here, so the variable is restored and the bus daemon stopped before the
    // file is checked.
    EXPECT_EQ(file_id(path_), before);
    EXPECT_TRUE(slurp(path_) == text);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_.path()), fs::directory_iterator{}), 1);
}

TEST_F(Migration, SymlinkedConfigKeepsTheLinkAndRewritesItsTarget) {
    fs::create_directories(dir_.path() + "/dotfiles");
    const std::string real = dir_.path() + "/dotfiles/corvax.toml";
    write_file(real, legacy_config("trader-7", test_password()), 0600);
    // The link target is relative, so it resolves against the directory holding the link, which is
    // dir_.
    fs::create_symlink("dotfiles/corvax.toml", path_);

    auto config = Config::load(path_);
    ASSERT_TRUE(config.has_value()) << config.error().display();
    // Renaming a new file over path_ would have turned it into a regular file. A surviving symlink
    // shows the target was rewritten instead.
    EXPECT_TRUE(fs::is_symlink(path_));
    EXPECT_TRUE(slurp(real) == config_to_toml(*config));
    EXPECT_TRUE(stored_equals("password", test_password()));
}

TEST_F(Migration, PathNameThatIsNotUtf8RewritesThatFileAndNoOther) {
    const std::string home = dir_.path() + "/home";
    // HOME points at a directory that does not exist yet. Its absence afterwards shows the load
    // created nothing there.
    test::ScopedEnv home_env("HOME", home);
    // Byte 0xFF never occurs in UTF-8, so this path name cannot be treated as UTF-8 text.
    const std::string odd = dir_.path() + "/conf\xff.toml";
    write_file(odd, legacy_config("trader-7", test_password()), 0644);

    auto config = Config::load(odd);
    ASSERT_TRUE(config.has_value()) << config.error().display();
    EXPECT_TRUE(slurp(odd) == config_to_toml(*config));
    EXPECT_EQ(file_id(odd).mode, 0644u);
    EXPECT_FALSE(fs::exists(home));
}

}  // namespace
}  // namespace corvax
