#pragma once
// Waiting for broker events against one fixed deadline.

#include <chrono>
#include <cstddef>
#include <functional>

#include "corvax/broker.hpp"

namespace corvax::cli {

/// How a wait ended.
enum class WaitEnd {
    Done,      ///< the examiner asked to stop
    TimedOut,  ///< the deadline passed
    Closed,    ///< the channel closed (the stream ended)
};

/// What the examiner wants after seeing one event.
enum class Next { Continue, Stop };

/// Time left until `deadline`, never negative.
std::chrono::steady_clock::duration time_left(std::chrono::steady_clock::time_point deadline,
                                              std::chrono::steady_clock::time_point now);

/// Takes every queued event without waiting, handing each to `each` (may be empty);
/// returns how many were taken.
std::size_t drain(Receiver<BrokerEvent>& events, const std::function<void(BrokerEvent&)>& each = {});

/// Fixes the deadline once (now + `wait`), then hands each event to `examine` until it
/// says Stop, the deadline passes or the channel closes.
WaitEnd wait_for_events(Receiver<BrokerEvent>& events, std::chrono::steady_clock::duration wait,
                        const std::function<Next(BrokerEvent&)>& examine);

}  // namespace corvax::cli
