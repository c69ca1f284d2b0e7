#pragma once
/// Diagnosis of why a run cannot connect: the configuration file, the keyring and the
/// road to the broker, checked one step at a time without logging in or trading.
///
/// Every check is a record with a verdict; nothing here prints. Details and hints are
/// safe to put on a terminal (text from files, peers and the bus is quoted with
/// `peer_text`) and never hold a secret: stored credentials are read only to learn
/// that they exist, and are wiped at once. Every network step has its own time limit.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvax/config.hpp"

namespace corvax::doctor {

enum class Verdict { Ok, Warn, Fail };

/// "ok", "warn" or "FAIL": the word the text report shows.
std::string_view verdict_word(Verdict verdict);
/// "ok", "warn" or "fail": the value the JSON report carries.
std::string_view verdict_key(Verdict verdict);

/// The outcome of one check.
struct Check {
    std::string area;  ///< "config", "keyring", "dxtrade" or "ibkr"
    std::string name;  ///< what was checked, e.g. "TLS"
    Verdict verdict = Verdict::Ok;
    std::string detail;  ///< what was found; may be empty
    std::string hint;    ///< what to do about a warning or failure; empty when nothing
};

/// Time limit of each network step (name resolution, TCP connect, TLS handshake, HTTP
/// answer, TWS handshake and each TWS answer).
struct Limits {
    std::chrono::milliseconds step{5000};
};

/// The configuration checks, and the configuration when it could be read.
struct ConfigReport {
    std::vector<Check> checks;
    std::optional<Config> config;  ///< absent when the file did not load
};

/// Checks the file at `path` (or the default path): found, readable by others, loads,
/// broker type (with `broker_override`, the --broker text, applied), base URL and legacy
/// plain-text credentials. Reads only: unlike `Config::load` it moves no credentials.
ConfigReport check_config(const std::optional<std::string>& path,
                          const std::optional<std::string>& broker_override);

/// Checks the session bus, the Secret Service on it and that both credential entries exist.
std::vector<Check> check_keyring();

/// Checks the DXtrade base URL: name resolution, TCP connect, the TLS certificate
/// (https only) and the login page with its CSRF marker. Sends no login.
std::vector<Check> check_dxtrade(const Config& config, const Limits& limits = {});

/// Checks the TWS / IB Gateway address: TCP connect, the API handshake, the client id and
/// the managed accounts with the live-account guard. Sends no other request.
std::vector<Check> check_ibkr(const Config& config, const Limits& limits = {});

/// Whether none of `checks` failed (warnings pass).
bool all_passed(const std::vector<Check>& checks);

}  // namespace corvax::doctor
