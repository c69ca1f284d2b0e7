#pragma once
/// Account data over TWS: the account summary as metrics, the position list, and the two
/// stream loops that keep them fresh (position polling and profit-and-loss updates).

#include <chrono>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "corvax/channel.hpp"
#include "corvax/events.hpp"
#include "ibkr/handle.hpp"
#include "tws/connection.hpp"

namespace corvax::ibkr {

/// The summary of one account as metrics, absent when no value of that account is set; an
/// error after writing "[ibkr] failed to fetch the account summary: {}" when the request, a
/// read or its end failed. A later line with the same tag replaces an earlier one.
Result<std::optional<AccountMetrics>> try_fetch_account_summary(tws::Connection& client,
                                                                std::string_view account_id);

/// `try_fetch_account_summary` with a failure read as no metrics (the P&L thread).
std::optional<AccountMetrics> fetch_account_summary(tws::Connection& client, std::string_view account_id);

/// The non-zero positions of one account in TWS's order, or an error after writing
/// "[ibkr] failed to fetch positions: {}" when the request or a read failed.
Result<std::vector<Position>> try_fetch_positions(tws::Connection& client, std::string_view account_id);

/// `try_fetch_positions` with a failure read as no positions (connect and `get_positions`).
std::vector<Position> fetch_positions(tws::Connection& client, std::string_view account_id);

/// Pace of the position-polling loop: a fetch every `ticks_per_poll` ticks; the stop flag
/// is looked at before every tick.
struct PollTiming {
    std::chrono::milliseconds tick{1000};
    int ticks_per_poll = 10;
};

/// The position-polling loop (runs on the streamer thread). Sends `Positions` for the
/// handle's account at every poll, the empty list included; a failed fetch sends nothing,
/// so the consumer keeps its last good list. Ends on the stop flag, a missing connection or
/// a closed channel, then writes "[ibkr] position polling thread exited".
void poll_positions(const std::shared_ptr<IbkrHandle>& handle, Sender<BrokerEvent> events,
                    PollTiming timing = {});

/// The P&L thread: for every update of `pnl`, metrics rebuilt from a fresh summary and the
/// update, sent as `AccountMetrics` for the account current when the thread started. Ends when
/// the subscription ends (the connection is dropped), the connection is gone or the channel is
/// closed, then writes "[ibkr] P&L stream thread exited".
void stream_pnl(tws::PnlSubscription pnl, const std::shared_ptr<IbkrHandle>& handle,
                Sender<BrokerEvent> events);

}  // namespace corvax::ibkr
