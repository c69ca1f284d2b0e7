#include "corvax/channel.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <thread>

namespace corvax {
namespace {

using namespace std::chrono_literals;

TEST(Channel, DeliversInOrderThenReportsClosed) {
    auto [tx, rx] = make_channel<int>();
    EXPECT_EQ(rx.try_recv().error(), RecvError::Empty);
    {
        Sender<int> second = tx;
        tx.send(1);
        second.send(2);
    }
    tx.send(3);
    { auto drop = std::move(tx); }
    EXPECT_EQ(*rx.try_recv(), 1);
    EXPECT_EQ(*rx.recv_timeout(1s), 2);
    EXPECT_EQ(*rx.recv(), 3);
    EXPECT_EQ(rx.try_recv().error(), RecvError::Closed);
    EXPECT_EQ(rx.recv_timeout(1s).error(), RecvError::Closed);
}

TEST(Channel, TimesOutWhileSendersLive) {
    auto [tx, rx] = make_channel<int>();
    EXPECT_EQ(rx.recv_timeout(10ms).error(), RecvError::Timeout);
}

// A receiver waiting with a long limit wakes as closed when the last sender goes away;
// were it to sleep out its limit, the test would run for a minute and then fail.
TEST(Channel, WaitingReceiverWakesWhenLastSenderDrops) {
    auto [tx, rx] = make_channel<int>();
    std::optional<Sender<int>> held(std::move(tx));
    std::thread dropper([&] {
        std::this_thread::sleep_for(50ms);
        held.reset();
    });
    EXPECT_EQ(rx.recv_timeout(60s).error(), RecvError::Closed);
    dropper.join();
}

TEST(Channel, SendFailsOnceReceiverIsGone) {
    auto [tx, rx] = make_channel<int>();
    { auto drop = std::move(rx); }
    EXPECT_FALSE(tx.send(1));
}

}  // namespace
}  // namespace corvax
