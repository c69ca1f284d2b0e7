/*
 * Wraps a TCP socket for the TWS client: it parses "host:port" text, resolves and connects under a
 * single deadline, then makes the socket blocking with Nagle turned off and a send timeout set.
 * `write_all` and `read_some` turn OS errors into the session's failure kinds, and `shutdown_both`
 * is how another thread wakes a blocked reader. `Socket` owns its descriptor and closes it once,
 * on move-assignment or destruction.
 */
#include "socket.hpp"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <fmt/format.h>

#include "tcp_connect.hpp"

namespace corvax::tws {

Socket& Socket::operator=(Socket&& other) noexcept {
    if (this != &other) {
        // Closes the descriptor this socket already holds, then takes the other's; setting the
        // source to -1 stops it from closing the descriptor a second time.
        if (fd_ >= 0) ::close(fd_);
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

Socket::~Socket() {
    if (fd_ >= 0) ::close(fd_);
}

void Socket::shutdown_both() const {
    // Only shuts down the connection and leaves the descriptor open, so a concurrent `recv`
    // returns instead of reading from a reused descriptor.
    if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
}

Result<std::pair<std::string, std::string>> split_address(std::string_view address) {
    std::string_view host;
    std::string_view port;
    // Bracketed form: "[::1]:7497" gives host "::1" and port "7497". A closing bracket with no ':'
    // after it is rejected.
    if (!address.empty() && address.front() == '[') {
        const auto close = address.find(']');
        if (close == std::string_view::npos || close + 1 >= address.size() || address[close + 1] != ':') {
            return fail(Error::io(fmt::format("invalid address '{}' (expected host:port)", address)));
        }
        host = address.substr(1, close - 1);
        port = address.substr(close + 2);
    } else {
        // Splits at the last colon, so "localhost:7497" gives "localhost", and an unbracketed
        // "::1:7497" still gives host "::1".
        const auto colon = address.rfind(':');
        if (colon == std::string_view::npos) {
            return fail(Error::io(fmt::format("invalid address '{}' (expected host:port)", address)));
        }
        host = address.substr(0, colon);
        port = address.substr(colon + 1);
    }
    // At most five digits, so `stoi` cannot overflow. "99999" passes this test and is then
    // rejected by the 65535 check, while "0" is accepted.
    const bool numeric_port =
        !port.empty() && port.size() <= 5 && port.find_first_not_of("0123456789") == std::string_view::npos;
    if (host.empty() || !numeric_port || std::stoi(std::string(port)) > 65535) {
        return fail(Error::io(fmt::format("invalid address '{}' (expected host:port)", address)));
    }
    return std::pair{std::string(host), std::string(port)};
}

Result<Socket> connect_tcp(std::string_view host, std::string_view port, std::chrono::milliseconds limit) {
    const std::string host_text(host);
    const std::string port_text(port);
    const std::string where = fmt::format("{}:{}", host, port);
    // One deadline for the lookup and the connect: a resolver that never answers must not
    // hold the start for ever.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // The deadline is set before the lookup, so the connect attempts below get only whatever time
    // the lookup leaves.
    auto addresses = resolve(host_text, port_text, limit);
    if (!addresses) return fail(Error::io(fmt::format("connect to {} failed: {}", where, addresses.error())));

    std::string last_error = "no address";
    // Tries each resolved address in order. A timeout ends the whole attempt, and other errors
    // move on to the next address, with only the last one reported.
    for (const Address& address : *addresses) {
        auto fd =
            connect_until(reinterpret_cast<const sockaddr*>(&address.storage), address.length, deadline);
        if (!fd) {
            if (fd.error().timed_out) {
                return fail(
                    Error::io(fmt::format("connect to {} timed out after {} ms", where, limit.count())));
            }
            last_error = os_error_text(fd.error().error);
            continue;
        }
        Socket s(*fd);
        // The connect step leaves the descriptor non-blocking; clearing that flag makes later
        // reads block and lets `SO_SNDTIMEO` govern writes.
        const int flags = ::fcntl(s.fd(), F_GETFL);
        ::fcntl(s.fd(), F_SETFL, flags & ~O_NONBLOCK);
        // `TCP_NODELAY` sends small request frames at once instead of holding them back to merge
        // with later ones. The results of these `setsockopt` calls are not checked.
        const int one = 1;
        ::setsockopt(s.fd(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        // A TWS that stops reading must not block a writer forever.
        timeval send_limit{10, 0};
        ::setsockopt(s.fd(), SOL_SOCKET, SO_SNDTIMEO, &send_limit, sizeof send_limit);
        return s;
    }
    return fail(Error::io(fmt::format("connect to {} failed: {}", where, last_error)));
}

Result<void> write_all(const Socket& socket, std::string_view bytes) {
    while (!bytes.empty()) {
        // `send` may write only part of the bytes, so the loop sends the rest. `MSG_NOSIGNAL`
        // turns a closed peer into `EPIPE` instead of raising `SIGPIPE`.
        const ssize_t n = ::send(socket.fd(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EPIPE || errno == ECONNRESET) return fail(Error::io("connection reset by peer"));
            // This is the 10 s send timeout set in `connect_tcp` running out.
            if (errno == EAGAIN || errno == EWOULDBLOCK) return fail(Error::io("write to TWS timed out"));
            return fail(Error::io(fmt::format("write to TWS failed: {}", os_error_text(errno))));
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

bool wait_readable(const Socket& socket, std::chrono::steady_clock::time_point deadline) {
    while (true) {
        pollfd pfd{socket.fd(), POLLIN, 0};
        // Each retry after `EINTR` recomputes the time left, so interruptions cannot push the wait
        // past `deadline`.
        const int ready = ::poll(&pfd, 1, remaining_ms(deadline));
        if (ready > 0) return true;
        if (ready == 0) return false;
        if (errno != EINTR) return true;  // let the read report the failure
    }
}

ReadResult read_some(const Socket& socket, char* buffer, std::size_t size) {
    while (true) {
        const ssize_t n = ::recv(socket.fd(), buffer, size, 0);
        // A successful read reports its byte count together with the `Other` kind.
        if (n > 0) return ReadResult{static_cast<std::size_t>(n), ReadFailure::Other, {}};
        // `recv` returns 0 on an orderly close by the peer, and also after `shutdown_both` has
        // run.
        if (n == 0) return ReadResult{0, ReadFailure::Eof, {}};
        if (errno == EINTR) continue;
        if (errno == ECONNRESET) return ReadResult{0, ReadFailure::Reset, os_error_text(errno)};
        if (errno == EAGAIN || errno == EWOULDBLOCK) return ReadResult{0, ReadFailure::Timeout, {}};
        return ReadResult{0, ReadFailure::Other, os_error_text(errno)};
    }
}

}  // namespace corvax::tws
