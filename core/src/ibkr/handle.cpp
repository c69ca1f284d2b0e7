#include "corvax/ibkr/handle.hpp"

#include <chrono>
#include "corvax/debug.hpp"

#include "corvax/ibkr/account_data.hpp"
#include "corvax/ibkr/order_history.hpp"
#include "corvax/ibkr/orders.hpp"

namespace corvax::ibkr {

IbkrHandle::IbkrHandle(std::shared_ptr<tws::Connection> client, std::string account_id, ShutdownFlag shutdown)
    : client_(std::move(client)), account_id_(std::move(account_id)), shutdown_(std::move(shutdown)) {}

Result<std::shared_ptr<tws::Connection>> IbkrHandle::client() const {
    std::lock_guard lock(client_mutex_);
    if (!client_) return fail(Error::config("IBKR client disconnected"));
    return *client_;
}

std::string IbkrHandle::account_id() const {
    std::shared_lock lock(account_mutex_);
    return account_id_;
}

Result<void> IbkrHandle::switch_account(std::string_view account_id) {
    std::unique_lock lock(account_mutex_);
    account_id_ = std::string(account_id);
    account_chosen_ = true;
    return {};
}

Result<std::vector<Position>> IbkrHandle::get_positions() {
    auto connection = client();
    if (!connection) return fail(connection.error());
    return fetch_positions(**connection, account_id());
}

Result<std::vector<Order>> IbkrHandle::get_orders() {
    auto connection = client();
    if (!connection) return fail(connection.error());
    return fetch_open_orders(**connection);
}

void IbkrHandle::attach_events(Sender<BrokerEvent> events) {
    std::lock_guard lock(events_mutex_);
    events_ = std::move(events);
}

void IbkrHandle::detach_events() {
    std::lock_guard lock(events_mutex_);
    events_.reset();
}

Result<void> IbkrHandle::request_order_history(std::int64_t from_ms, std::int64_t to_ms) {
    auto connection = client();
    if (!connection) return fail(connection.error());
    std::optional<Sender<BrokerEvent>> events;
    {
        std::lock_guard lock(events_mutex_);
        events = events_;
    }
    if (!events) return fail(Error::io("the event stream has not been started"));
    HistoryQuery query{from_ms, to_ms, std::nullopt,
                       std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count()};
    {
        std::shared_lock lock(account_mutex_);
        if (account_chosen_) query.account = account_id_;
    }
    auto history = fetch_order_history(**connection, query);
    if (!history) return fail(history.error());
    for (auto& [account, orders] : history->accounts) {
        if (!events->send(event::Orders{account, std::move(orders)}))
            return fail(Error::io("the event stream has ended"));
    }
    if (!events->send(event::HistoryEnd{std::move(history->notes), std::move(history->raw)}))
        return fail(Error::io("the event stream has ended"));
    return {};
}

void IbkrHandle::disconnect() {
    write_stderr("[ibkr] disconnect: setting shutdown flag\n");
    shutdown_->store(true, std::memory_order_relaxed);
    detach_events();
    std::shared_ptr<tws::Connection> taken;
    bool present = false;
    {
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
