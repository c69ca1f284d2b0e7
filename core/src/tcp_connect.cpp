#include "tcp_connect.hpp"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

namespace corvax {

std::expected<int, ConnectFailure> connect_until(const sockaddr* address, socklen_t length,
                                                 std::chrono::steady_clock::time_point deadline) {
    const int fd = ::socket(address->sa_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return std::unexpected(ConnectFailure{errno, false});
    if (::connect(fd, address, length) == 0) return fd;
    int err = errno;
    if (err == EINPROGRESS) {
        pollfd pfd{fd, POLLOUT, 0};
        int ready = 0;
        do {
            ready = ::poll(&pfd, 1, remaining_ms(deadline));
        } while (ready < 0 && errno == EINTR);
        if (ready == 0) {
            ::close(fd);
            return std::unexpected(ConnectFailure{0, true});
        }
        err = 0;
        socklen_t len = sizeof err;
        if (ready < 0)
            err = errno;
        else
            ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
        if (err == 0) return fd;
    }
    ::close(fd);
    return std::unexpected(ConnectFailure{err, false});
}

int remaining_ms(std::chrono::steady_clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return left.count() <= 0 ? 0 : static_cast<int>(std::min<long long>(left.count(), 1'000'000'000));
}

std::string os_error_text(int err) {
    return std::error_code(err, std::system_category()).message();
}

}  // namespace corvax
