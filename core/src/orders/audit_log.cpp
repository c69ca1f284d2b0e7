/*
 * Handles an append-only audit log of JSON lines. default_audit_log_path picks the file location
 * from the environment. AuditLog::open creates the missing parent directories and opens the file
 * for appending. Each append writes one whole line and fsyncs it. An AuditLog owns its descriptor:
 * moving one leaves the source with -1, so only one object closes the file. audit_time_now
 * supplies UTC timestamps with milliseconds.
 */
#include "corvax/audit_log.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

namespace corvax {

namespace {

std::string reason(int error) {
    return std::strerror(error);
}

/// Makes every missing directory of `dir` with mode 0700; existing ones are left as they are.
int make_directories(const std::filesystem::path& dir) {
    std::filesystem::path partial;
    for (const auto& part : dir) {
        partial /= part;
        if (partial == partial.root_path()) continue;
        if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) return errno;
    }
    return 0;
}

}  // namespace

Result<std::filesystem::path> default_audit_log_path() {
    const char* state = std::getenv("XDG_STATE_HOME");
    // XDG_STATE_HOME is used only when it is an absolute path. A relative or unset value falls
    // back to HOME.
    if (state != nullptr && state[0] == '/') return std::filesystem::path(state) / "corvax" / "orders.jsonl";
    const char* home = std::getenv("HOME");
    if (home == nullptr || home[0] == '\0') return fail(Error::config("Cannot determine home directory"));
    return std::filesystem::path(home) / ".local" / "state" / "corvax" / "orders.jsonl";
}

Result<AuditLog> AuditLog::open(const std::filesystem::path& path) {
    const auto failed = [&](int error) {
        return fail(Error::io(fmt::format("cannot open the audit log {}: {}", path.string(), reason(error))));
    };
    if (const int error = make_directories(path.parent_path()); error != 0) return failed(error);
    // The new file gets mode 0600. O_NOFOLLOW makes the open fail when the last component is a
    // symlink. O_CLOEXEC keeps the descriptor out of child processes that exec.
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return failed(errno);
    return AuditLog(fd, path);
}

AuditLog::AuditLog(AuditLog&& other) noexcept : fd_(other.fd_), path_(std::move(other.path_)) {
    // Marks the moved-from object as closed so its destructor does not close the shared
    // descriptor.
    other.fd_ = -1;
}

AuditLog::~AuditLog() {
    if (fd_ >= 0) ::close(fd_);
}

Result<void> AuditLog::append(const nlohmann::ordered_json& line) {
    std::string text;
    try {
        // dump uses nlohmann's strict handler, which throws on invalid UTF-8. That exception
        // becomes an io error here instead of leaving append.
        text = line.dump();
    } catch (const nlohmann::json::exception& e) {
        return fail(Error::io(fmt::format("cannot write the audit log {}: {}", path_.string(), e.what())));
    }
    text += '\n';
    const auto failed = [&](int error) {
        return fail(
            Error::io(fmt::format("cannot write the audit log {}: {}", path_.string(), reason(error))));
    };
    // One write for the whole line: O_APPEND then places it whole at the end.
    ssize_t written = 0;
    do {
        written = ::write(fd_, text.data(), text.size());
    } while (written < 0 && errno == EINTR);
    if (written < 0) return failed(errno);
    // A short write is reported as EIO rather than retried, so a line is never split across two
    // writes.
    if (static_cast<std::size_t>(written) != text.size()) return failed(EIO);
    // append reports success only after the line has been flushed to storage.
    if (::fsync(fd_) != 0) return failed(errno);
    return {};
}

std::string audit_time_now() {
    const auto now = std::chrono::system_clock::now();
    // Whole seconds go to gmtime_r, and the milliseconds are added back as ".mmm" in the formatted
    // text.
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
    const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
    std::tm utc{};
    ::gmtime_r(&seconds, &utc);
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", utc.tm_year + 1900, utc.tm_mon + 1,
                       utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, ms % 1000);
}

}  // namespace corvax
