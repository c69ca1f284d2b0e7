#pragma once
// The start-up sequence and the dispatch of one command.

#include <chrono>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>

#include "command_line.hpp"
#include "corvax/broker.hpp"
#include "corvax/config.hpp"

namespace corvax::cli {

/// Output streams of one run: results to `out`, everything else to `err`. With `json` the
/// commands print their result as one JSON document on `out` in place of their text.
struct Io {
    std::ostream& out;
    std::ostream& err;
    bool json = false;
};

/// How long the commands listen for the broker's answer on the event stream; tests pass
/// shorter ones.
struct Waits {
    std::chrono::steady_clock::duration order_history = std::chrono::seconds(15);
    std::chrono::steady_clock::duration probe_history = std::chrono::seconds(10);
    std::chrono::steady_clock::duration locate_quote = std::chrono::seconds(30);
    std::chrono::steady_clock::duration first_quote = std::chrono::seconds(5);
    std::chrono::steady_clock::duration order_quote = std::chrono::seconds(5);  ///< a quote for the risk gate
    std::chrono::steady_clock::duration order_follow = std::chrono::seconds(10);  ///< an order's fate
};

/// What the trading commands need besides the session: the limits, the audit log and a
/// way to ask the user.
struct Trading {
    RiskLimits risk;
    /// Where the audit log goes; absent: `default_audit_log_path()`.
    std::optional<std::filesystem::path> audit_log;
    /// Whether standard input is a terminal (only then is the user asked).
    bool terminal = false;
    /// Reads one answer line from the user; nothing at the end of the input.
    std::function<std::optional<std::string>()> read_answer;
};

/// How the front end reaches a back end; replaceable in tests.
using Connector = std::function<Result<BrokerSession>(BrokerType, const Config&)>;

/// The connect of the back end of `type`, looked up in the core's table of back ends.
Result<BrokerSession> connect_backend(BrokerType type, const Config& config);

/// The name of `command` in messages: "status", "order-history", "locate list", ...
std::string command_name(const Command& command);

/// Runs one command that works on a connected session; returns the exit status (1 after
/// one line for a command that does not run after connecting).
int run_command(const Command& command, BrokerSession session, Io io, const Waits& waits = {},
                const Trading& trading = {});

/// Runs the command at the stage its table row names: before loading the configuration
/// (doctor), after loading it, or after connecting. A command whose row needs a capability
/// the configured back end lacks is refused with "{command} is not supported by the
/// {broker} back end" before any connection is made. Returns the process exit status;
/// `line.json` selects the JSON form of the result. `trading` gives the trading commands their
/// confirmation and audit log; the `[risk]` limits come from the loaded configuration.
int run(const CommandLine& line, const Connector& connect, Io io, const Waits& waits = {},
        Trading trading = {});

}  // namespace corvax::cli
