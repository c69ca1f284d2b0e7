/*
 * Maps store error kinds to user-facing hints and loads the username and password entries through
 * one shared Secret Service session.
 */
#include <fmt/format.h>

#include "corvax/credentials.hpp"
#include "credentials/entry_read.hpp"
#include "credentials/secret_service.hpp"

namespace corvax {

// Gives each StoreError kind a hint for the user that is appended to the load error. The empty
// string after the switch is returned only for a value outside the listed kinds.
std::string_view store_error_hint(StoreError::Kind kind) {
    switch (kind) {
        case StoreError::Kind::NoEntry:
            return "No credentials saved. Open Settings and enter your broker username/password.";
        case StoreError::Kind::NoStorageAccess:
            return "No keyring backend available. Make sure gnome-keyring-daemon is running with its "
                   "Secret Service component (gnome-keyring-daemon --start --components=secrets) and that "
                   "corvax was built with Secret Service support.";
        case StoreError::Kind::Other:
            return "Check that your OS keyring service is running.";
    }
    return "";
}

Result<Credentials> load_credentials() {
    // Both reads share one session: one bus connection, one key exchange.
    auto session = secret_service::Session::open();
    // A failed open is turned into the username's error, so it gets the same message and hint. The
    // early return that follows also guarantees that session holds a value when the password read
    // dereferences it.
    auto username =
        session ? read_secret(*session, "username") : StoreResult<Secret>(std::unexpected(session.error()));
    if (!username) {
        const StoreError& e = username.error();
        return fail(Error::config(
            fmt::format("Failed to load credentials: {} — {}", e.display(), store_error_hint(e.kind()))));
    }
    // A password failure gets no hint, only the store error's text.
    auto password = read_secret(*session, "password");
    if (!password) {
        return fail(Error::config(
            fmt::format("Failed to load password from keyring: {}", password.error().display())));
    }
    // take moves the text out of each Secret and wipes what it leaves behind.
    return Credentials(username->take(), password->take());
}

}  // namespace corvax
