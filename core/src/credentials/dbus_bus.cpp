#include "credentials/dbus_bus.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <new>

namespace corvax::secret_service {
namespace {

// Long enough for D-Bus activation of a keyring daemon, short enough not to hang a start.
constexpr int kCallTimeoutMs = 20'000;

struct ScopedError {
    DBusError e;
    ScopedError() { dbus_error_init(&e); }
    ~ScopedError() { dbus_error_free(&e); }
    ScopedError(const ScopedError&) = delete;
    ScopedError& operator=(const ScopedError&) = delete;

    DbusFailure failure() const {
        return {e.name ? e.name : "org.freedesktop.DBus.Error.Failed", e.message ? e.message : "unknown error"};
    }
};

std::string fallback_session_address() {
    // The same order libdbus follows: the per-user bus socket, then autolaunch.
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime != nullptr && *runtime != '\0') {
        std::string socket = std::string(runtime) + "/bus";
        struct stat st {};
        if (::stat(socket.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) && st.st_uid == ::getuid()) {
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
    SessionBus bus(conn);
    dbus_connection_set_exit_on_disconnect(conn, FALSE);
    if (!dbus_bus_register(conn, &err.e)) return std::unexpected(err.failure());
    return bus;
}

SessionBus::~SessionBus() {
    if (conn_ != nullptr) {
        dbus_connection_close(conn_);
        dbus_connection_unref(conn_);
    }
}

std::expected<MessagePtr, DbusFailure> SessionBus::call(DBusMessage& call) const {
    ScopedError err;
    DBusMessage* reply = dbus_connection_send_with_reply_and_block(conn_, &call, kCallTimeoutMs, &err.e);
    if (reply == nullptr) return std::unexpected(err.failure());
    return MessagePtr(reply);
}

MessagePtr new_secrets_call(const char* path, const char* interface, const char* method) {
    DBusMessage* m = dbus_message_new_method_call("org.freedesktop.secrets", path, interface, method);
    if (m == nullptr) throw std::bad_alloc();
    return MessagePtr(m);
}

}  // namespace corvax::secret_service
