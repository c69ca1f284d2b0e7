#pragma once
// The start-up sequence and the dispatch of one command.

#include <chrono>
#include <functional>
#include <iosfwd>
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
};

/// How the front end reaches a back end; replaceable in tests.
using Connector = std::function<Result<BrokerSession>(BrokerType, const Config&)>;

/// The connect of the back end of `type`, looked up in the core's table of back ends.
Result<BrokerSession> connect_backend(BrokerType type, const Config& config);

/// The name of `command` in messages: "status", "order-history", "locate list", ...
std::string command_name(const Command& command);

/// Runs one command that works on a connected session; returns the exit status (1 after
/// one line for a command that does not run after connecting).
int run_command(const Command& command, BrokerSession session, Io io, const Waits& waits = {});

/// Runs the command at the stage its table row names: before loading the configuration
/// (doctor), after loading it, or after connecting. A command whose row needs a capability
/// the configured back end lacks is refused with "{command} is not supported by the
/// {broker} back end" before any connection is made. Returns the process exit status;
/// `line.json` selects the JSON form of the result.
int run(const CommandLine& line, const Connector& connect, Io io, const Waits& waits = {});

}  // namespace corvax::cli
