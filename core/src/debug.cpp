/*
 * Writes diagnostic lines to standard error, stamped with local time to the millisecond, and
 * decides once per process whether debug output is on.
 */
#include "corvax/debug.hpp"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <string>

#include <fmt/format.h>

#include "utf8_validate.hpp"

namespace corvax {

bool write_all(int fd, std::string_view text) {
    // Loops because write may accept fewer bytes than asked. EINTR retries; any other error gives
    // up and returns false.
    while (!text.empty()) {
        const ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

void write_stderr(std::string_view line) {
    write_all(STDERR_FILENO, line);
}

void log_always(std::string_view message) {
    const auto now = std::chrono::system_clock::now();
    const std::time_t secs = std::chrono::system_clock::to_time_t(now);
    // This is the millisecond within the second, e.g. 5123 ms since the epoch gives 123. The {:03}
    // pads it, so 7 prints as "007".
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm local{};
    localtime_r(&secs, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
    write_stderr(fmt::format("[{}.{:03}] {}\n", stamp, ms, message));
}

bool debug_enabled() {
    // The flag is computed on the first call only. The variable turns debug on when it is set and
    // valid UTF-8; its value is not otherwise read.
    static const bool enabled = [] {
        const char* value = std::getenv("CORVAX_DEBUG");
        return value != nullptr && is_valid_utf8(value);
    }();
    return enabled;
}

}  // namespace corvax
