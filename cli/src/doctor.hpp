#pragma once
// The doctor command: runs the checks and prints their report.

#include <optional>
#include <string>

#include "app.hpp"

namespace corvax::cli {

/// Checks the configuration at `config_path` (with the --broker text `broker` applied),
/// the keyring (DXtrade only) and the connection to the broker, and prints one line per
/// check on `io.out` (one JSON document with `io.json`). Returns 0 when no check failed
/// (warnings pass), else 1.
int run_doctor(const std::optional<std::string>& config_path, const std::optional<std::string>& broker,
               Io io);

}  // namespace corvax::cli
