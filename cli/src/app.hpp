#pragma once
// The start-up sequence and the dispatch of one command.

#include <functional>
#include <iosfwd>

#include "command_line.hpp"
#include "corvax/broker.hpp"
#include "corvax/config.hpp"

namespace corvax::cli {

/// Output streams of one run: results to `out`, everything else to `err`.
struct Io {
    std::ostream& out;
    std::ostream& err;
};

/// How the front end reaches a back end; replaceable in tests.
using Connector = std::function<Result<BrokerSession>(BrokerType, const Config&)>;

/// Runs one command against a connected session; returns the exit status.
int run_command(const Command& command, BrokerSession session, Io io);

/// Loads the configuration, checks the broker override, connects and runs the command;
/// returns the process exit status.
int run(const CommandLine& line, const Connector& connect, Io io);

}  // namespace corvax::cli
