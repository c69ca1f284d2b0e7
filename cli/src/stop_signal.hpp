#pragma once
// SIGINT and SIGTERM as a request to stop cleanly, polled by a long-running command.

namespace corvax::cli {

/// Catches SIGINT and SIGTERM while alive (a caught signal sets the stop request);
/// restores the previous handlers when destroyed.
class StopSignals {
  public:
    StopSignals();
    ~StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    /// Whether SIGINT or SIGTERM arrived since construction.
    bool requested() const;
};

}  // namespace corvax::cli
