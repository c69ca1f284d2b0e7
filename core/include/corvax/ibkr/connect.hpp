#pragma once
/// The Interactive Brokers connect operation and the streamer it returns.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

#include "corvax/broker.hpp"
#include "corvax/config.hpp"
#include "corvax/ibkr/account_data.hpp"
#include "corvax/ibkr/handle.hpp"
#include "corvax/tws/connection.hpp"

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

/// Starts the stream threads of a connected session.
class IbkrStreamer final : public BrokerStreamer {
  public:
    IbkrStreamer(std::shared_ptr<IbkrHandle> handle, tws::OrderUpdates order_updates,
                 tws::PnlSubscription pnl, ShutdownFlag shutdown, PollTiming timing = {},
                 std::optional<tws::MarketFeed> market = std::nullopt);

    /// Creates the channel and the streamer thread, which starts the order-stream, P&L and
    /// market-data threads (detached) and then runs the position-polling loop. The channel
    /// closes when all of them have ended. Callable once.
    Result<EventStream> start() override;

  private:
    std::shared_ptr<IbkrHandle> handle_;
    std::optional<tws::OrderUpdates> order_updates_;
    std::optional<tws::PnlSubscription> pnl_;
    ShutdownFlag shutdown_;
    PollTiming timing_;
    std::optional<tws::MarketFeed> market_;
};

}  // namespace corvax::ibkr
