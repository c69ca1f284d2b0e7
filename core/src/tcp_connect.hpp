#pragma once
// A TCP connect that gives up at a deadline, shared by the TWS client and the doctor's
// network checks, with the two small helpers both need around it.

#include <sys/socket.h>

#include <chrono>
#include <expected>
#include <string>

namespace corvax {

/// Why a connect did not succeed: the errno of the failure, or the deadline passing first.
struct ConnectFailure {
    int error = 0;
    bool timed_out = false;
};

/// Opens a non-blocking, close-on-exec TCP socket of `address`'s family and connects it,
/// waiting until `deadline`. Gives the connected descriptor (still non-blocking; the caller
/// owns and closes it) or the failure; nothing is left open on failure.
std::expected<int, ConnectFailure> connect_until(const sockaddr* address, socklen_t length,
                                                 std::chrono::steady_clock::time_point deadline);

/// Milliseconds left until `deadline` for poll(): 0 once it has passed, never negative.
int remaining_ms(std::chrono::steady_clock::time_point deadline);

/// The system's text for an errno value.
std::string os_error_text(int err);

}  // namespace corvax
