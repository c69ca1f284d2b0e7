// The answer streams handed out by Connection: each reads the messages the reader
// thread routed to it and gives them typed, ending at its end marker.
#include <fmt/format.h>

#include "session.hpp"
#include "tws/connection.hpp"
#include "tws/protocol.hpp"

namespace corvax::tws {

// The deadline is fixed once, at construction, so the whole answer shares one time budget however
// many receive calls it takes. With a zero limit the deadline is still computed, but receive never
// reads it.
RoutedStream::RoutedStream(std::weak_ptr<detail::Session> session, Route route, std::int32_t key,
                           Receiver<IncomingMessage> receiver, std::chrono::milliseconds limit)
    : session_(std::move(session)),
      route_(route),
      key_(key),
      receiver_(std::move(receiver)),
      limit_(limit),
      deadline_(std::chrono::steady_clock::now() + limit) {
    // When the session is already gone, these members keep their defaults. failures_at_start_ is
    // the decode-failure count that lost_messages later subtracts.
    if (auto owner = session_.lock()) {
        close_note_ = owner->close_note();
        max_messages_ = owner->options().max_answer_messages;
        failures_at_start_ = owner->decode_failures();
    }
}

// The moved-from stream is marked released, so its destructor neither removes the route nor frees
// the slot a second time.
RoutedStream::RoutedStream(RoutedStream&& other) noexcept
    : session_(std::move(other.session_)),
      close_note_(std::move(other.close_note_)),
      route_(other.route_),
      key_(other.key_),
      receiver_(std::move(other.receiver_)),
      limit_(other.limit_),
      deadline_(other.deadline_),
      max_messages_(other.max_messages_),
      received_(other.received_),
      failures_at_start_(other.failures_at_start_),
      released_(other.released_) {
    other.receiver_.reset();
    other.released_ = true;
}

RoutedStream& RoutedStream::operator=(RoutedStream&& other) noexcept {
    if (this != &other) {
        // Frees this stream's own route and slot before taking the other's; otherwise they would
        // stay registered with no owner left to free them.
        release();
        session_ = std::move(other.session_);
        close_note_ = std::move(other.close_note_);
        route_ = other.route_;
        key_ = other.key_;
        receiver_ = std::move(other.receiver_);
        limit_ = other.limit_;
        deadline_ = other.deadline_;
        max_messages_ = other.max_messages_;
        received_ = other.received_;
        failures_at_start_ = other.failures_at_start_;
        released_ = other.released_;
        other.receiver_.reset();
        other.released_ = true;
    }
    return *this;
}

RoutedStream::~RoutedStream() {
    release();
}

// The flag is set first, so a second call, such as cancel followed by the destructor, does
// nothing. The route is removed before the slot is freed; when the session has already gone there
// is nothing to undo.
void RoutedStream::release() {
    if (released_) return;
    released_ = true;
    if (auto session = session_.lock()) {
        session->remove_route(route_, key_);
        session->release_slot(route_);
    }
}

Result<IncomingMessage> RoutedStream::receive() {
    // Uses the text the session left in the close note, so a closed channel reports why the
    // connection ended. With no note, or an empty one, the client-side close text is used.
    const auto closed = [this] {
        std::string why = "connection closed by the client";
        if (close_note_) {
            std::lock_guard lock(close_note_->mutex);
            if (!close_note_->text.empty()) why = close_note_->text;
        }
        return Error::io(fmt::format("TWS connection closed: {}", why));
    };
    // A moved-from or released stream has no route left, so a read would wait on nothing.
    if (!receiver_ || released_) return fail(Error::io("the request has ended"));
    // A request with a limit has one deadline for its whole answer and a cap on its
    // messages, so neither a drip nor a flood keeps it open (or growing) for ever.
    if (limit_.count() > 0 && max_messages_ > 0 && received_ >= max_messages_) {
        // The cap counts successful receives. With max_messages_ 3, three calls return messages
        // and the fourth fails here without reading.
        return fail(Error::io(fmt::format("the answer from TWS exceeded {} messages", max_messages_)));
    }
    // Each wait gets only the time left until the fixed deadline, not a fresh limit.
    auto got = limit_.count() > 0 ? receiver_->recv_timeout(deadline_ - std::chrono::steady_clock::now())
                                  : receiver_->recv();
    if (got) {
        ++received_;
        return std::move(*got);
    }
    // A closed channel means nothing more will be routed to this stream. Any other receive error
    // is reported as the time limit running out.
    if (got.error() == RecvError::Closed) return fail(closed());
    return fail(Error::io(fmt::format("no complete answer from TWS within {} ms", limit_.count())));
}

// Compares the session's decode-failure counter with the value taken at construction: 5 then and 7
// now gives "2 messages from TWS could not be read". The counter is session-wide, so any failure
// during the request is counted.
std::optional<Error> RoutedStream::lost_messages() const {
    const auto owner = session_.lock();
    if (!owner) return std::nullopt;
    const std::uint64_t lost = owner->decode_failures() - failures_at_start_;
    if (lost == 0) return std::nullopt;
    return Error::io(fmt::format("{} message{} from TWS could not be read", lost, lost == 1 ? "" : "s"));
}

namespace {

// A TWS error carrying a request's id ends that request unless it is a notice.
std::optional<Error> request_error(const IncomingMessage& message) {
    if (const auto* error = std::get_if<ApiMessage>(&message); error && !is_notice_code(error->code)) {
        return Error::io(describe(*error));
    }
    return std::nullopt;
}

}  // namespace

// Returns one line per call, and an empty optional once the end marker has arrived; after that,
// calls return empty without reading. A non-notice error fails the call, and any other message
// kind is skipped. The route stays held until cancel or the destructor.
Result<std::optional<AccountSummaryLine>> AccountSummaryStream::next() {
    while (!ended_) {
        auto message = receive();
        if (!message) return fail(message.error());
        if (auto* line = std::get_if<AccountSummaryLine>(&*message)) return std::optional(std::move(*line));
        if (std::holds_alternative<AccountSummaryEnd>(*message)) {
            // A decode failure seen by the time the end marker arrives fails the end, so a summary
            // that may be partial is never reported as complete.
            if (auto lost = lost_messages()) return fail(*lost);
            ended_ = true;
        } else if (auto error = request_error(*message))
            return fail(*error);
    }
    return std::optional<AccountSummaryLine>{};
}

// Sends the cancel for this request id, ignoring the send result, then frees the route. A stream
// already released sends nothing. The destructor calls this, so a completed summary is cancelled
// too.
void AccountSummaryStream::cancel() {
    if (released_) return;
    if (auto session = session_.lock()) (void)session->send(encode_cancel_account_summary(key_));
    release();
}

AccountSummaryStream::~AccountSummaryStream() {
    cancel();
}

// Same flow as the account summary, except that ApiMessages are not checked: anything other than a
// line or the end marker is skipped.
Result<std::optional<PositionLine>> PositionsStream::next() {
    while (!ended_) {
        auto message = receive();
        if (!message) return fail(message.error());
        if (auto* line = std::get_if<PositionLine>(&*message)) return std::optional(std::move(*line));
        if (std::holds_alternative<PositionEnd>(*message)) {
            if (auto lost = lost_messages()) return fail(*lost);
            ended_ = true;
        }
    }
    return std::optional<PositionLine>{};
}

void PositionsStream::cancel() {
    if (released_) return;
    // The positions cancel carries no request id.
    if (auto session = session_.lock()) (void)session->send(encode_cancel_positions());
    release();
}

PositionsStream::~PositionsStream() {
    cancel();
}

// Every ApiMessage, error or notice alike, is handed to the caller as an item instead of ending
// the stream. Other message kinds are skipped.
Result<std::optional<OpenOrdersItem>> OpenOrdersStream::next() {
    if (ended_) return std::optional<OpenOrdersItem>{};
    while (true) {
        auto message = receive();
        if (!message) return fail(message.error());
        if (auto* order = std::get_if<OpenOrder>(&*message))
            return std::optional<OpenOrdersItem>(std::move(*order));
        if (auto* status = std::get_if<OrderStatus>(&*message))
            return std::optional<OpenOrdersItem>(std::move(*status));
        if (auto* notice = std::get_if<ApiMessage>(&*message))
            return std::optional<OpenOrdersItem>(std::move(*notice));
        if (std::holds_alternative<OpenOrderEnd>(*message)) {
            if (auto lost = lost_messages()) return fail(*lost);
            ended_ = true;
            release();  // the snapshot is complete: let the next one go
            return std::optional<OpenOrdersItem>{};
        }
    }
}

// Has no end marker. Each call waits for the next order status or API message and skips other
// kinds, so the caller decides when it has seen enough.
Result<CancelAnswer> CancelOrderStream::next() {
    while (true) {
        auto message = receive();
        if (!message) return fail(message.error());
        if (auto* status = std::get_if<OrderStatus>(&*message)) return CancelAnswer(std::move(*status));
        if (auto* error = std::get_if<ApiMessage>(&*message)) {
            // 202 "Order Canceled - reason:" and 201 "Order rejected" are order events, not failures.
            if (is_notice_code(error->code) || error->code == 202 || error->code == 201) {
                return CancelAnswer(std::move(*error));
            }
            return fail(Error::io(describe(*error)));
        }
    }
}

namespace {

// Passes receive errors through and narrows the message to the five kinds an OrderUpdate can hold.
// Any other kind surfaces as RecvError::Empty.
std::expected<OrderUpdate, RecvError> to_update(std::expected<IncomingMessage, RecvError> got) {
    if (!got) return std::unexpected(got.error());
    return std::visit(
        [](auto&& m) -> std::expected<OrderUpdate, RecvError> {
            using T = std::decay_t<decltype(m)>;
            if constexpr (std::is_same_v<T, OpenOrder> || std::is_same_v<T, OrderStatus> ||
                          std::is_same_v<T, Execution> || std::is_same_v<T, CommissionReport> ||
                          std::is_same_v<T, ApiMessage>) {
                return OrderUpdate(std::forward<decltype(m)>(m));
            } else {
                return std::unexpected(RecvError::Empty);  // never routed here
            }
        },
        std::move(*got));
}

}  // namespace

// Returns at once through try_recv; a stream without a receiver reports Closed.
std::expected<OrderUpdate, RecvError> OrderUpdates::try_next() {
    if (!receiver_) return std::unexpected(RecvError::Closed);
    return to_update(receiver_->try_recv());
}

// Waits at most limit for one update.
std::expected<OrderUpdate, RecvError> OrderUpdates::next_for(std::chrono::milliseconds limit) {
    if (!receiver_) return std::unexpected(RecvError::Closed);
    return to_update(receiver_->recv_timeout(limit));
}

// Never ends on its own. Each call returns the next Pnl, fails on a non-notice error and skips
// everything else; after cancel, every call fails before reading.
Result<Pnl> PnlSubscription::next() {
    while (true) {
        if (cancelled_) return fail(Error::io("the PnL subscription was cancelled"));
        auto message = receive();
        if (!message) return fail(message.error());
        if (auto* pnl = std::get_if<Pnl>(&*message)) return std::move(*pnl);
        if (auto error = request_error(*message)) return fail(*error);
    }
}

// cancelled_ makes the cancel message go out only once, even when the destructor calls this again.
void PnlSubscription::cancel() {
    if (cancelled_ || released_) return;
    cancelled_ = true;
    if (auto session = session_.lock()) (void)session->send(encode_cancel_pnl(key_));
    release();
}

PnlSubscription::~PnlSubscription() {
    cancel();
}

}  // namespace corvax::tws
