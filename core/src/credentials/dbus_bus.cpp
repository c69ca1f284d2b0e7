/*
 * Opens a private D-Bus session-bus connection for Secret Service calls. connect takes the address
 * from DBUS_SESSION_BUS_ADDRESS, else the per-user bus socket, else autolaunch. It opens the
 * connection, turns off exit-on-disconnect and sends a Hello bounded by kCallTimeoutMs before
 * handing back the SessionBus. call blocks for each reply within that same limit, and
 * new_secrets_call builds messages addressed to the org.freedesktop.secrets service. Failures come
 * back as DbusFailure carrying a D-Bus error name and message.
 */
#include "credentials/dbus_bus.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <new>

#include <fmt/format.h>

namespace corvax::secret_service {
namespace {

// Long enough for D-Bus activation of a keyring daemon, short enough not to hang a start.
constexpr int kCallTimeoutMs = 20'000;

// Non-copyable, because a copy would free the same DBusError twice. failure() substitutes a
// generic name and message when libdbus set none.
struct ScopedError {
    DBusError e;
    ScopedError() { dbus_error_init(&e); }
    ~ScopedError() { dbus_error_free(&e); }
    ScopedError(const ScopedError&) = delete;
    ScopedError& operator=(const ScopedError&) = delete;

    DbusFailure failure() const {
        return {e.name ? e.name : "org.freedesktop.DBus.Error.Failed",
                e.message ? e.message : "unknown error"};
    }
};

std::string fallback_session_address() {
    // The same order libdbus follows: the per-user bus socket, then autolaunch.
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime != nullptr && *runtime != '\0') {
        std::string socket = std::string(runtime) + "/bus";
        struct stat st {};
        // Only a socket owned by the real user is used. A socket of another uid falls through to
        // autolaunch.
        if (::stat(socket.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) && st.st_uid == ::getuid()) {
            // The path is escaped for D-Bus address syntax.
            char* escaped = dbus_address_escape_value(socket.c_str());
            if (escaped != nullptr) {
                std::string address = std::string("unix:path=") + escaped;
                dbus_free(escaped);
                return address;
            }
        }
    }
    return "autolaunch:";
}

struct PendingUnref {
    void operator()(DBusPendingCall* p) const { dbus_pending_call_unref(p); }
};

// Registers on the bus (the Hello every connection starts with) within the call deadline.
// libdbus's own registration waits without any limit while the bus has not yet answered
// the authentication (a stopped daemon, a socket nobody serves), so the Hello is sent and
// awaited here, reading and dispatching until it completes or the time is up.
std::expected<void, DbusFailure> register_on_bus(DBusConnection* conn) {
    using Clock = std::chrono::steady_clock;
    MessagePtr hello(
        dbus_message_new_method_call(DBUS_SERVICE_DBUS, DBUS_PATH_DBUS, DBUS_INTERFACE_DBUS, "Hello"));
    if (!hello) return std::unexpected(DbusFailure{DBUS_ERROR_NO_MEMORY, "out of memory"});
    DBusPendingCall* raw = nullptr;
    // raw stays null when the connection is already disconnected.
    if (!dbus_connection_send_with_reply(conn, hello.get(), &raw, kCallTimeoutMs) || raw == nullptr) {
        return std::unexpected(DbusFailure{DBUS_ERROR_DISCONNECTED, "the session bus connection is closed"});
    }
    const std::unique_ptr<DBusPendingCall, PendingUnref> pending(raw);
    const auto deadline = Clock::now() + std::chrono::milliseconds(kCallTimeoutMs);
    while (!dbus_pending_call_get_completed(raw)) {
        // Rounded up, so a fraction of a millisecond still counts as 1 ms rather than as expired.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            return std::unexpected(DbusFailure{
                DBUS_ERROR_TIMEOUT,
                fmt::format("no answer from the session bus within {} s", kCallTimeoutMs / 1000)});
        }
        // Each round waits at most one second and then rechecks the deadline. The call returns
        // false once the connection is disconnected.
        if (!dbus_connection_read_write_dispatch(conn,
                                                 static_cast<int>(std::min<long long>(left.count(), 1000)))) {
            return std::unexpected(
                DbusFailure{DBUS_ERROR_DISCONNECTED, "the session bus closed the connection"});
        }
    }
    const MessagePtr reply(dbus_pending_call_steal_reply(raw));
    if (!reply) return std::unexpected(DbusFailure{DBUS_ERROR_NO_REPLY, "no reply to Hello"});
    ScopedError err;
    // The bus answered with an error reply instead of a name.
    if (dbus_set_error_from_message(&err.e, reply.get())) return std::unexpected(err.failure());
    const char* name = nullptr;
    if (!dbus_message_get_args(reply.get(), &err.e, DBUS_TYPE_STRING, &name, DBUS_TYPE_INVALID)) {
        return std::unexpected(err.failure());
    }
    // Records the unique name assigned by the bus.
    if (!dbus_bus_set_unique_name(conn, name))
        return std::unexpected(DbusFailure{DBUS_ERROR_NO_MEMORY, "out of memory"});
    return {};
}

std::string session_address() {
    const char* env = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (env != nullptr && *env != '\0') return env;
    return fallback_session_address();
}

}  // namespace

std::expected<SessionBus, DbusFailure> SessionBus::connect() {
    const std::string address = session_address();
    ScopedError err;
    DBusConnection* conn = dbus_connection_open_private(address.c_str(), &err.e);
    if (conn == nullptr) return std::unexpected(err.failure());
    // Wrapped at once, so the destructor closes the connection on the error paths below.
    SessionBus bus(conn);
    // Keeps libdbus from exiting the process when the bus disconnects.
    dbus_connection_set_exit_on_disconnect(conn, FALSE);
    if (auto registered = register_on_bus(conn); !registered) return std::unexpected(registered.error());
    return bus;
}

SessionBus::~SessionBus() {
    if (conn_ != nullptr) {
        // A private connection is closed before its last reference is dropped, as libdbus
        // requires.
        dbus_connection_close(conn_);
        dbus_connection_unref(conn_);
    }
}

std::expected<MessagePtr, DbusFailure> SessionBus::call(DBusMessage& call) const {
    ScopedError err;
    // Transport failures and error replies both return nullptr with err filled in.
    DBusMessage* reply = dbus_connection_send_with_reply_and_block(conn_, &call, kCallTimeoutMs, &err.e);
    if (reply == nullptr) return std::unexpected(err.failure());
    return MessagePtr(reply);
}

MessagePtr new_secrets_call(const char* path, const char* interface, const char* method) {
    DBusMessage* m = dbus_message_new_method_call("org.freedesktop.secrets", path, interface, method);
    // Allocation failure is thrown as bad_alloc rather than returned.
    if (m == nullptr) throw std::bad_alloc();
    return MessagePtr(m);
}

}  // namespace corvax::secret_service
