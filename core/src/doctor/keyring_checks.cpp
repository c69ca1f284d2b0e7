/*
 * Runs the keyring part of the doctor as a chain of checks recorded into one Recorder: reach the
 * D-Bus session bus, open a Secret Service session, then read the username and password entries.
 * Each stage needs the one before it, so a failure at the bus or session stage is recorded and the
 * checks gathered so far are returned at once. The two entry reads are independent, and both
 * always run once a session is open.
 */
#include <fmt/format.h>

#include "corvax/credentials.hpp"
#include "corvax/doctor.hpp"
#include "corvax/peer_text.hpp"
#include "credentials/dbus_bus.hpp"
#include "credentials/entry_read.hpp"
#include "credentials/secret_service.hpp"
#include "doctor/checks.hpp"

namespace corvax::doctor {
namespace {

// Starts from the generic hint for the error kind and, only for a missing entry, appends a
// secret-tool command that uses the entry name in the label and as the username attribute.
std::string hint_for(const StoreError& error, std::string_view entry) {
    std::string hint(store_error_hint(error.kind()));
    if (error.kind() == StoreError::Kind::NoEntry) {
        hint += fmt::format(
            " From a shell: secret-tool store --label=\"corvax {0}\" service corvax username {0}", entry);
    }
    return hint;
}

}  // namespace

std::vector<Check> check_keyring() {
    Recorder r("keyring");
    {
        auto bus = secret_service::SessionBus::connect();
        if (!bus) {
            r.fail(
                "session bus", peer_text(fmt::format("{}: {}", bus.error().name, bus.error().message)),
                "No D-Bus session bus could be reached: run inside a desktop session, or start one "
                "(dbus-run-session -- bash) and gnome-keyring-daemon in it; check DBUS_SESSION_BUS_ADDRESS.");
            return r.take();
        }
        r.ok("session bus", "connected");
    }

    auto session = secret_service::Session::open();
    if (!session) {
        r.fail("Secret Service", peer_text(session.error().display()), hint_for(session.error(), {}));
        return r.take();
    }
    r.ok("Secret Service", session->transport() == secret_service::Transport::DhAes
                               ? "present (secrets travel encrypted on the bus)"
                               : "present (secrets travel unencrypted on the bus)");

    // A failing entry is recorded and the loop goes on, so one report covers both entries.
    for (const char* entry : {"username", "password"}) {
        const std::string name = fmt::format("entry \"{}\"", entry);
        // The value only proves that the entry exists; it is wiped when `stored` goes out of scope.
        auto stored = read_secret(*session, entry);
        if (stored) {
            r.ok(name, "stored (value not shown)");
        } else {
            r.fail(name, peer_text(stored.error().display()), hint_for(stored.error(), entry));
        }
    }
    return r.take();
}

}  // namespace corvax::doctor
