/*
 * Resolves host names and opens TCP connections, each bounded in time. resolve runs getaddrinfo on
 * a detached thread and waits on a shared Lookup for at most the limit. The thread publishes its
 * result under the mutex and holds its own share of the Lookup, so it can finish after the caller
 * gives up. connect_until starts a non-blocking connect and polls for its outcome until the
 * deadline, using remaining_ms.
 */
#include "tcp_connect.hpp"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include <fmt/format.h>

namespace corvax {

namespace {

std::string address_text(const sockaddr* sa) {
    char buffer[INET6_ADDRSTRLEN] = {};
    // Any family other than AF_INET6 is read with the IPv4 layout; INET6_ADDRSTRLEN fits either
    // form, and a failed conversion shows "?".
    const void* where = sa->sa_family == AF_INET6
                            ? static_cast<const void*>(&reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr)
                            : static_cast<const void*>(&reinterpret_cast<const sockaddr_in*>(sa)->sin_addr);
    if (::inet_ntop(sa->sa_family, where, buffer, sizeof buffer) == nullptr) return "?";
    return buffer;
}

/// The lookup's result, shared with its thread so that giving up does not leave it writing to freed memory.
struct Lookup {
    std::mutex mutex;
    std::condition_variable done_cv;
    bool done = false;
    std::expected<std::vector<Address>, std::string> result = std::unexpected(std::string("not started"));
};

void run_lookup(const std::shared_ptr<Lookup>& lookup, const std::string& host, const std::string& port) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* list = nullptr;
    const int rc = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &list);
    std::expected<std::vector<Address>, std::string> result = std::vector<Address>{};
    if (rc != 0) {
        result = std::unexpected(std::string(rc == EAI_SYSTEM ? os_error_text(errno) : ::gai_strerror(rc)));
    } else {
        for (addrinfo* ai = list; ai != nullptr; ai = ai->ai_next) {
            // An entry too large for sockaddr_storage is skipped rather than copied.
            if (ai->ai_addrlen > sizeof(sockaddr_storage)) continue;
            Address a;
            std::memcpy(&a.storage, ai->ai_addr, ai->ai_addrlen);
            a.length = ai->ai_addrlen;
            a.text = address_text(ai->ai_addr);
            result->push_back(std::move(a));
        }
        ::freeaddrinfo(list);
    }
    // The result is built locally and published in one step under the lock, so the waiter never
    // sees a half-filled list.
    std::lock_guard lock(lookup->mutex);
    lookup->result = std::move(result);
    lookup->done = true;
    lookup->done_cv.notify_all();
}

}  // namespace

std::expected<int, ConnectFailure> connect_until(const sockaddr* address, socklen_t length,
                                                 std::chrono::steady_clock::time_point deadline) {
    const int fd = ::socket(address->sa_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return std::unexpected(ConnectFailure{errno, false});
    if (::connect(fd, address, length) == 0) return fd;
    int err = errno;
    // EINPROGRESS is the normal answer of a non-blocking connect; any other errno falls through to
    // close the socket and report it.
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
    // The cap keeps the count within int; e.g. a deadline 1500 ms ahead gives 1500, and a passed
    // one gives 0, which makes poll return at once.
    return left.count() <= 0 ? 0 : static_cast<int>(std::min<long long>(left.count(), 1'000'000'000));
}

std::string os_error_text(int err) {
    return std::error_code(err, std::system_category()).message();
}

std::expected<std::vector<Address>, std::string> resolve(const std::string& host, const std::string& port,
                                                         std::chrono::milliseconds limit) {
    auto lookup = std::make_shared<Lookup>();
    try {
        std::thread([lookup, host, port] { run_lookup(lookup, host, port); }).detach();
    } catch (const std::system_error& e) {
        return std::unexpected(fmt::format("cannot start the lookup: {}", e.what()));
    }
    std::unique_lock lock(lookup->mutex);
    // The predicate covers spurious wakeups and a lookup that finished before the wait began.
    if (!lookup->done_cv.wait_for(lock, limit, [&] { return lookup->done; })) {
        return std::unexpected(fmt::format("no answer from the resolver within {} ms", limit.count()));
    }
    // A successful lookup with no usable address is reported as an error, so success always
    // carries at least one address.
    if (lookup->result && lookup->result->empty()) return std::unexpected(std::string("no address"));
    return std::move(lookup->result);
}

}  // namespace corvax
