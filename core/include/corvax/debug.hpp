#pragma once
/// Process-wide diagnostics: time-stamped lines and the CORVAX_DEBUG switch.

#include <string_view>

namespace corvax {

/// Writes "[YYYY-MM-DD HH:MM:SS.mmm] message\n" (local time) to standard error in one write.
/// Thread-safe; never pass a secret.
void log_always(std::string_view message);

/// Whether CORVAX_DEBUG was set (to any valid UTF-8 value, empty included) at the first call.
/// The answer is fixed for the life of the process.
bool debug_enabled();

/// Writes `line` to standard error in one write, without a time stamp.
void write_stderr(std::string_view line);

/// Writes the whole of `text` to `fd`, writing again after a partial write or a signal;
/// false (with errno) when a write fails.
bool write_all(int fd, std::string_view text);

}  // namespace corvax
