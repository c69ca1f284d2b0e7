#pragma once
/// The stream threads of a connected Interactive Brokers session.

#include <memory>
#include <optional>

#include "corvax/broker.hpp"
#include "ibkr/account_data.hpp"
#include "ibkr/handle.hpp"
#include "tws/connection.hpp"

namespace corvax::ibkr {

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
