/*
 * Tests the helpers that wait on a broker event channel. time_left turns a deadline into remaining
 * time, drain takes only what is already queued, and wait_for_events hands each event to a
 * callback until the callback returns Stop, the deadline passes or every sender is gone. The three
 * endings map to WaitEnd::Done, TimedOut and Closed.
 */
#include "event_wait.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <thread>

namespace corvax::cli {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(EventWait, TimeLeftSaturatesAtZero) {
    const auto now = Clock::now();
    EXPECT_EQ(time_left(now + 5s, now), Clock::duration(5s));
    // A deadline 5s in the past gives zero, not a negative duration.
    EXPECT_EQ(time_left(now - 5s, now), Clock::duration::zero());
}

TEST(EventWait, DrainTakesOnlyWhatIsQueued) {
    auto [tx, rx] = make_channel<BrokerEvent>();
    tx.send(event::StreamIdle{});
    tx.send(event::Orders{"A", {}});
    std::size_t orders = 0;
    EXPECT_EQ(drain(rx, [&](BrokerEvent& e) { orders += std::holds_alternative<event::Orders>(e); }), 2u);
    EXPECT_EQ(orders, 1u);
    // The first drain emptied the queue, so a second one returns at once with nothing.
    EXPECT_EQ(drain(rx), 0u);
}

TEST(EventWait, StopsOnRequestTimeoutOrClose) {
    auto [tx, rx] = make_channel<BrokerEvent>();
    tx.send(event::StreamIdle{});
    tx.send(event::AccountSwitched{"X"});
    std::size_t seen = 0;
    auto end = wait_for_events(rx, 10s, [&](BrokerEvent& e) {
        ++seen;
        return std::holds_alternative<event::AccountSwitched>(e) ? Next::Stop : Next::Continue;
    });
    EXPECT_EQ(end, WaitEnd::Done);
    EXPECT_EQ(seen, 2u);

    // Events that keep arriving do not extend the deadline.
    std::atomic<bool> stop{false};
    // The feeder holds its own copy of the sender, so the channel stays open until it is joined.
    // That keeps the timeout case from ending as Closed.
    std::thread feeder([&, sender = tx]() mutable {
        while (!stop) {
            sender.send(event::StreamIdle{});
            std::this_thread::sleep_for(5ms);
        }
    });
    EXPECT_EQ(wait_for_events(rx, 100ms, [](BrokerEvent&) { return Next::Continue; }), WaitEnd::TimedOut);
    stop = true;
    feeder.join();

    { auto drop = std::move(tx); }
    EXPECT_EQ(wait_for_events(rx, 60s, [](BrokerEvent&) { return Next::Continue; }), WaitEnd::Closed);
}

}  // namespace
}  // namespace corvax::cli
