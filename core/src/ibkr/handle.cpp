/*
 * Implements the IBKR handle's operations other than order placement. Each operation takes a copy
 * of the shared connection under its lock and then talks to TWS with no lock held. Market-data
 * requests are kept in the shared MarketSubscriptions table: each request id is registered before
 * its request is sent and removed before its cancel, so the market-data thread can match answers
 * to symbols. Order history goes out through the stream's sender, which attach_events stores once
 * the stream starts. disconnect cancels market data, sets the stop flag, drops the sender and
 * takes the connection out, in that order.
 */
#include "ibkr/handle.hpp"

#include <chrono>
#include "corvax/backend.hpp"
#include "corvax/debug.hpp"

#include "ibkr/account_data.hpp"
#include "ibkr/order_history.hpp"
#include "ibkr/orders.hpp"
#include "market_data.hpp"

namespace corvax::ibkr {

IbkrHandle::IbkrHandle(std::shared_ptr<tws::Connection> client, std::string account_id, ShutdownFlag shutdown)
    : client_(std::move(client)),
      account_id_(std::move(account_id)),
      shutdown_(std::move(shutdown)),
      market_(std::make_shared<MarketSubscriptions>()) {}

// Returns a shared_ptr copy, so a caller keeps the connection alive while using it even if
// disconnect clears the cell meanwhile.
Result<std::shared_ptr<tws::Connection>> IbkrHandle::client() const {
    std::lock_guard lock(client_mutex_);
    if (!client_) return fail(Error::config("IBKR client disconnected"));
    return *client_;
}

std::string IbkrHandle::account_id() const {
    std::shared_lock lock(account_mutex_);
    return account_id_;
}

// Writer side of the shared mutex, which readers take shared. account_chosen_ is set only here, so
// the account given at construction never filters order history.
Result<void> IbkrHandle::switch_account(std::string_view account_id) {
    std::unique_lock lock(account_mutex_);
    account_id_ = std::string(account_id);
    account_chosen_ = true;
    return {};
}

Result<std::vector<Position>> IbkrHandle::get_positions() {
    auto connection = client();
    if (!connection) return fail(connection.error());
    // The account is read after the connection is taken; fetch_positions reports a failed fetch as
    // an empty list, so this returns an error only when disconnected.
    return fetch_positions(**connection, account_id());
}

Result<std::vector<Order>> IbkrHandle::get_orders() {
    auto connection = client();
    if (!connection) return fail(connection.error());
    return fetch_open_orders(**connection);
}

namespace {
std::unexpected<Error> unsupported(Capability capability) {
    return fail(Error::unsupported("ibkr", capability_name(capability)));
}

/// Sends one request per symbol of `add` not yet open on `feed`, registering it first.
Result<void> open_requests(tws::Connection& connection, MarketSubscriptions& table, Feed feed,
                           const std::vector<std::string>& add) {
    // Symbols already open are skipped, so a duplicate in add sends one request. The id is
    // registered before sending because the market-data thread drops messages for unknown ids, and
    // an immediate answer or error must find it.
    for (const auto& symbol : add) {
        if (table.find(feed, symbol)) continue;
        const std::int32_t id = connection.new_request_id();
        table.add(id, feed, symbol);
        const tws::Contract contract = tws::stock_contract(symbol);
        Result<void> sent = feed == Feed::Quotes ? connection.request_market_data(id, contract)
                            : feed == Feed::Depth
                                ? connection.request_market_depth(id, contract, kDepthRows, true)
                                : connection.request_tick_by_tick(id, contract, "AllLast");
        // On a failed send the entry is removed and the loop stops: symbols before it stay open
        // and those after it are not tried.
        if (!sent) {
            table.erase(id);
            return fail(sent.error());
        }
    }
    return {};
}

Result<void> cancel_request(tws::Connection& connection, std::int32_t id, Feed feed) {
    switch (feed) {
        case Feed::Quotes:
            return connection.cancel_market_data(id);
        case Feed::Depth:
            return connection.cancel_market_depth(id, true);
        case Feed::Trades:
            return connection.cancel_tick_by_tick(id);
    }
    // Reached only by a Feed value outside the three cases.
    return {};
}

Result<void> close_requests(tws::Connection& connection, MarketSubscriptions& table, Feed feed,
                            const std::vector<std::string>& remove) {
    for (const auto& symbol : remove) {
        // Symbols not open on this feed are ignored. The entry is removed before the cancel is
        // sent, so later messages for the id are dropped; a failed cancel stops the loop and
        // leaves the remaining symbols open.
        if (auto id = table.remove(feed, symbol)) {
            if (auto sent = cancel_request(connection, *id, feed); !sent) return sent;
        }
    }
    return {};
}

}  // namespace

static_assert(StatesEveryOperation<IbkrHandle>);

Result<void> IbkrHandle::subscribe_quotes(const std::vector<std::string>& add) {
    auto connection = client();
    if (!connection) return fail(connection.error());
    // Quotes have no remove list, so this only adds.
    return open_requests(**connection, *market_, Feed::Quotes, add);
}

Result<void> IbkrHandle::subscribe_depth(const std::vector<std::string>& add,
                                         const std::vector<std::string>& remove) {
    auto connection = client();
    if (!connection) return fail(connection.error());
    // Removals go first, so a symbol in both lists ends with a fresh request.
    if (auto closed = close_requests(**connection, *market_, Feed::Depth, remove); !closed) return closed;
    return open_requests(**connection, *market_, Feed::Depth, add);
}

Result<void> IbkrHandle::subscribe_timeandsale(const std::vector<std::string>& add,
                                               const std::vector<std::string>& remove) {
    auto connection = client();
    if (!connection) return fail(connection.error());
    if (auto closed = close_requests(**connection, *market_, Feed::Trades, remove); !closed) return closed;
    return open_requests(**connection, *market_, Feed::Trades, add);
}

void IbkrHandle::attach_events(Sender<BrokerEvent> events) {
    std::lock_guard lock(events_mutex_);
    events_ = std::move(events);
}

void IbkrHandle::detach_events() {
    std::lock_guard lock(events_mutex_);
    events_.reset();
}

Result<HistoryRequestSent> IbkrHandle::request_order_history(std::int64_t from_ms, std::int64_t to_ms) {
    auto connection = client();
    if (!connection) return fail(connection.error());
    std::optional<Sender<BrokerEvent>> events;
    {
        std::lock_guard lock(events_mutex_);
        // The sender is copied under the lock and used without it, so a concurrent detach_events
        // does not hold up or race the sends.
        events = events_;
    }
    if (!events) return fail(Error::io("the event stream has not been started"));
    // Fields in order: the range, no account filter yet, and the current wall-clock time in
    // milliseconds.
    HistoryQuery query{from_ms, to_ms, std::nullopt,
                       std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count()};
    {
        std::shared_lock lock(account_mutex_);
        if (account_chosen_) query.account = account_id_;
    }
    // Both TWS requests finish before any event is sent, so a failure here sends nothing.
    auto history = fetch_order_history(**connection, query);
    if (!history) return fail(history.error());
    for (auto& [account, orders] : history->accounts) {
        // Sending stops at the first closed channel, but the orders of earlier accounts have
        // already gone out.
        if (!events->send(event::Orders{account, std::move(orders)}))
            return fail(Error::io("the event stream has ended"));
    }
    if (!events->send(event::HistoryEnd{std::move(history->notes), std::move(history->raw)}))
        return fail(Error::io("the event stream has ended"));
    return HistoryRequestSent{"reqCompletedOrders, reqExecutions", "answers received"};
}
Result<void> IbkrHandle::request_short_locate(std::string_view, std::int64_t, std::optional<std::string>) {
    return unsupported(Capability::ShortLocates);
}
Result<void> IbkrHandle::accept_short_locate(std::string_view) {
    return unsupported(Capability::ShortLocates);
}
Result<void> IbkrHandle::decline_short_locate(std::string_view) {
    return unsupported(Capability::ShortLocates);
}

void IbkrHandle::disconnect() {
    // After a first disconnect, client() fails, so a second call skips the cancels and writes the
    // already-gone line.
    if (auto connection = client()) {
        // Open market-data requests are cancelled first, so TWS stops sending them at once.
        for (const auto& [id, feed] : market_->take_all()) {
            if (!cancel_request(**connection, id, feed)) break;
        }
    }
    write_stderr("[ibkr] disconnect: setting shutdown flag\n");
    shutdown_->store(true, std::memory_order_relaxed);
    detach_events();
    std::shared_ptr<tws::Connection> taken;
    bool present = false;
    {
        // The connection is moved out under the lock, so later client() calls fail at once.
        std::lock_guard lock(client_mutex_);
        if (client_) {
            taken = std::move(*client_);
            client_.reset();
            present = true;
        }
    }
    if (present) {
        // Closing the socket and joining the reader happen here, outside the lock, when
        // this was the last reference.
        taken.reset();
        write_stderr("[ibkr] disconnect: client dropped, subscriptions will unblock\n");
    } else {
        write_stderr("[ibkr] disconnect: client already gone\n");
    }
}

}  // namespace corvax::ibkr
