#pragma once
// A private connection to the D-Bus session bus and blocking method calls on it.

#include <dbus/dbus.h>

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace corvax::secret_service {

/// A D-Bus error: its name (e.g. "org.freedesktop.DBus.Error.ServiceUnknown") and message.
struct DbusFailure {
    std::string name;
    std::string message;
};

struct MessageUnref {
    void operator()(DBusMessage* m) const { dbus_message_unref(m); }
};
/// An owned D-Bus message.
using MessagePtr = std::unique_ptr<DBusMessage, MessageUnref>;

/// A private session-bus connection, closed when this object dies; not shared between threads.
class SessionBus {
  public:
    /// Connects to the session bus named by DBUS_SESSION_BUS_ADDRESS, else $XDG_RUNTIME_DIR/bus,
    /// else D-Bus autolaunch; the environment is read on every call. Authentication and
    /// registration share the 20 s deadline of method calls ("org.freedesktop.DBus.Error.Timeout").
    static std::expected<SessionBus, DbusFailure> connect();

    SessionBus(SessionBus&& other) noexcept : conn_(std::exchange(other.conn_, nullptr)) {}
    SessionBus& operator=(SessionBus&&) = delete;
    SessionBus(const SessionBus&) = delete;
    SessionBus& operator=(const SessionBus&) = delete;
    ~SessionBus();

    /// Sends `call` and waits for its reply; a D-Bus error reply becomes a DbusFailure.
    std::expected<MessagePtr, DbusFailure> call(DBusMessage& call) const;

  private:
    explicit SessionBus(DBusConnection* conn) : conn_(conn) {}
    DBusConnection* conn_;
};

/// A method call on `path` of the Secret Service ("org.freedesktop.secrets").
MessagePtr new_secrets_call(const char* path, const char* interface, const char* method);

}  // namespace corvax::secret_service
