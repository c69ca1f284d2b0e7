#pragma once
/// The Interactive Brokers connect operation and the streamer it returns.

#include <atomic>
#include <cstdint>
#include <memory>

#include "corvax/broker.hpp"
#include "corvax/config.hpp"
#include "corvax/ibkr/account_data.hpp"
#include "corvax/ibkr/handle.hpp"
#include "corvax/tws/connection.hpp"

namespace corvax::ibkr {

/// Added to the configured client id by each connect of the process, then incremented,
/// so a second connect does not collide with the first one's client id.
inline std::atomic<std::int32_t> CLIENT_ID_OFFSET{0};

/// Connects to TWS / IB Gateway, picks the account, applies the live-account guard, builds
/// the state from the accounts, positions, open orders and summary, and opens the order-update
/// and P&L subscriptions. Blocks; writes "[ibkr] ..." progress lines to standard error.
Result<BrokerSession> connect(const Config& config);
/// The same with the TWS client's time limits given (tests use short ones).
Result<BrokerSession> connect(const Config& config, const tws::ConnectOptions& options);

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
