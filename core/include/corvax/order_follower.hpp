#pragma once
/// Reads what a broker says about one order from its events and decides the order's fate.
/// A pure fold over events: the caller owns the waiting and its deadline.

#include <optional>
#include <string>

#include "corvax/events.hpp"
#include "corvax/order_entry.hpp"

namespace corvax {

/// What the follower watches for.
enum class FollowGoal {
    Accepted,   ///< a new order: settled once it works (or fills, or is refused)
    Filled,     ///< a new market order: settled once it fills (or is refused); working is provisional
    Cancelled,  ///< a cancel: settled once the order is cancelled (or fills first, or the cancel is refused)
};

/// Follows one order through `Orders` and `OrderRejection` events. An order event is ours when
/// its "orderId" or "clientOrderId" equals an id the follower knows; a rejection is ours when
/// its code equals one of them. The broker's status words are mapped as: WORKING, ACCEPTED,
/// PARTIALLY_FILLED → working; FILLED, COMPLETED → filled; CANCELED, CANCELLED, EXPIRED →
/// cancelled; REJECTED → rejected (reason: the order's rejectReason); other words are not conclusive.
class OrderFollower {
  public:
    /// Follows the order `ack` answered for (its order id and client order id).
    OrderFollower(FollowGoal goal, const OrderAck& ack);

    /// Folds one event in; true once the order's fate is settled for the goal.
    bool see(const BrokerEvent& event);
    /// Whether the fate is settled.
    bool settled() const { return settled_; }
    /// The fate so far: settled, or the provisional working state, or Unknown.
    const OrderOutcome& outcome() const { return outcome_; }

  private:
    bool ours(const Order& order) const;
    bool ours(const std::string& id) const;
    void take(const Order& order);

    FollowGoal goal_;
    std::optional<std::string> order_id_;
    std::optional<std::string> client_order_id_;
    OrderOutcome outcome_;
    bool settled_ = false;
};

}  // namespace corvax
