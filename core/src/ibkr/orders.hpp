#pragma once
/// Orders over TWS: the open-order snapshot and the order-stream thread.

#include <memory>
#include <vector>

#include "corvax/channel.hpp"
#include "corvax/events.hpp"
#include "ibkr/handle.hpp"
#include "tws/connection.hpp"

namespace corvax::ibkr {

/// Every open order TWS reports (all clients, all accounts), in the order the open-order
/// records arrive; each takes the latest status record received before it. A failed request
/// or an answer that failed before its end writes "[ibkr] failed to fetch open orders: {}"
/// and gives the error.
Result<std::vector<Order>> try_fetch_open_orders(tws::Connection& client);

/// `try_fetch_open_orders` with a failure read as no orders (`get_orders`).
std::vector<Order> fetch_open_orders(tws::Connection& client);

/// Whether a TWS error ends the order (or the cancel) its id names: a rejection (201), an
/// entry or cancel error (103, 104, 105, 110, 135, 161, 200, 10147, 10148); warnings do not.
bool ends_order_error(const tws::ApiMessage& message);

/// The order-stream thread: takes order updates without blocking (a 100 ms nap when none is
/// queued) and sends each open order (what-if previews excepted), and each status of an order
/// already seen open, as an `Orders` event holding that one order for the handle's current
/// account; an error that ends an order becomes an `OrderRejection` whose code is the order id. Owns its two
/// maps of latest records; ends on the stop flag or a closed channel, then writes
/// "[ibkr] order stream thread exited".
void stream_order_updates(tws::OrderUpdates updates, const std::shared_ptr<IbkrHandle>& handle,
                          Sender<BrokerEvent> events);

}  // namespace corvax::ibkr
