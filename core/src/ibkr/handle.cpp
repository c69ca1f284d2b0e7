#include "corvax/ibkr/handle.hpp"

#include "corvax/backend.hpp"
#include "corvax/debug.hpp"
#include "corvax/ibkr/account_data.hpp"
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

namespace {
std::unexpected<Error> unsupported(Capability capability) {
    return fail(Error::unsupported("ibkr", capability_name(capability)));
}
}  // namespace

static_assert(StatesEveryOperation<IbkrHandle>);

Result<void> IbkrHandle::subscribe_quotes(const std::vector<std::string>&) {
    return unsupported(Capability::MarketData);
}
Result<void> IbkrHandle::subscribe_depth(const std::vector<std::string>&, const std::vector<std::string>&) {
    return unsupported(Capability::MarketData);
}
Result<void> IbkrHandle::subscribe_timeandsale(const std::vector<std::string>&,
                                               const std::vector<std::string>&) {
    return unsupported(Capability::MarketData);
}
Result<void> IbkrHandle::request_order_history(std::int64_t, std::int64_t) {
    return unsupported(Capability::OrderHistory);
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
    write_stderr("[ibkr] disconnect: setting shutdown flag\n");
    shutdown_->store(true, std::memory_order_relaxed);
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
