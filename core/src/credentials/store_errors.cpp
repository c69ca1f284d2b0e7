/*
 * Turns failures from the D-Bus layer and local conditions into StoreError values with readable
 * texts. call_failed picks the error kind from the D-Bus error name. The remaining helpers fix the
 * kind themselves and only format the message, naming the credential service where an entry is
 * missing.
 */
#include "credentials/store_errors.hpp"

#include <fmt/format.h>

#include <array>

namespace corvax::secret_service {
namespace {

// Replies meaning nobody on the bus provides the Secret Service (or could be started to).
bool means_no_service(std::string_view name) {
    // These exact names mean the service or bus is absent. Any name under the Spawn. prefix also
    // counts, which covers the bus failing to start a service.
    static constexpr std::array<std::string_view, 3> kExact = {
        "org.freedesktop.DBus.Error.ServiceUnknown",
        "org.freedesktop.DBus.Error.NameHasNoOwner",
        "org.freedesktop.DBus.Error.Disconnected",
    };
    for (auto n : kExact) {
        if (name == n) return true;
    }
    return name.starts_with("org.freedesktop.DBus.Error.Spawn.");
}

}  // namespace

StoreError no_session_bus(const DbusFailure& failure) {
    return no_access(
        fmt::format("cannot connect to the D-Bus session bus ({}: {})", failure.name, failure.message));
}

StoreError call_failed(std::string_view method, const DbusFailure& failure) {
    // The order of tests matters: a missing service comes first, then a locked collection. Both
    // become NoStorageAccess; any other error name is Other and carries the method name.
    if (means_no_service(failure.name)) {
        return no_access(fmt::format("no Secret Service on the D-Bus session bus ({}: {})", failure.name,
                                     failure.message));
    }
    if (failure.name == "org.freedesktop.Secret.Error.IsLocked") {
        return no_access(fmt::format("the Secret Service collection is locked ({})", failure.message));
    }
    return other(
        fmt::format("Secret Service call {} failed ({}: {})", method, failure.name, failure.message));
}

StoreError bad_reply(std::string_view method, DBusMessage& reply) {
    // libdbus may hand back null here, so an empty signature is printed rather than passing null
    // to fmt.
    const char* signature = dbus_message_get_signature(&reply);
    return other(fmt::format("unexpected reply from the Secret Service to {} (signature \"{}\")", method,
                             signature != nullptr ? signature : ""));
}

StoreError no_entry(std::string_view entry) {
    return StoreError(
        StoreError::Kind::NoEntry,
        fmt::format("no secret stored for service \"{}\" and entry \"{}\"", kCredentialService, entry));
}

StoreError other(std::string text) {
    return StoreError(StoreError::Kind::Other, std::move(text));
}

StoreError no_access(std::string text) {
    return StoreError(StoreError::Kind::NoStorageAccess, std::move(text));
}

}  // namespace corvax::secret_service
