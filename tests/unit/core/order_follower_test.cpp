/*
 * Drives OrderFollower with order-list and rejection events built by the helpers below. A follower
 * starts from the acknowledgement of a request and a goal; see returns true once an event settles
 * it for that goal, and outcome reports the fate, status, order id, filled quantity and reason
 * seen so far.
 */
#include "corvax/order_follower.hpp"

#include <gtest/gtest.h>

namespace corvax {
namespace {

// Builds an order record with only the id, status and optional client order id set.
Order record(std::string id, std::string status, std::optional<std::string> client = {}) {
    Order o;
    o.order_id = std::move(id);
    o.status = std::move(status);
    o.client_order_id = std::move(client);
    return o;
}

// Wraps the list in an Orders event with a fixed first field.
BrokerEvent orders(std::vector<Order> list) {
    return event::Orders{"A1", std::move(list)};
}

OrderAck ack(std::optional<std::string> id, std::optional<std::string> client = {}) {
    OrderAck a;
    a.order_id = std::move(id);
    a.client_order_id = std::move(client);
    return a;
}

// A new order is known by its client order id until its first record names its order id;
// later records and rejections then match that id.
TEST(OrderFollower, LearnsTheOrderIdFromTheFirstRecordThatEchoesTheRequest) {
    // The acknowledgement carries only the client order id.
    OrderFollower f(FollowGoal::Filled, ack(std::nullopt, "gwt-uid-1234-abc"));
    EXPECT_FALSE(f.see(orders({record("77", "WORKING", "gwt-uid-9999-abc")})));  // someone else's
    EXPECT_EQ(f.outcome().fate, OrderFate::Unknown);
    EXPECT_FALSE(f.see(orders({record("91", "WORKING", "gwt-uid-1234-abc")})));
    EXPECT_EQ(f.outcome().fate, OrderFate::Working);  // provisional: a fill is awaited
    // The fill record has no client order id, so it can match only through the learned id 91.
    Order fill = record("91", "COMPLETED");
    fill.filled_quantity = 100;
    EXPECT_TRUE(f.see(orders({fill})));
    EXPECT_EQ(f.outcome(), (OrderOutcome{OrderFate::Filled, "COMPLETED", "91", 100.0, ""}));
}

// Accepted settles on working or filled; Filled and Cancelled keep waiting on working; both
// spellings of cancelled, and expired, count as cancelled, and completed counts as filled.
TEST(OrderFollower, StatusWordsAndGoals) {
    struct Case {
        FollowGoal goal;
        const char* status;
        bool settled;
        OrderFate fate;
    } const cases[] = {
        {FollowGoal::Accepted, "WORKING", true, OrderFate::Working},
        {FollowGoal::Accepted, "PENDING", false, OrderFate::Unknown},
        {FollowGoal::Accepted, "FILLED", true, OrderFate::Filled},
        {FollowGoal::Filled, "WORKING", false, OrderFate::Working},
        {FollowGoal::Filled, "CANCELED", true, OrderFate::Cancelled},
        {FollowGoal::Cancelled, "WORKING", false, OrderFate::Working},
        {FollowGoal::Cancelled, "CANCELLED", true, OrderFate::Cancelled},
        {FollowGoal::Cancelled, "COMPLETED", true, OrderFate::Filled},
        {FollowGoal::Cancelled, "EXPIRED", true, OrderFate::Cancelled},
    };
    for (const auto& c : cases) {
        OrderFollower f(c.goal, ack("5"));
        EXPECT_EQ(f.see(orders({record("5", c.status)})), c.settled) << c.status;
        EXPECT_EQ(f.outcome().fate, c.fate) << c.status;
    }
}

TEST(OrderFollower, RejectionsCarryTheBrokersReason) {
    OrderFollower by_record(FollowGoal::Accepted, ack("5"));
    Order rejected = record("5", "REJECTED");
    rejected.reject_reason = "Insufficient buying power";
    EXPECT_TRUE(by_record.see(orders({rejected})));
    EXPECT_EQ(by_record.outcome().reason, "Insufficient buying power");

    OrderFollower by_message(FollowGoal::Accepted, ack("5"));
    // A rejection naming another order id is ignored and does not settle.
    EXPECT_FALSE(by_message.see(event::OrderRejection{"6", "AAPL", "not ours"}));
    EXPECT_TRUE(by_message.see(event::OrderRejection{"5", "AAPL", "Order rejected - reason:no margin"}));
    // The outcome takes status REJECTED and the message as its reason, with no filled quantity.
    EXPECT_EQ(by_message.outcome(),
              (OrderOutcome{OrderFate::Rejected, "REJECTED", "5", {}, "Order rejected - reason:no margin"}));
}

}  // namespace
}  // namespace corvax
