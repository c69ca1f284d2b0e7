#pragma once
// The command bodies that talk to the broker (the account views are in views.hpp).
// Each returns the process exit status.

#include "app.hpp"
#include "command_line.hpp"
#include "corvax/broker.hpp"

namespace corvax::cli {

int run_lookup(const cmd::Lookup& command, BrokerSession& session, Io io);
int run_locate(const cmd::Locate& command, BrokerSession& session, Io io, const Waits& waits);
int run_order_history(const cmd::OrderHistory& command, BrokerSession& session, Io io, const Waits& waits);
int run_probe_history(BrokerSession& session, Io io, const Waits& waits);
int run_quote(const cmd::Quote& command, BrokerSession& session, Io io, const Waits& waits);
int run_watch(const cmd::Watch& command, BrokerSession& session, Io io, const Waits& waits);

/// Starts the session's event stream, or prints "Failed to start WS stream: {}".
std::optional<EventStream> start_stream(BrokerSession& session, Io io);

}  // namespace corvax::cli
