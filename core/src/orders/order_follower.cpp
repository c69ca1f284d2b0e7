/*
 * Follows one submitted order through broker events until its outcome is settled. It is built from
 * the order ack and then fed each event through see(), which returns true once settled; after
 * that, events are ignored and the outcome stays frozen. Order records match by order id or client
 * order id, and the order id is learnt from the first record that has one. Recognised statuses
 * update the outcome, and rejection events settle it at once.
 */
#include "corvax/order_follower.hpp"

#include <variant>

namespace corvax {

namespace {

// Maps broker status words to a fate. Both spellings of cancelled are accepted, and an
// unrecognised status gives nullopt.
std::optional<OrderFate> fate_of(std::string_view status) {
    if (status == "WORKING" || status == "ACCEPTED" || status == "PARTIALLY_FILLED")
        return OrderFate::Working;
    if (status == "FILLED" || status == "COMPLETED") return OrderFate::Filled;
    if (status == "CANCELED" || status == "CANCELLED" || status == "EXPIRED") return OrderFate::Cancelled;
    if (status == "REJECTED") return OrderFate::Rejected;
    return std::nullopt;
}

}  // namespace

OrderFollower::OrderFollower(FollowGoal goal, const OrderAck& ack)
    : goal_(goal), order_id_(ack.order_id), client_order_id_(ack.client_order_id) {
    outcome_.order_id = ack.order_id;
}

bool OrderFollower::ours(const std::string& id) const {
    // A record matches when the id equals whichever of the two ids are known.
    return (order_id_ && id == *order_id_) || (client_order_id_ && id == *client_order_id_);
}

bool OrderFollower::ours(const Order& order) const {
    return (order.order_id && ours(*order.order_id)) ||
           (order.client_order_id && ours(*order.client_order_id));
}

void OrderFollower::take(const Order& order) {
    // The order's own id is learnt from its first record, so later records and rejections match it too.
    if (order.order_id && !order_id_) order_id_ = order.order_id;
    const auto fate = order.status ? fate_of(*order.status) : std::nullopt;
    // Records with no status, or a status fate_of does not know, change nothing except the learnt
    // id.
    if (!fate) return;
    outcome_.fate = *fate;
    outcome_.status = *order.status;
    outcome_.order_id = order_id_;
    outcome_.filled_quantity = order.filled_quantity;
    // The reason is set only for rejections, and an empty string is used when none is given.
    if (*fate == OrderFate::Rejected) outcome_.reason = order.reject_reason.value_or("");
    switch (*fate) {
        case OrderFate::Working:
            // A working order settles the follow only when the goal is acceptance. For other goals
            // the follower waits for a final status.
            settled_ = goal_ == FollowGoal::Accepted;
            break;
        case OrderFate::Filled:
        case OrderFate::Rejected:
        case OrderFate::Cancelled:
            settled_ = true;
            break;
        case OrderFate::Unknown:
            break;
    }
}

bool OrderFollower::see(const BrokerEvent& event) {
    // Once settled, the outcome is never overwritten by later events.
    if (settled_) return true;
    if (const auto* orders = std::get_if<event::Orders>(&event)) {
        for (const Order& order : orders->orders) {
            if (ours(order)) take(order);
            // Stops at the settling record, so later records in the same batch cannot replace its
            // outcome.
            if (settled_) break;
        }
    } else if (const auto* rejection = std::get_if<event::OrderRejection>(&event)) {
        // The rejection's code is compared with both ids, so a rejection keyed by client order id
        // also matches.
        if (ours(rejection->code)) {
            outcome_.fate = OrderFate::Rejected;
            outcome_.status = "REJECTED";
            outcome_.order_id = order_id_;
            outcome_.reason = rejection->reason;
            settled_ = true;
        }
    }
    return settled_;
}

}  // namespace corvax
