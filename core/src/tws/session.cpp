/*
 * Runs one TWS connection: a reader thread pulls bytes from the socket, cuts them into frames,
 * decodes each one and routes it by message type to channels that callers registered, while any
 * thread may send framed requests. `routes_mutex_` guards every routing table, the readiness
 * flags, the busy slots and the close state, and `state_changed_` wakes `wait_ready` and
 * `acquire_slot` whenever any of these change. When the socket ends, `close_with` records why once
 * and then drops every sender, so each receiver sees its end. Callers are expected to
 * `start_reader`, then `wait_ready`, then send and register routes; `stop` (also run by the
 * destructor) ends it all.
 */
#include "session.hpp"

#include <fmt/format.h>

#include <system_error>
#include <type_traits>
#include <variant>

#include "corvax/debug.hpp"
#include "corvax/peer_text.hpp"
#include "tws/decoder.hpp"

namespace corvax::tws::detail {

// `pending` holds bytes that arrived along with the handshake reply; the reader drains them before
// its first socket read.
Session::Session(Socket socket, ServerHello hello, std::int32_t client_id, ConnectOptions options,
                 FrameReader pending)
    : socket_(std::move(socket)),
      hello_(std::move(hello)),
      client_id_(client_id),
      options_(options),
      frames_(std::move(pending)) {}

// The reader thread captures `this`, so it must be joined before any member is destroyed.
Session::~Session() {
    stop();
}

Result<void> Session::start_reader() {
    try {
        // The thread starts at once and may route messages before this call returns.
        reader_ = std::thread([this] { reader_loop(); });
    } catch (const std::system_error& e) {
        return fail(Error::io(fmt::format("cannot start the TWS reader thread: {}", e.what())));
    }
    return {};
}

void Session::stop() {
    // `call_once` makes repeated calls and the destructor's call harmless.
    std::call_once(stopped_, [this] {
        {
            std::lock_guard lock(routes_mutex_);
            // Marked before the shutdown so that the Eof or Reset the reader then sees is reported
            // with the client-closed wording: `close_with` never overwrites `ClosedByClient`.
            if (!closed_.load()) close_kind_ = CloseKind::ClosedByClient;
        }
        // Shutting down both directions makes the reader's blocked `recv` return, so the join
        // below can finish.
        socket_.shutdown_both();
        if (reader_.joinable()) reader_.join();
        // Records the close if the reader never ran; otherwise it only clears tables that are
        // already empty.
        close_with(CloseKind::ClosedByClient, {});
    });
}

// The reader thread: owns the read side of the socket; decodes every frame and
// routes it. Ends when the socket ends (closed by TWS, reset, or shut down by
// `stop`) or on a framing error, dropping every route on its way out.
void Session::reader_loop() {
    // Reads up to 64 KiB at a time; `feed` takes the bytes before the buffer is reused.
    char buffer[65536];
    while (true) {
        // Frames that arrived together with the handshake answer come first.
        while (true) {
            auto next = frames_.next();
            // A framing error leaves the stream unusable, so the session closes as a protocol
            // error.
            if (!next) {
                close_with(CloseKind::Protocol, next.error().text);
                return;
            }
            // An empty optional means no complete frame is buffered yet, so more bytes must be
            // read.
            if (!*next) break;
            dispatch(**next);
        }
        const ReadResult got = read_some(socket_, buffer, sizeof buffer);
        if (!got.ok()) {
            switch (got.failure) {
                case ReadFailure::Eof:
                    close_with(CloseKind::Eof, {});
                    return;
                case ReadFailure::Reset:
                    close_with(CloseKind::Reset, {});
                    return;
                // Every other failure, including a read timeout, is reported as a read error
                // carrying the OS text.
                default:
                    close_with(CloseKind::ReadError, got.os_text);
                    return;
            }
        }
        frames_.feed(std::string_view(buffer, got.count));
    }
}

void Session::dispatch(const std::string& payload) {
    auto decoded = decode_message(payload, hello_.server_version);
    if (!decoded) {
        // The first loss is always said (a request waiting on it fails on its own); later
        // ones only in the debug log, so a flood of them cannot flood the terminal.
        if (decode_failures_.fetch_add(1) == 0 || debug_enabled())
            write_stderr(fmt::format("[tws] dropped a message: {}\n", decoded.error().text));
        return;
    }
    route(std::move(*decoded));
}

void Session::send_to_updates(const IncomingMessage& message) {
    // The caller holds `routes_mutex_`. A failed `send` means the receiving side has gone, so its
    // entry is erased as the loop passes it.
    for (auto it = update_routes_.begin(); it != update_routes_.end();) {
        if (it->second.send(message))
            ++it;
        else
            it = update_routes_.erase(it);
    }
}

void Session::send_to_market(const IncomingMessage& message) {
    for (auto it = market_routes_.begin(); it != market_routes_.end();) {
        if (it->second.send(message))
            ++it;
        else
            it = market_routes_.erase(it);
    }
}

void Session::route(IncomingMessage message) {
    // The lock is held through every send, so a route cannot be removed or cleared while a message
    // is delivered to it.
    std::lock_guard lock(routes_mutex_);
    // Messages for a request id with no registered route are dropped without notice.
    const auto to_request = [this](std::int32_t req_id, IncomingMessage m) {
        if (auto it = request_routes_.find(req_id); it != request_routes_.end())
            it->second.send(std::move(m));
    };
    std::visit(
        [&](auto& m) {
            using T = std::decay_t<decltype(m)>;
            if constexpr (std::is_same_v<T, ManagedAccounts>) {
                got_accounts_ = true;
                for (auto& waiter : accounts_waiters_) waiter.send(m);
                accounts_waiters_.clear();
                state_changed_.notify_all();
            } else if constexpr (std::is_same_v<T, NextValidId>) {
                std::int32_t current = next_order_id_.load();
                // Raises the counter and never lowers it: with current 5, an id of 3 changes
                // nothing, and an id of 10 sets it to 10. A failed exchange reloads `current`, so
                // the loop checks again against the newer value.
                while (m.order_id > current && !next_order_id_.compare_exchange_weak(current, m.order_id)) {
                }
                got_next_id_ = true;
                state_changed_.notify_all();
            } else if constexpr (std::is_same_v<T, ApiMessage>) {
                // Error 326 counts as a rejection only before both readiness messages have
                // arrived; later it is routed like any other error.
                if (m.code == 326 && !(got_accounts_ && got_next_id_)) {
                    rejection_ = m;
                    state_changed_.notify_all();
                }
                // An error that matches a request id goes only to that request; the early return
                // keeps it off the cancel, market and update routes.
                if (auto it = request_routes_.find(m.id); it != request_routes_.end()) {
                    it->second.send(m);
                    return;
                }
                if (auto it = cancel_routes_.find(m.id); it != cancel_routes_.end()) it->second.send(m);
                send_to_market(m);
                send_to_updates(m);
            } else if constexpr (std::is_same_v<T, OpenOrder>) {
                if (open_orders_route_) open_orders_route_->send(m);
                send_to_updates(m);
            } else if constexpr (std::is_same_v<T, OrderStatus>) {
                if (open_orders_route_) open_orders_route_->send(m);
                if (auto it = cancel_routes_.find(m.order_id); it != cancel_routes_.end()) it->second.send(m);
                send_to_updates(m);
            } else if constexpr (std::is_same_v<T, OpenOrderEnd>) {
                if (open_orders_route_) open_orders_route_->send(m);
            } else if constexpr (std::is_same_v<T, Execution>) {
                if (m.req_id >= 0) to_request(m.req_id, m);
                send_to_updates(m);
            } else if constexpr (std::is_same_v<T, CommissionReport>) {
                // A commission report has no request id, so each open executions request receives
                // a copy.
                for (const std::int32_t req_id : execution_requests_) to_request(req_id, m);
                send_to_updates(m);
            } else if constexpr (std::is_same_v<T, ExecutionEnd>) {
                to_request(m.req_id, m);
            } else if constexpr (std::is_same_v<T, CompletedOrder> || std::is_same_v<T, CompletedOrdersEnd>) {
                if (completed_orders_route_) completed_orders_route_->send(m);
            } else if constexpr (std::is_same_v<T, PositionLine> || std::is_same_v<T, PositionEnd>) {
                if (positions_route_) positions_route_->send(m);
            } else if constexpr (std::is_same_v<T, SymbolSamples> || std::is_same_v<T, Pnl> ||
                                 std::is_same_v<T, AccountSummaryLine> ||
                                 std::is_same_v<T, AccountSummaryEnd> || std::is_same_v<T, ContractDetails> ||
                                 std::is_same_v<T, ContractDetailsEnd>) {
                to_request(m.req_id, m);
            } else if constexpr (std::is_same_v<T, TickPrice> || std::is_same_v<T, TickSize> ||
                                 std::is_same_v<T, TickString> || std::is_same_v<T, MarketDataType> ||
                                 std::is_same_v<T, DepthRow> || std::is_same_v<T, TickByTickTrade>) {
                send_to_market(m);
            }
            // OtherMessage: not ours; skipped.
        },
        message);
}

void Session::close_with(CloseKind kind, std::string detail) {
    // May run twice, once from the reader and once from `stop`. Only the first call records the
    // kind and the text; every call clears the routes.
    std::lock_guard lock(routes_mutex_);
    if (!closed_.load()) {
        if (close_kind_ != CloseKind::ClosedByClient) close_kind_ = kind;
        close_detail_ = std::move(detail);
        closed_.store(true);
        // Lock order is `routes_mutex_` first, then the note's mutex. The note outlives the
        // session, so streams can still read why it ended.
        std::lock_guard note_lock(close_note_->mutex);
        close_note_->text = close_text_locked();
    }
    // Dropping the senders ends each stream and subscription, and the notify below wakes anyone
    // blocked in `wait_ready` or `acquire_slot`.
    request_routes_.clear();
    cancel_routes_.clear();
    update_routes_.clear();
    market_routes_.clear();
    positions_route_.reset();
    open_orders_route_.reset();
    completed_orders_route_.reset();
    execution_requests_.clear();
    accounts_waiters_.clear();
    state_changed_.notify_all();
}

// The caller must hold `routes_mutex_`, because `close_kind_` and `close_detail_` are written
// under it.
std::string Session::close_text_locked() const {
    switch (close_kind_) {
        case CloseKind::Eof:
            return "failed to fill whole buffer (server closed the connection)";
        case CloseKind::Reset:
            return "connection reset by peer";
        case CloseKind::ReadError:
            return fmt::format("read failed: {}", close_detail_);
        case CloseKind::Protocol:
            return fmt::format("protocol error: {}", close_detail_);
        case CloseKind::ClosedByClient:
            return "connection closed by the client";
    }
    // Reached only for a value outside the listed kinds.
    return "connection closed";
}

Error Session::closed_error() const {
    std::lock_guard lock(routes_mutex_);
    return Error::io(fmt::format("TWS connection closed: {}", close_text_locked()));
}

Result<void> Session::wait_ready(std::chrono::milliseconds limit) {
    std::unique_lock lock(routes_mutex_);
    const bool settled = state_changed_.wait_for(
        lock, limit, [&] { return (got_accounts_ && got_next_id_) || rejection_ || closed_.load(); });
    // A rejection takes precedence over everything else, since TWS may close the socket right
    // after sending it.
    if (rejection_) {
        return fail(Error::io(fmt::format("TWS rejected the connection (client id {}): error {}: {}",
                                          client_id_, rejection_->code, peer_text(rejection_->message))));
    }
    if (got_accounts_ && got_next_id_) return {};
    if (closed_.load()) return fail(Error::io(fmt::format("connect failed: {}", close_text_locked())));
    (void)settled;
    return fail(Error::io(
        fmt::format("TWS did not complete the connection within {} ms (no managed accounts or next valid id)",
                    limit.count())));
}

Result<void> Session::send(const Encoded& payload) {
    if (!payload) return fail(Error::io(fmt::format("cannot encode request: {}", payload.error().text)));
    // Fails fast once closed; a close that happens after this check shows up as a write error
    // below instead.
    if (closed_.load()) return fail(closed_error());
    // Serialises writers so that frames from different threads never interleave on the wire.
    std::lock_guard lock(write_mutex_);
    auto written = write_all(socket_, frame(*payload));
    if (!written) return fail(Error::io(fmt::format("sending to TWS failed: {}", written.error().text())));
    return {};
}

Result<std::int32_t> Session::send_with_order_id(const std::function<Encoded(std::int32_t)>& encode) {
    if (closed_.load()) return fail(closed_error());
    std::lock_guard lock(write_mutex_);
    // The id is taken inside the write lock, so no other sender here can send a higher id first.
    // An id is consumed even when encoding or writing then fails.
    const std::int32_t id = next_order_id_.fetch_add(1);
    const Encoded payload = encode(id);
    if (!payload) return fail(Error::io(fmt::format("cannot encode request: {}", payload.error().text)));
    auto written = write_all(socket_, frame(*payload));
    if (!written) return fail(Error::io(fmt::format("sending to TWS failed: {}", written.error().text())));
    return id;
}

Result<Receiver<IncomingMessage>> Session::add_route(Route route, std::int32_t key) {
    // The channel is made before the lock is taken, so the lock is held as briefly as possible.
    auto [tx, rx] = make_channel<IncomingMessage>();
    std::lock_guard lock(routes_mutex_);
    if (closed_.load()) {
        return fail(Error::io(fmt::format("TWS connection closed: {}", close_text_locked())));
    }
    switch (route) {
        case Route::ReqId:
        case Route::Summary:
            // `insert_or_assign` replaces any sender already stored under the same key, which
            // drops the old one and ends its receiver.
            request_routes_.insert_or_assign(key, std::move(tx));
            break;
        case Route::Cancel:
            cancel_routes_.insert_or_assign(key, std::move(tx));
            break;
        case Route::Updates:
            update_routes_.insert_or_assign(key, std::move(tx));
            break;
        case Route::Market:
            market_routes_.insert_or_assign(key, std::move(tx));
            break;
        case Route::Positions:
            // These single routes ignore `key`; a new registration replaces the previous one.
            positions_route_.emplace(std::move(tx));
            break;
        case Route::OpenOrders:
            open_orders_route_.emplace(std::move(tx));
            break;
        case Route::CompletedOrders:
            completed_orders_route_.emplace(std::move(tx));
            break;
        case Route::Executions:
            // Execution and commission-report messages arrive through `request_routes_`, and the
            // set remembers which keys should also get commission reports.
            request_routes_.insert_or_assign(key, std::move(tx));
            execution_requests_.insert(key);
            break;
    }
    return std::move(rx);
}

// Mirrors `add_route`: each route kind is removed from the same table it was added to.
void Session::remove_route(Route route, std::int32_t key) {
    std::lock_guard lock(routes_mutex_);
    switch (route) {
        case Route::ReqId:
        case Route::Summary:
            request_routes_.erase(key);
            break;
        case Route::Cancel:
            cancel_routes_.erase(key);
            break;
        case Route::Updates:
            update_routes_.erase(key);
            break;
        case Route::Market:
            market_routes_.erase(key);
            break;
        case Route::Positions:
            positions_route_.reset();
            break;
        case Route::OpenOrders:
            open_orders_route_.reset();
            break;
        case Route::CompletedOrders:
            completed_orders_route_.reset();
            break;
        case Route::Executions:
            request_routes_.erase(key);
            execution_requests_.erase(key);
            break;
    }
}

Result<void> Session::acquire_slot(Route route) {
    // Only these four kinds have a slot; every other route returns at once without waiting.
    bool* busy = route == Route::Positions         ? &positions_busy_
                 : route == Route::OpenOrders      ? &open_orders_busy_
                 : route == Route::Summary         ? &summary_busy_
                 : route == Route::CompletedOrders ? &completed_orders_busy_
                                                   : nullptr;
    if (busy == nullptr) return {};
    std::unique_lock lock(routes_mutex_);
    // Waits at most `answer_timeout` for the current holder to call `release_slot`. `wait_for`
    // returns false only if the slot is still busy when the time runs out.
    if (!state_changed_.wait_for(lock, options_.answer_timeout, [&] { return !*busy || closed_.load(); })) {
        return fail(Error::io(fmt::format("another request of this kind is still open after {} ms",
                                          options_.answer_timeout.count())));
    }
    // A close during the wait also ends it, and that case must not take the slot.
    if (closed_.load()) return fail(Error::io(fmt::format("TWS connection closed: {}", close_text_locked())));
    *busy = true;
    return {};
}

void Session::release_slot(Route route) {
    std::lock_guard lock(routes_mutex_);
    if (route == Route::Positions)
        positions_busy_ = false;
    else if (route == Route::OpenOrders)
        open_orders_busy_ = false;
    else if (route == Route::Summary)
        summary_busy_ = false;
    else if (route == Route::CompletedOrders)
        completed_orders_busy_ = false;
    // Wakes every waiter; only one of them finds the slot free, and the others wait again.
    state_changed_.notify_all();
}

Result<Receiver<IncomingMessage>> Session::add_accounts_waiter() {
    auto [tx, rx] = make_channel<IncomingMessage>();
    std::lock_guard lock(routes_mutex_);
    if (closed_.load()) return fail(Error::io(fmt::format("TWS connection closed: {}", close_text_locked())));
    // Waiters are cleared after the next managed-accounts message, so each one receives at most
    // that single message.
    accounts_waiters_.push_back(std::move(tx));
    return std::move(rx);
}

}  // namespace corvax::tws::detail
