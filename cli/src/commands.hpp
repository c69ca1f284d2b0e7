#pragma once
// The command bodies that talk to the broker (the account views are in views.hpp).
// Each returns the process exit status.

#include "app.hpp"
#include "command_line.hpp"
#include "corvax/broker.hpp"

namespace corvax::cli {

/// `lookup`: the best match of each symbol with its reference data.
int run_lookup(const cmd::Lookup& command, BrokerSession& session, Io io, const Waits& waits = {});
/// `locate ...`: the short-locate views and requests.
int run_locate(const cmd::Locate& command, BrokerSession& session, Io io, const Waits& waits);
/// `order-history`: the orders of a date range in the chosen format.
int run_order_history(const cmd::OrderHistory& command, BrokerSession& session, Io io, const Waits& waits);
/// `probe-history`: what the stream and the history request bring, narrated.
int run_probe_history(const cmd::ProbeHistory& command, BrokerSession& session, Io io, const Waits& waits);
/// `quote`: one snapshot line per symbol.
int run_quote(const cmd::Quote& command, BrokerSession& session, Io io, const Waits& waits);
/// `watch`: one line per update until stopped.
int run_watch(const cmd::Watch& command, BrokerSession& session, Io io, const Waits& waits);
/// `order buy|sell` and `order cancel`: exit 0 when the broker accepted (or cancelled), 1 for a
/// refusal or a rejection, 3 when the request was sent and its fate is unknown.
int run_order(const cmd::Order& command, BrokerSession& session, Io io, const Waits& waits,
              const Trading& trading);
/// `close SYMBOL [--half]`: exit statuses as `run_order`.
int run_close(const cmd::Close& command, BrokerSession& session, Io io, const Waits& waits,
              const Trading& trading);

/// Starts the session's event stream, or prints "Failed to start WS stream: {}".
std::optional<EventStream> start_stream(BrokerSession& session, Io io);

}  // namespace corvax::cli
