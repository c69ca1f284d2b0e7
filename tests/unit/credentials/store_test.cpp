// The credential store against a real gnome-keyring on the private session bus that
// tests/support/with-keyring provides for this executable.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "corvax/credentials.hpp"
#include "credentials/secret_service.hpp"
#include "keyring_support.hpp"

namespace corvax {
namespace {

using test::run_process;
using test::test_password;

std::string lookup_with_secret_tool(const std::string& name) {
    return run_process({"secret-tool", "lookup", "service", "corvax", "username", name}).out;
}

// Returns get_entry's own error unchanged, so callers see an entry error or a read error in the
// same StoreResult.
StoreResult<Secret> read(std::string_view name) {
    auto entry = get_entry(name);
    if (!entry) return std::unexpected(entry.error());
    return entry->get_secret();
}

// True only when both the entry and set_secret succeed. The error detail is dropped.
bool store(std::string_view name, std::string_view secret) {
    auto entry = get_entry(name);
    return entry && entry->set_secret(secret).has_value();
}

class KeyringTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(test::on_private_keyring()) << "run under tests/support/with-keyring";
        // Each test starts from an empty store.
        for (const char* name : {"username", "password", "other"}) {
            run_process({"secret-tool", "clear", "service", "corvax", "username", name});
        }
    }
};

TEST_F(KeyringTest, StoredSecretsReadBackUnchanged) {
    // The secrets cover surrounding spaces, 3000 bytes and a single character. All are stored
    // under "other", so each read must return the latest store, not an earlier one.
    const std::string long_secret(3000, 'x');
    for (const std::string& secret : {std::string("trader-7"), test_password(), std::string(" spaced out "),
                                      long_secret, std::string("x")}) {
        ASSERT_TRUE(store("other", secret));
        auto back = read("other");
        ASSERT_TRUE(back.has_value()) << back.error().display();
        // Only the length goes into the failure message, so the test password is never printed.
        EXPECT_TRUE(back->view() == secret) << "length " << secret.size();
    }
}

TEST_F(KeyringTest, StoreReplacesTheEarlierItem) {
    ASSERT_TRUE(store("password", "first-value"));
    ASSERT_TRUE(store("password", test_password()));
    auto back = read("password");
    ASSERT_TRUE(back.has_value()) << back.error().display();
    EXPECT_TRUE(back->view() == test_password());
    const auto items =
        run_process({"secret-tool", "search", "--all", "service", "corvax", "username", "password"});
    // Each item in the secret-tool search output is counted by its '[' character. One item shows
    // the second store replaced the first instead of adding beside it.
    EXPECT_EQ(std::count(items.out.begin(), items.out.end(), '['), 1) << "exactly one item after a replace";
}

TEST_F(KeyringTest, InteroperatesWithSecretToolBothWays) {
    ASSERT_TRUE(store("password", test_password()));
    EXPECT_TRUE(lookup_with_secret_tool("password") == test_password());

    // secret-tool store takes the secret from standard input, which run_process feeds with
    // "seeded-user".
    const auto seeded =
        run_process({"secret-tool", "store", "--label=seeded", "service", "corvax", "username", "username"},
                    "seeded-user");
    ASSERT_EQ(seeded.status, 0);
    auto back = read("username");
    ASSERT_TRUE(back.has_value()) << back.error().display();
    EXPECT_EQ(back->view(), "seeded-user");

    // Our store replaces the item secret-tool created, and secret-tool sees the new value.
    ASSERT_TRUE(store("username", "replaced-user"));
    EXPECT_EQ(lookup_with_secret_tool("username"), "replaced-user");
    const auto items =
        run_process({"secret-tool", "search", "--all", "service", "corvax", "username", "username"});
    EXPECT_EQ(std::count(items.out.begin(), items.out.end(), '['), 1) << items.out;
    // The item now carries the store's own label instead of "seeded", so the store rewrote that
    // item rather than adding another.
    EXPECT_NE(items.out.find("label = corvax username"), std::string::npos) << items.out;
}

TEST_F(KeyringTest, MissingEntryIsNoEntryWithItsText) {
    auto back = read("password");
    ASSERT_FALSE(back.has_value());
    EXPECT_EQ(back.error().kind(), StoreError::Kind::NoEntry);
    EXPECT_EQ(back.error().display(), "no secret stored for service \"corvax\" and entry \"password\"");
}

TEST_F(KeyringTest, NegotiatesTheEncryptedTransport) {
    auto session = secret_service::Session::open();
    ASSERT_TRUE(session.has_value()) << session.error().display();
    // Session::open must settle on this algorithm rather than the plain transport, so secrets are
    // encrypted before they reach the bus.
    EXPECT_EQ(secret_service::algorithm_name(session->transport()), "dh-ietf1024-sha256-aes128-cbc-pkcs7");
}

