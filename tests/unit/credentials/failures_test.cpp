// Stores that cannot be used: no session bus, a bus without a Secret Service, a keyring
// without a collection, and a locked collection. Each test brings up its own bus.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "corvax/credentials.hpp"
#include "keyring_support.hpp"

namespace corvax {
namespace {

using Kind = StoreError::Kind;

struct Outcome {
    std::optional<Kind> set;
    std::optional<Kind> get;
    std::string set_text;
    std::string get_text;
};

Outcome try_store_and_read() {
    Outcome out;
    auto entry = get_entry("password");
    EXPECT_TRUE(entry.has_value());
    if (!entry) return out;
    if (auto r = entry->set_secret("some-secret"); !r)
        out.set = r.error().kind(), out.set_text = r.error().display();
    if (auto r = entry->get_secret(); !r) out.get = r.error().kind(), out.get_text = r.error().display();
    return out;
}

constexpr std::string_view kNoBackendPrefix = "config error: Failed to load credentials: ";
constexpr std::string_view kNoBackendHint =
    " — No keyring backend available. Make sure gnome-keyring-daemon is running with its Secret Service "
    "component "
    "(gnome-keyring-daemon --start --components=secrets) and that corvax was built with Secret Service "
    "support.";

// What one case sets up; members end in reverse order, the environment first.
struct Scene {
    std::optional<test::TempDir> dir;
    std::optional<test::PrivateBus> bus;
    std::vector<std::unique_ptr<test::ScopedEnv>> env;
    void set(const char* name, std::optional<std::string> value) {
        env.push_back(std::make_unique<test::ScopedEnv>(name, std::move(value)));
    }
};

// Every way of not reaching a Secret Service: both operations fail with NoStorageAccess, the
// text says which way, and loading the credentials gives the no-backend hint.
TEST(StoreFailures, UnreachableStoreIsNoStorageAccessWithTheNoBackendHint) {
    struct Case {
        const char* name;
        std::function<void(Scene&)> setup;
        std::string text;
        bool whole_text;  // otherwise its start
    };
    const Case cases[] = {
        {"no session bus at all",
         [](Scene& s) {
             s.dir.emplace();  // holds no "bus" socket
             s.set("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
             s.set("XDG_RUNTIME_DIR", s.dir->path());
             s.set("DISPLAY", std::nullopt);
         },
         "cannot connect to the D-Bus session bus (", false},
        {"the address of a missing socket",
         [](Scene& s) {
             s.dir.emplace();
             s.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + s.dir->path() + "/no-such-socket");
         },
         "cannot connect to the D-Bus session bus (", false},
        {"a bus without a Secret Service",
         [](Scene& s) {
             s.bus.emplace();
             s.set("DBUS_SESSION_BUS_ADDRESS", s.bus->address());
         },
         "no Secret Service on the D-Bus session bus (org.freedesktop.DBus.Error.ServiceUnknown: The name "
         "org.freedesktop.secrets was not provided by any .service files)",
         true},
        // Without DBUS_SESSION_BUS_ADDRESS the client finds the bus at $XDG_RUNTIME_DIR/bus: it
        // gets as far as asking for the Secret Service, which this bus lacks.
        {"a session bus found at the runtime directory socket",
         [](Scene& s) {
             s.bus.emplace(/*at_runtime_socket=*/true);
             s.set("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
             s.set("XDG_RUNTIME_DIR", s.bus->runtime_dir());
         },
         "no Secret Service on the D-Bus session bus (", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Scene scene;
        c.setup(scene);
        if (scene.bus) {
            ASSERT_TRUE(scene.bus->ok());
        }

        const Outcome o = try_store_and_read();
        EXPECT_EQ(o.set, Kind::NoStorageAccess) << o.set_text;
        EXPECT_EQ(o.get, Kind::NoStorageAccess) << o.get_text;
        if (c.whole_text) {
            EXPECT_EQ(o.get_text, c.text);
        } else {
            EXPECT_TRUE(o.get_text.starts_with(c.text)) << o.get_text;
        }

        auto creds = load_credentials();
        ASSERT_FALSE(creds.has_value());
        EXPECT_TRUE(creds.error().display().starts_with(kNoBackendPrefix)) << creds.error().display();
        EXPECT_TRUE(creds.error().display().ends_with(kNoBackendHint)) << creds.error().display();
    }
}

TEST(StoreFailures, KeyringWithoutADefaultCollection) {
    test::PrivateBus bus;
    ASSERT_TRUE(bus.ok());
    ASSERT_TRUE(bus.start_keyring(/*unlock=*/false));
    test::ScopedEnv address("DBUS_SESSION_BUS_ADDRESS", bus.address());

    const Outcome o = try_store_and_read();
    EXPECT_EQ(o.set, Kind::NoStorageAccess) << o.set_text;
    EXPECT_EQ(o.set_text, "the Secret Service has no default collection");
    EXPECT_EQ(o.get, Kind::NoEntry) << o.get_text;
}

TEST(StoreFailures, LockedCollectionIsNoStorageAccess) {
    test::PrivateBus bus;
    ASSERT_TRUE(bus.ok());
    ASSERT_TRUE(bus.start_keyring(/*unlock=*/true));
    test::ScopedEnv address("DBUS_SESSION_BUS_ADDRESS", bus.address());
    auto entry = get_entry("password");
    ASSERT_TRUE(entry.has_value());
    ASSERT_TRUE(entry->set_secret("stored-before-locking").has_value());
    ASSERT_TRUE(bus.lock_login_collection());

    const Outcome o = try_store_and_read();
    EXPECT_EQ(o.set, Kind::NoStorageAccess) << o.set_text;
    EXPECT_EQ(o.get, Kind::NoStorageAccess) << o.get_text;
    EXPECT_EQ(
        o.get_text,
        "the Secret Service keeps /org/freedesktop/secrets/collection/login/1 locked: unlocking it needs an "
        "interactive prompt");
    EXPECT_EQ(
        o.set_text,
        "the Secret Service keeps /org/freedesktop/secrets/collection/login locked: unlocking it needs an "
        "interactive prompt");
}

}  // namespace
}  // namespace corvax
