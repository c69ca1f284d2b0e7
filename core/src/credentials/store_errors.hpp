#pragma once
// The display texts of the credential store's errors and the mapping of D-Bus failures onto
// the three store error kinds.

#include <string_view>

#include "corvax/credentials.hpp"
#include "credentials/dbus_bus.hpp"

namespace corvax::secret_service {

/// The session bus could not be reached at all.
StoreError no_session_bus(const DbusFailure& failure);
/// A failed Secret Service call `method`; errors that mean "no usable service" become NoStorageAccess.
StoreError call_failed(std::string_view method, const DbusFailure& failure);
/// A reply whose arguments do not have the documented types.
StoreError bad_reply(std::string_view method, DBusMessage& reply);
/// Nothing stored under `entry`.
StoreError no_entry(std::string_view entry);
/// Any other failure, with its cause.
StoreError other(std::string text);
/// No usable store, with its cause.
StoreError no_access(std::string text);

}  // namespace corvax::secret_service
