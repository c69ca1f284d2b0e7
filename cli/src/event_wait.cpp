/*
 * Drains or waits on a broker event receiver, with the deadline computed once so events that keep
 * the examiner going never extend the total wait.
 */
#include "event_wait.hpp"

namespace corvax::cli {

std::chrono::steady_clock::duration time_left(std::chrono::steady_clock::time_point deadline,
                                              std::chrono::steady_clock::time_point now) {
    return deadline > now ? deadline - now : std::chrono::steady_clock::duration::zero();
}

std::size_t drain(Receiver<BrokerEvent>& events, const std::function<void(BrokerEvent&)>& each) {
    std::size_t count = 0;
    while (auto event = events.try_recv()) {
        ++count;
        if (each) each(*event);
    }
    return count;
}

WaitEnd wait_for_events(Receiver<BrokerEvent>& events, std::chrono::steady_clock::duration wait,
                        const std::function<Next(BrokerEvent&)>& examine) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
        const auto left = time_left(deadline, std::chrono::steady_clock::now());
        // A zero or already-passed wait ends as TimedOut before receiving anything, even if events
        // are queued.
        if (left == std::chrono::steady_clock::duration::zero()) return WaitEnd::TimedOut;
        auto event = events.recv_timeout(left);
        if (!event) {
            // Any receive error other than Closed counts as a timeout.
            if (event.error() == RecvError::Closed) return WaitEnd::Closed;
            return WaitEnd::TimedOut;
        }
        if (examine(*event) == Next::Stop) return WaitEnd::Done;
    }
}

}  // namespace corvax::cli
