#pragma once
/// An unbounded multi-producer, single-consumer channel.
///
/// `make_channel<T>()` returns a (Sender, Receiver) pair. Senders are copyable
/// and may be used from any thread; the channel closes when the last Sender is
/// destroyed, and a Receiver waiting at that moment wakes at once with
/// `RecvError::Closed` (queued items are still delivered first).

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <utility>

namespace corvax {

enum class RecvError {
    Empty,    ///< nothing queued (non-blocking take)
    Timeout,  ///< the time limit ran out
    Closed,   ///< every sender is gone and the queue is empty
};

namespace detail {
template <class T>
struct ChannelCore {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<T> queue;
    std::size_t senders = 0;
    bool receiver_alive = true;
};
}  // namespace detail

template <class T>
class Sender {
  public:
    explicit Sender(std::shared_ptr<detail::ChannelCore<T>> core) : core_(std::move(core)) {
        std::lock_guard lock(core_->mutex);
        ++core_->senders;
    }
    Sender(const Sender& other) : Sender(other.core_) {}
    Sender(Sender&& other) noexcept = default;
    Sender& operator=(Sender other) noexcept {
        std::swap(core_, other.core_);
        return *this;
    }
    ~Sender() { release(); }

    /// Queues a value; returns false (dropping it) when the receiver is gone.
    bool send(T value) {
        {
            std::lock_guard lock(core_->mutex);
            if (!core_->receiver_alive) return false;
            core_->queue.push_back(std::move(value));
        }
        core_->ready.notify_one();
        return true;
    }

  private:
    void release() {
        if (!core_) return;
        bool last = false;
        {
            std::lock_guard lock(core_->mutex);
            last = --core_->senders == 0;
        }
        if (last) core_->ready.notify_all();
        core_.reset();
    }

    std::shared_ptr<detail::ChannelCore<T>> core_;
};

template <class T>
class Receiver {
  public:
    explicit Receiver(std::shared_ptr<detail::ChannelCore<T>> core) : core_(std::move(core)) {}
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&& other) noexcept {
        if (this != &other) {
            close();
            core_ = std::move(other.core_);
        }
        return *this;
    }
    ~Receiver() { close(); }
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;

    /// Takes a queued value without waiting.
    std::expected<T, RecvError> try_recv() {
        std::lock_guard lock(core_->mutex);
        return take_locked(RecvError::Empty);
    }

    /// Waits at most `limit` for a value.
    std::expected<T, RecvError> recv_timeout(std::chrono::steady_clock::duration limit) {
        std::unique_lock lock(core_->mutex);
        core_->ready.wait_for(lock, limit, [&] { return !core_->queue.empty() || core_->senders == 0; });
        return take_locked(RecvError::Timeout);
    }

    /// Waits without a limit; fails only when the channel is closed and drained.
    std::expected<T, RecvError> recv() {
        std::unique_lock lock(core_->mutex);
        core_->ready.wait(lock, [&] { return !core_->queue.empty() || core_->senders == 0; });
        return take_locked(RecvError::Closed);
    }

  private:
    void close() {
        if (!core_) return;
        std::lock_guard lock(core_->mutex);
        core_->receiver_alive = false;
        core_->queue.clear();
    }

    std::expected<T, RecvError> take_locked(RecvError when_empty) {
        if (!core_->queue.empty()) {
            T value = std::move(core_->queue.front());
            core_->queue.pop_front();
            return value;
        }
        return std::unexpected(core_->senders == 0 ? RecvError::Closed : when_empty);
    }

    std::shared_ptr<detail::ChannelCore<T>> core_;
};

/// Creates a channel with one sender and its receiver.
template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel() {
    auto core = std::make_shared<detail::ChannelCore<T>>();
    Sender<T> tx(core);
    return {std::move(tx), Receiver<T>(std::move(core))};
}

}  // namespace corvax