// Watches the bus with dbus-monitor while storing and reading: the password's bytes must
// never appear in any message, while the calls themselves are in the capture.
TEST_F(KeyringTest, SecretNeverCrossesTheBusInTheClear) {
    test::TempDir dir;
    const std::string capture = dir.path() + "/bus.pcap";
    test::Child monitor({"dbus-monitor", "--session", "--pcap"}, capture);
    // Re-reads the whole capture each time, because the monitor keeps appending to the file.
    const auto slurp = [&] {
        std::ifstream in(capture, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    // A marker call that the monitor must have seen proves it is capturing.
    const auto wait_for_marker = [&](const std::string& marker) {
        // Up to 100 tries 50 ms apart, about 5 s. Each try sends a fresh NameHasOwner call that
        // carries the marker as its argument, and the loop stops once that string is in the
        // capture.
        for (int i = 0; i < 100; ++i) {
            run_process({"dbus-send", "--session", "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                         "org.freedesktop.DBus.NameHasOwner", "string:" + marker});
            if (slurp().find(marker) != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    };
    // Without proof the monitor is already capturing, an empty capture would pass the leak check
    // below.
    ASSERT_TRUE(wait_for_marker("corvax.test.capture.start"));
    ASSERT_TRUE(store("password", test_password()));
    auto back = read("password");
    ASSERT_TRUE(back.has_value()) << back.error().display();
    // The end marker ensures every message from the store and the read is in the file before the
    // monitor is stopped.
    ASSERT_TRUE(wait_for_marker("corvax.test.capture.end"));
    monitor.stop();

    const std::string bytes = slurp();
    // These call names show the capture really covered the store and the read, so a missing
    // password means it was encrypted, not missed.
    EXPECT_NE(bytes.find("CreateItem"), std::string::npos);
    EXPECT_NE(bytes.find("GetSecret"), std::string::npos);
    EXPECT_TRUE(bytes.find(test_password()) == std::string::npos)
        << "the password crossed the bus in the clear";
}

TEST_F(KeyringTest, LoadCredentialsReadsBothEntries) {
    ASSERT_TRUE(store("username", "trader-7"));
    ASSERT_TRUE(store("password", test_password()));
    auto creds = load_credentials();
    ASSERT_TRUE(creds.has_value()) << creds.error().display();
    EXPECT_EQ(creds->username, "trader-7");
    EXPECT_TRUE(creds->password == test_password());
}

// load_credentials reads the username first. With nothing stored, the error names the username
// entry and adds the Settings hint. With only a username, the error names the password entry and
// has no hint.
TEST_F(KeyringTest, LoadCredentialsFailureTexts) {
    auto none = load_credentials();
    ASSERT_FALSE(none.has_value());
    EXPECT_EQ(none.error().display(),
              "config error: Failed to load credentials: no secret stored for service \"corvax\" and entry "
              "\"username\" — No credentials saved. Open Settings and enter your broker username/password.");

    ASSERT_TRUE(store("username", "trader-7"));
    auto no_password = load_credentials();
    ASSERT_FALSE(no_password.has_value());
    EXPECT_EQ(
        no_password.error().display(),
        "config error: Failed to load password from keyring: no secret stored for service \"corvax\" and "
        "entry \"password\"");
}

TEST_F(KeyringTest, TextThatIsNotUtf8IsRefused) {
    // Entry names must be UTF-8 too. A trailing 0xFF byte is refused with kind Other before any
    // bus call.
    auto bad_name = get_entry("user\xff");
    ASSERT_FALSE(bad_name.has_value());
    EXPECT_EQ(bad_name.error().kind(), StoreError::Kind::Other);

    auto entry = get_entry("other");
    ASSERT_TRUE(entry.has_value());
    // 0xC3 begins a two-byte UTF-8 sequence that never finishes, so the secret is refused before
    // it is stored.
    auto refused = entry->set_secret("bad\xc3");
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind(), StoreError::Kind::Other);
    EXPECT_EQ(refused.error().display(), "the secret for entry \"other\" is not valid UTF-8 text");

    // A secret seeded by another client as raw bytes that are not UTF-8.
    ASSERT_EQ(run_process({"secret-tool", "store", "--label=raw", "service", "corvax", "username", "other"},
                          "ab\xff")
                  .status,
              0);
    // A stored secret that is not UTF-8 is refused when read as well, again with kind Other.
    auto back = entry->get_secret();
    ASSERT_FALSE(back.has_value());
    EXPECT_EQ(back.error().kind(), StoreError::Kind::Other);
}

}  // namespace
}  // namespace corvax
