#pragma once
// A name lookup and a TCP connect that both give up at a deadline, shared by the TWS client
// and the doctor's network checks, with the two small helpers both need around them.

#include <sys/socket.h>

#include <chrono>
#include <expected>
#include <string>
#include <vector>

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

/// One resolved address.
struct Address {
    sockaddr_storage storage{};
    socklen_t length = 0;
    std::string text;  ///< numeric form, e.g. "127.0.0.1" or "::1"
};

/// Resolves `host` for TCP on `port`; gives up after `limit` (the lookup is left to finish
/// on its own thread).
std::expected<std::vector<Address>, std::string> resolve(const std::string& host, const std::string& port,
                                                         std::chrono::milliseconds limit);

/// Milliseconds left until `deadline` for poll(): 0 once it has passed, never negative.
int remaining_ms(std::chrono::steady_clock::time_point deadline);

/// The system's text for an errno value.
std::string os_error_text(int err);

}  // namespace corvax
