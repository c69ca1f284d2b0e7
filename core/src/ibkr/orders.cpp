/*
 * Reads order data from a TWS connection in two ways: a one-shot snapshot that drains an
 * open-orders request up to its end marker, and a long-running loop that turns live order updates
 * into broker events. Both keep the newest status per order id in a map and join it to open-order
 * records through order_from_ibkr, skipping what-if previews. ends_order_error decides which API
 * messages end an order, and the loop sends those on as rejections.
 */
#include "ibkr/orders.hpp"

#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <type_traits>
#include <variant>

#include <fmt/format.h>

#include "corvax/debug.hpp"
#include "ibkr/types.hpp"

namespace corvax::ibkr {

namespace {

constexpr auto kIdleNap = std::chrono::milliseconds(100);

// Returns a pointer into the map, valid only until the map is next changed; every caller uses it
// before any further insert.
const tws::OrderStatus* find_status(const std::map<std::int32_t, tws::OrderStatus>& statuses,
                                    std::int32_t id) {
    auto it = statuses.find(id);
    return it == statuses.end() ? nullptr : &it->second;
}

}  // namespace

bool ends_order_error(const tws::ApiMessage& m) {
    // A message with no positive id is not tied to any order, so no code can end one.
    if (m.id <= 0) return false;
    switch (m.code) {
        case 103:
        case 104:
        case 105:
        case 110:
        case 135:
        case 161:
        case 200:
        case 201:
        case 10147:
        case 10148:
            return true;
        default:
            return false;
    }
}

Result<std::vector<Order>> try_fetch_open_orders(tws::Connection& client) {
    const auto failed = [](const Error& e) {
        write_stderr(fmt::format("[ibkr] failed to fetch open orders: {}\n", e.text()));
        return fail(e);
    };
    auto stream = client.request_all_open_orders();
    if (!stream) return failed(stream.error());
    std::map<std::int32_t, tws::OrderStatus> statuses;
    std::vector<tws::OpenOrder> opens;
    while (true) {
        // next gives an error on failure, an empty value at the end marker, and otherwise one
        // record.
        auto item = stream->next();
        if (!item) return failed(item.error());
        if (!*item) break;
        if (auto* status = std::get_if<tws::OrderStatus>(&**item)) {
            // insert_or_assign keeps only the newest status per order id.
            statuses.insert_or_assign(status->order_id, *status);
        } else if (auto* open = std::get_if<tws::OpenOrder>(&**item); open && !open->order.what_if) {
            opens.push_back(std::move(*open));
        }
    }
    // TWS sends an order's status after its open order: pair them once the snapshot is whole.
    std::vector<Order> orders;
    orders.reserve(opens.size());
    for (const auto& open : opens)
        orders.push_back(order_from_ibkr(open, find_status(statuses, open.order_id)));
    return orders;
}

std::vector<Order> fetch_open_orders(tws::Connection& client) {
    // try_fetch_open_orders has already written the error to stderr, so the caller sees only an
    // empty list.
    return try_fetch_open_orders(client).value_or(std::vector<Order>{});
}

void stream_order_updates(tws::OrderUpdates updates, const std::shared_ptr<IbkrHandle>& handle,
                          Sender<BrokerEvent> events) {
    std::map<std::int32_t, tws::OrderStatus> statuses;
    std::map<std::int32_t, tws::OpenOrder> open_orders;
    // The flag is checked once per pass, so a stop is noticed after at most one nap or one update.
    while (!handle->shutdown()->load(std::memory_order_relaxed)) {
        auto update = updates.try_next();
        if (!update) {
            if (update.error() == RecvError::Closed) break;  // the connection ended
            std::this_thread::sleep_for(kIdleNap);
            continue;
        }
        // The account is read afresh for every update, so a change of the handle's account applies
        // from the next event.
        const std::string account = handle->account_id();
        std::optional<Order> order;
        if (auto* status = std::get_if<tws::OrderStatus>(&*update)) {
            const auto& stored = statuses.insert_or_assign(status->order_id, *status).first->second;
            // A status for an order not yet seen open is only stored; the later open record picks
            // it up through find_status.
            if (auto it = open_orders.find(status->order_id); it != open_orders.end()) {
                order = order_from_ibkr(it->second, &stored);
            }
        } else if (auto* open = std::get_if<tws::OpenOrder>(&*update); open && !open->order.what_if) {
            // A what-if answer is a preview, never a live order.
            const auto& stored = open_orders.insert_or_assign(open->order_id, *open).first->second;
            order = order_from_ibkr(stored, find_status(statuses, stored.order_id));
        }
        // A failed send means the receiving side is gone, so the thread stops instead of reading
        // on.
        if (order && !events.send(event::Orders{account, {std::move(*order)}})) break;
        if (auto* message = std::get_if<tws::ApiMessage>(&*update); message && ends_order_error(*message)) {
            if (!events.send(event::OrderRejection{std::to_string(message->id), {}, message->message})) break;
        }
    }
    write_stderr("[ibkr] order stream thread exited\n");
}

}  // namespace corvax::ibkr
