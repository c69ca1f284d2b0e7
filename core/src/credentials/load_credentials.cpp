#include <fmt/format.h>

#include "corvax/credentials.hpp"

namespace corvax {
namespace {

std::string_view hint_for(StoreError::Kind kind) {
    switch (kind) {
        case StoreError::Kind::NoEntry:
            return "No credentials saved. Open Settings and enter your broker username/password.";
        case StoreError::Kind::NoStorageAccess:
            return "No keyring backend available. Make sure gnome-keyring-daemon is running with its "
                   "Secret Service component (gnome-keyring-daemon --start --components=secrets) and that "
                   "corvax was built with Secret Service support.";
        case StoreError::Kind::Other: return "Check that your OS keyring service is running.";
    }
    return "";
}

StoreResult<Secret> read_entry(std::string_view name) {
    auto entry = get_entry(name);
    if (!entry) return std::unexpected(entry.error());
    return entry->get_secret();
}

}  // namespace

Result<Credentials> load_credentials() {
    auto username = read_entry("username");
    if (!username) {
        const StoreError& e = username.error();
        return fail(Error::config(fmt::format("Failed to load credentials: {} — {}", e.display(), hint_for(e.kind()))));
    }
    auto password = read_entry("password");
    if (!password) {
        return fail(Error::config(fmt::format("Failed to load password from keyring: {}", password.error().display())));
    }
    return Credentials(username->take(), password->take());
}

}  // namespace corvax
