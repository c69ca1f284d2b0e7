#pragma once
/// The Interactive Brokers back end's public face: its connect operation. Everything else of
/// it (the handle, the streamer, the TWS client) is private to the core.

#include <chrono>
#include <cstdint>
#include <optional>

#include "corvax/broker.hpp"
#include "corvax/config.hpp"

namespace corvax::ibkr {

/// How a connect reaches TWS; tests give short limits and their own client-id offset.
struct ConnectOptions {
    /// Limit for the TCP connect.
    std::chrono::milliseconds connect_timeout{10000};
    /// Limit for the handshake answer, and again for the managed accounts and next valid id.
    std::chrono::milliseconds handshake_timeout{10000};
    /// Limit for each answer of a request.
    std::chrono::milliseconds answer_timeout{30000};
    /// Added to the configured client id. Absent: the number of connects this process made
    /// before (0, then 1, ...), so a second connect does not collide with the first one.
    std::optional<std::int32_t> client_id_offset;
};

/// Connects to TWS / IB Gateway, picks the account, applies the live-account guard, builds
/// the state from the accounts, positions, open orders and summary, and opens the order-update
/// and P&L subscriptions. Blocks; writes "[ibkr] ..." progress lines to standard error.
Result<BrokerSession> connect(const Config& config, const ConnectOptions& options = {});

}  // namespace corvax::ibkr
