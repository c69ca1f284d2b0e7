#pragma once
// The doctor command: runs the checks and prints their report.

#include "app.hpp"

namespace corvax::cli {

/// Checks the configuration named on the command line (with its --broker text applied),
/// the keyring (when the back end needs it, or when no configuration loaded) and the road
/// to the broker, and prints one line per check on `io.out` (one JSON document with
/// `io.json`). Returns 0 when no check failed (warnings pass), else 1. Runs before any
/// configuration is loaded: a file that does not load is one of its findings.
int run_doctor(const CommandLine& line, Io io);

}  // namespace corvax::cli
