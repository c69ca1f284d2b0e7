#pragma once
// The shared state of one TWS connection: the socket, the reader thread and the
// routing tables that hand each decoded message to whoever waits for it.
//
// Threads: the reader thread (started by `start_reader`, joined by `stop`) owns the
// read side of the socket and is the only producer into the routes; any thread may
// send (serialised by `write_mutex_`) and register or drop routes (under
// `routes_mutex_`). When the socket ends, every route's sender is dropped, so every
// stream and subscription sees its end.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "corvax/channel.hpp"
#include "socket.hpp"
#include "tws/connection.hpp"
#include "tws/encoder.hpp"
#include "tws/framing.hpp"

namespace corvax::tws::detail {

/// Why the socket ended, readable by streams that outlive the session.
struct CloseNote {
    std::mutex mutex;
    std::string text;  ///< empty while open
};

/// How the socket ended; picks the wording of the errors that follow.
enum class CloseKind { Eof, Reset, ReadError, Protocol, ClosedByClient };

class Session {
  public:
    Session(Socket socket, ServerHello hello, std::int32_t client_id, ConnectOptions options,
            FrameReader pending);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    /// Starts the reader thread; an error when the system cannot start one.
    Result<void> start_reader();
    /// Ends the socket and joins the reader thread; idempotent.
    void stop();

    /// Waits until TWS has sent managed accounts and next valid id, the socket ended, or the limit passed.
    Result<void> wait_ready(std::chrono::milliseconds limit);

    /// Frames and sends one encoded request.
    Result<void> send(const Encoded& payload);
    /// Allocates an order id and sends the payload `encode(id)` under the same write lock,
    /// so ids go out in the order they were allocated.
    Result<std::int32_t> send_with_order_id(const std::function<Encoded(std::int32_t)>& encode);

    /// Registers a route and returns its receiving end; fails once the socket has ended.
    Result<Receiver<IncomingMessage>> add_route(Route route, std::int32_t key);
    /// Drops a route (its receiver then sees the end).
    void remove_route(Route route, std::int32_t key);

    /// Serialises requests TWS cannot tell apart (positions, open orders, account summary).
    Result<void> acquire_slot(Route route);
    void release_slot(Route route);

    /// A one-shot wait for the next managed-accounts message.
    Result<Receiver<IncomingMessage>> add_accounts_waiter();

    std::int32_t next_request_id() { return next_request_id_.fetch_add(1); }
    std::int32_t next_order_id() { return next_order_id_.fetch_add(1); }
    std::int32_t new_subscriber_key() { return next_subscriber_.fetch_add(1); }

    const ServerHello& hello() const { return hello_; }
    std::int32_t client_id() const { return client_id_; }
    const ConnectOptions& options() const { return options_; }
    bool closed() const { return closed_.load(); }
    std::uint64_t decode_failures() const { return decode_failures_.load(); }
    /// "TWS connection closed: {why}" for requests made or waiting after the end.
    Error closed_error() const;
    std::shared_ptr<CloseNote> close_note() const { return close_note_; }

  private:
    void reader_loop();
    void dispatch(const std::string& payload);
    void route(IncomingMessage message);
    void close_with(CloseKind kind, std::string detail);
    void send_to_updates(const IncomingMessage& message);
    void send_to_market(const IncomingMessage& message);
    std::string close_text_locked() const;

    Socket socket_;
    ServerHello hello_;
    std::int32_t client_id_;
    ConnectOptions options_;
    FrameReader frames_;
    std::thread reader_;
    std::once_flag stopped_;

    std::mutex write_mutex_;

    mutable std::mutex routes_mutex_;
    std::condition_variable state_changed_;
    std::map<std::int32_t, Sender<IncomingMessage>> request_routes_;
    std::map<std::int32_t, Sender<IncomingMessage>> cancel_routes_;
    std::map<std::int32_t, Sender<IncomingMessage>> update_routes_;
    std::map<std::int32_t, Sender<IncomingMessage>> market_routes_;
    std::optional<Sender<IncomingMessage>> positions_route_;
    std::optional<Sender<IncomingMessage>> open_orders_route_;
    std::optional<Sender<IncomingMessage>> completed_orders_route_;
    /// Request ids of open executions requests (their routes sit in `request_routes_`):
    /// commission reports carry no request id and go to each of them.
    std::set<std::int32_t> execution_requests_;
    bool completed_orders_busy_ = false;
    std::vector<Sender<IncomingMessage>> accounts_waiters_;
    bool positions_busy_ = false;
    bool open_orders_busy_ = false;
    bool summary_busy_ = false;
    bool got_accounts_ = false;
    bool got_next_id_ = false;
    std::optional<ApiMessage> rejection_;
    CloseKind close_kind_ = CloseKind::Eof;
    std::string close_detail_;
    std::shared_ptr<CloseNote> close_note_ = std::make_shared<CloseNote>();

    std::atomic<bool> closed_{false};
    std::atomic<std::int32_t> next_order_id_{0};
    std::atomic<std::int32_t> next_request_id_{1'000'000'000};
    std::atomic<std::int32_t> next_subscriber_{1};
    std::atomic<std::uint64_t> decode_failures_{0};
};

}  // namespace corvax::tws::detail
