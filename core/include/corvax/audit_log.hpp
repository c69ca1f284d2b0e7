#pragma once
/// The order audit log: an append-only file of JSON lines, one before an order (or cancel,
/// or close) is sent and one with its outcome. It never holds a secret, cookie, CSRF token
/// or session identifier: callers write only neutral order fields and masked request ids.

#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "corvax/error.hpp"

namespace corvax {

/// $XDG_STATE_HOME/corvax/orders.jsonl when XDG_STATE_HOME is an absolute path, else
/// $HOME/.local/state/corvax/orders.jsonl; `Config` "Cannot determine home directory"
/// when neither is set.
Result<std::filesystem::path> default_audit_log_path();

/// An open audit log. Each line is written with one `write` to a file opened for
/// appending, so lines of concurrent writers never interleave.
class AuditLog {
  public:
    /// Opens (creating) the log: missing directories are made with mode 0700, a new file with
    /// mode 0600; a symbolic link in the file's place is refused. `Io` "cannot open the audit
    /// log {path}: {reason}" on failure.
    static Result<AuditLog> open(const std::filesystem::path& path);

    AuditLog(AuditLog&& other) noexcept;
    AuditLog& operator=(AuditLog&& other) = delete;
    AuditLog(const AuditLog&) = delete;
    AuditLog& operator=(const AuditLog&) = delete;
    ~AuditLog();

    /// Appends `line` as compact JSON plus a line end and flushes it to the disk; `Io`
    /// "cannot write the audit log {path}: {reason}" when any of it was not written.
    Result<void> append(const nlohmann::ordered_json& line);

    const std::filesystem::path& path() const { return path_; }

  private:
    AuditLog(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
    int fd_ = -1;
    std::filesystem::path path_;
};

/// The time now as "YYYY-MM-DDTHH:MM:SS.mmmZ" (UTC), for the lines' "time".
std::string audit_time_now();

}  // namespace corvax
