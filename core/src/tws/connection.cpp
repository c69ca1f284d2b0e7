/*
 * Opens a TWS API connection and turns each request into a routed exchange with a shared Session.
 * `connect` runs the steps in a fixed order: TCP connect, handshake request, server hello read
 * through a FrameReader, version range check, startApi. It then hands the socket, the hello and
 * that same FrameReader to a Session, whose reader thread it starts and waits on. Request methods
 * take a slot where the route allows only one request at a time, take a key, register a route and
 * wrap its receiver in a stream. They send the request only after that, so an early answer always
 * finds a receiver. The blocking helpers loop on a RoutedStreamReader until a final message
 * arrives or the read fails.
 */
#include "tws/connection.hpp"

#include <fmt/format.h>

#include "session.hpp"
#include "socket.hpp"
#include "tws/encoder.hpp"
#include "tws/framing.hpp"

namespace corvax::tws {
namespace {

// Reads the handshake answer frame, keeping any bytes that follow it for the reader thread.
Result<ServerHello> read_hello(const Socket& socket, FrameReader& frames, std::chrono::milliseconds limit) {
    // The deadline is fixed once, so every wait in the loop shares a single overall limit. A slow
    // trickle of partial frames cannot stretch the handshake past `limit`.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    char buffer[4096];
    while (true) {
        // Buffered bytes are checked for a whole frame before any socket read. The loop only waits
        // and reads when no complete frame is buffered yet. A framing error ends the handshake at
        // once.
        auto next = frames.next();
        if (!next) return fail(Error::io(fmt::format("handshake failed: {}", next.error().text)));
        if (*next) {
            auto hello = decode_server_hello(**next);
            if (!hello) return fail(Error::io(fmt::format("handshake failed: {}", hello.error().text)));
            // Any bytes received after the hello frame stay inside `frames`, which `connect`
            // passes on to the Session.
            return *hello;
        }
        // A false return is reported as a timeout, using the original limit in the message.
        if (!wait_readable(socket, deadline)) {
            return fail(Error::io(fmt::format("handshake timed out after {} ms", limit.count())));
        }
        const ReadResult got = read_some(socket, buffer, sizeof buffer);
        if (!got.ok()) {
            // End of stream, reset and other OS failures get distinct texts. The Eof text is the
            // one the header gives as its example.
            switch (got.failure) {
                case ReadFailure::Eof:
                    return fail(Error::io(
                        "handshake failed: failed to fill whole buffer (server closed the connection)"));
                case ReadFailure::Reset:
                    return fail(Error::io("handshake failed: connection reset by peer"));
                default:
                    return fail(Error::io(fmt::format("handshake failed: {}", got.os_text)));
            }
        }
        // Only the `got.count` bytes actually read are fed, never the whole 4096-byte buffer.
        frames.feed(std::string_view(buffer, got.count));
    }
}

// A short-lived registration for requests answered by one or a few messages.
class RoutedStreamReader : public RoutedStream {
  public:
    RoutedStreamReader(std::weak_ptr<detail::Session> session, Route route, std::int32_t key,
                       Receiver<IncomingMessage> receiver, std::chrono::milliseconds limit)
        : RoutedStream(std::move(session), route, key, std::move(receiver), limit) {}
    // Makes the protected `receive` callable by the blocking helpers below, so RoutedStream's
    // deadline and message cap still apply to their loops.
    Result<IncomingMessage> read() { return receive(); }
};

// Shared by the handshake request and startApi, so both failures carry the "handshake failed"
// prefix.
Result<void> handshake_write(const Socket& socket, std::string_view bytes) {
    auto written = write_all(socket, bytes);
    if (!written) return fail(Error::io(fmt::format("handshake failed: {}", written.error().text())));
    return {};
}

}  // namespace

Connection::Connection(std::shared_ptr<detail::Session> session) : session_(std::move(session)) {}

// Stopping the session is what closes the connection when the last shared reference goes. Per the
// header, every open stream and subscription then ends.
Connection::~Connection() {
    if (session_) session_->stop();
}

Result<std::shared_ptr<Connection>> Connection::connect(std::string_view address, std::int32_t client_id,
                                                        ConnectOptions options) {
    // The address must split into host and port before any socket is opened. A bad address fails
    // without network activity.
    auto parts = split_address(address);
    if (!parts) return fail(parts.error());
    auto socket = connect_tcp(parts->first, parts->second, options.connect_timeout);
    if (!socket) return fail(socket.error());

    if (auto sent = handshake_write(*socket, handshake_request()); !sent) return fail(sent.error());
    FrameReader frames;
    auto hello = read_hello(*socket, frames, options.handshake_timeout);
    if (!hello) return fail(hello.error());
    // The range is checked before startApi, so an unsupported server never receives it. For
    // example, with the header's range of 176..178, a hello of 175 or 179 fails here.
    if (hello->server_version < kMinServerVersion || hello->server_version > kMaxServerVersion) {
        return fail(Error::io(fmt::format("unsupported server version {} (need {}..{})",
                                          hello->server_version, kMinServerVersion, kMaxServerVersion)));
    }
    if (auto sent = handshake_write(*socket, frame(*encode_start_api(client_id))); !sent)
        return fail(sent.error());

    // The FrameReader is moved in rather than recreated, so bytes that arrived right after the
    // hello are not lost.
    auto session = std::make_shared<detail::Session>(std::move(*socket), std::move(*hello), client_id,
                                                     options, std::move(frames));
    if (auto started = session->start_reader(); !started) return fail(started.error());
    // The reader thread must already be running for the startup messages to be seen. On timeout or
    // failure the session is stopped before returning, so no thread is left behind.
    if (auto ready = session->wait_ready(options.handshake_timeout); !ready) {
        session->stop();
        return fail(ready.error());
    }
    // `new` is used instead of `make_shared` because the constructor is private.
    return std::shared_ptr<Connection>(new Connection(std::move(session)));
}

int Connection::server_version() const {
    return session_->hello().server_version;
}

const std::string& Connection::connection_time() const {
    return session_->hello().connection_time;
}

std::int32_t Connection::client_id() const {
    return session_->client_id();
}

bool Connection::is_closed() const {
    return session_->closed();
}

std::uint64_t Connection::decode_failures() const {
    return session_->decode_failures();
}

Result<std::vector<std::string>> Connection::managed_accounts() {
    // The waiter is registered before the request is sent, so a fast answer cannot arrive
    // unobserved. A Closed result reports the session's close error; any other receive failure is
    // reported as a timeout.
    auto waiter = session_->add_accounts_waiter();
    if (!waiter) return fail(waiter.error());
    if (auto sent = session_->send(encode_req_managed_accounts()); !sent) return fail(sent.error());
    auto got = waiter->recv_timeout(session_->options().answer_timeout);
    if (!got) {
        if (got.error() == RecvError::Closed) return fail(session_->closed_error());
        return fail(Error::io(fmt::format("no managed accounts from TWS within {} ms",
                                          session_->options().answer_timeout.count())));
    }
    return std::get<ManagedAccounts>(*got).accounts;
}

Result<AccountSummaryStream> Connection::request_account_summary(std::string_view group,
                                                                 std::string_view tags) {
    // Encoding once with id 0 checks `group` and `tags` before a slot or request id is spent. An
    // unencodable request therefore leaves the Summary slot free.
    auto payload_probe = encode_req_account_summary(0, group, tags);
    if (!payload_probe)
        return fail(Error::io(fmt::format("cannot encode request: {}", payload_probe.error().text)));
    if (auto slot = session_->acquire_slot(detail::Route::Summary); !slot) return fail(slot.error());
    const std::int32_t req_id = session_->next_request_id();
    auto rx = session_->add_route(detail::Route::Summary, req_id);
    // A failed registration gives back the slot it just took, otherwise later summary requests
    // would wait on it.
    if (!rx) {
        session_->release_slot(detail::Route::Summary);
        return fail(rx.error());
    }
    // The stream exists before the send, so lines routed as soon as TWS answers land in its
    // receiver.
    AccountSummaryStream stream(session_, detail::Route::Summary, req_id, std::move(*rx),
                                session_->options().answer_timeout);
    if (auto sent = session_->send(encode_req_account_summary(req_id, group, tags)); !sent)
        return fail(sent.error());
    return stream;
}

Result<PositionsStream> Connection::request_positions() {
    if (auto slot = session_->acquire_slot(detail::Route::Positions); !slot) return fail(slot.error());
    // Key 0 is enough here because the Positions slot allows only one such request at a time.
    auto rx = session_->add_route(detail::Route::Positions, 0);
    if (!rx) {
        session_->release_slot(detail::Route::Positions);
        return fail(rx.error());
    }
    PositionsStream stream(session_, detail::Route::Positions, 0, std::move(*rx),
                           session_->options().answer_timeout);
    if (auto sent = session_->send(encode_req_positions()); !sent) return fail(sent.error());
    return stream;
}

Result<OpenOrdersStream> Connection::request_all_open_orders() {
    if (auto slot = session_->acquire_slot(detail::Route::OpenOrders); !slot) return fail(slot.error());
    auto rx = session_->add_route(detail::Route::OpenOrders, 0);
    if (!rx) {
        session_->release_slot(detail::Route::OpenOrders);
        return fail(rx.error());
    }
    OpenOrdersStream stream(session_, detail::Route::OpenOrders, 0, std::move(*rx),
                            session_->options().answer_timeout);
    if (auto sent = session_->send(encode_req_all_open_orders()); !sent) return fail(sent.error());
    return stream;
}

Result<OrderUpdates> Connection::order_updates() {
    // There is no slot for this route. Each subscriber gets a fresh key, so several subscribers
    // can register on the Updates route side by side.
    const std::int32_t key = session_->new_subscriber_key();
    auto rx = session_->add_route(detail::Route::Updates, key);
    if (!rx) return fail(rx.error());
    return OrderUpdates(session_, detail::Route::Updates, key, std::move(*rx),
                        session_->options().answer_timeout);
}

std::int32_t Connection::next_order_id() {
    return session_->next_order_id();
}

Result<void> Connection::place_order(std::int32_t order_id, const Contract& contract,
                                     const OrderRequest& order) {
    // The caller supplies the id. The encoder gets the negotiated server version so the order's
    // fields match what that version expects.
    return session_->send(encode_place_order(order_id, contract, order, server_version()));
}

Result<std::int32_t> Connection::submit_order(const Contract& contract, const OrderRequest& order) {
    // The version is read once outside the lambda. The lambda captures by reference and is used
    // within this call, while `send_with_order_id` picks the id.
    const int version = server_version();
    return session_->send_with_order_id(
        [&](std::int32_t id) { return encode_place_order(id, contract, order, version); });
}

Result<CancelOrderStream> Connection::cancel_order(std::int32_t order_id) {
    // The route is keyed by the order id, so only statuses and messages for that order reach this
    // stream. It is registered before the cancel is sent.
    auto rx = session_->add_route(detail::Route::Cancel, order_id);
    if (!rx) return fail(rx.error());
    CancelOrderStream stream(session_, detail::Route::Cancel, order_id, std::move(*rx),
                             session_->options().answer_timeout);
    if (auto sent = session_->send(encode_cancel_order(order_id)); !sent) return fail(sent.error());
    return stream;
}

Result<std::vector<SymbolSample>> Connection::matching_symbols(std::string_view pattern) {
    const std::int32_t req_id = session_->next_request_id();
    auto rx = session_->add_route(detail::Route::ReqId, req_id);
    if (!rx) return fail(rx.error());
    RoutedStreamReader reader(session_, detail::Route::ReqId, req_id, std::move(*rx),
                              session_->options().answer_timeout);
    if (auto sent = session_->send(encode_req_matching_symbols(req_id, pattern)); !sent)
        return fail(sent.error());
    // The loop ends only on a samples message, a non-notice ApiMessage, or a read error such as
    // the answer deadline or a closed connection. Notices and any other routed message are
    // skipped.
    while (true) {
        auto message = reader.read();
        if (!message) return fail(message.error());
        if (auto* samples = std::get_if<SymbolSamples>(&*message)) return std::move(samples->samples);
        if (auto* error = std::get_if<ApiMessage>(&*message); error && !is_notice_code(error->code)) {
            return fail(Error::io(fmt::format("unexpected error: {}", describe(*error))));
        }
    }
}

Result<std::vector<ContractDetails>> Connection::contract_details(const Contract& contract) {
    const std::int32_t req_id = session_->next_request_id();
    auto rx = session_->add_route(detail::Route::ReqId, req_id);
    if (!rx) return fail(rx.error());
    RoutedStreamReader reader(session_, detail::Route::ReqId, req_id, std::move(*rx),
                              session_->options().answer_timeout);
    if (auto sent = session_->send(encode_req_contract_details(req_id, contract)); !sent)
        return fail(sent.error());
    // Records accumulate until ContractDetailsEnd, so an end marker that arrives first returns an
    // empty vector. A non-notice error fails the whole request, and records gathered so far are
    // dropped.
    std::vector<ContractDetails> details;
    while (true) {
        auto message = reader.read();
        if (!message) return fail(message.error());
        if (auto* record = std::get_if<ContractDetails>(&*message))
            details.push_back(std::move(*record));
        else if (std::holds_alternative<ContractDetailsEnd>(*message))
            return details;
        else if (auto* error = std::get_if<ApiMessage>(&*message); error && !is_notice_code(error->code)) {
            return fail(Error::io(describe(*error)));
        }
    }
}

Result<PnlSubscription> Connection::request_pnl(std::string_view account, std::string_view model_code) {
    // As with the summary request, encoding with id 0 checks `account` and `model_code` before a
    // request id or route is used.
    auto probe = encode_req_pnl(0, account, model_code);
    if (!probe) return fail(Error::io(fmt::format("cannot encode request: {}", probe.error().text)));
    const std::int32_t req_id = session_->next_request_id();
    auto rx = session_->add_route(detail::Route::ReqId, req_id);
    if (!rx) return fail(rx.error());
    // A zero limit is passed instead of `answer_timeout`, which the header says does not apply to
    // PnL subscriptions.
    PnlSubscription subscription(session_, detail::Route::ReqId, req_id, std::move(*rx),
                                 std::chrono::milliseconds{0});
    if (auto sent = session_->send(encode_req_pnl(req_id, account, model_code)); !sent)
        return fail(sent.error());
    return subscription;
}

Result<void> Connection::cancel_pnl(std::int32_t req_id) {
    // The route is removed before the cancel is sent, so no further PnL messages are routed to
    // this id even if the send fails.
    session_->remove_route(detail::Route::ReqId, req_id);
    return session_->send(encode_cancel_pnl(req_id));
}

}  // namespace corvax::tws
