#pragma once
// Blocking TCP socket helpers for the TWS connection. Every failure text is
// composed here, because callers (and users reading connect hints) look for
// fixed substrings: "Connection refused" (the OS text), "failed to fill whole
// buffer" for an end of stream and "connection reset" for a reset.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "corvax/error.hpp"

namespace corvax::tws {

/// An owned socket descriptor.
class Socket {
  public:
    Socket() = default;
    explicit Socket(int fd) : fd_(fd) {}
    Socket(Socket&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    Socket& operator=(Socket&& other) noexcept;
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    ~Socket();

    int fd() const { return fd_; }
    /// Ends both directions so a blocked reader wakes with an end of stream.
    void shutdown_both() const;

  private:
    int fd_ = -1;
};

/// Outcome class of a failed read, used to pick the error text.
enum class ReadFailure { Eof, Reset, Timeout, Other };

/// Splits "host:port" ("[v6]:port" for IPv6 literals).
Result<std::pair<std::string, std::string>> split_address(std::string_view address);

/// Connects with a time limit; the error text is "connect to {address} failed: {OS text}"
/// or "connect to {address} timed out after {n} ms".
Result<Socket> connect_tcp(std::string_view host, std::string_view port, std::chrono::milliseconds limit);

/// Writes all bytes (no SIGPIPE); a reset or broken pipe reads "connection reset by peer".
Result<void> write_all(const Socket& socket, std::string_view bytes);

/// Waits until the socket is readable or the deadline passes; false on timeout.
bool wait_readable(const Socket& socket, std::chrono::steady_clock::time_point deadline);

/// One read of at most `size` bytes: the count read, or the failure class with the OS text.
struct ReadResult {
    std::size_t count = 0;
    ReadFailure failure = ReadFailure::Other;
    std::string os_text;
    bool ok() const { return count > 0; }
};
ReadResult read_some(const Socket& socket, char* buffer, std::size_t size);

}  // namespace corvax::tws
