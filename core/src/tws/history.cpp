// The order-history requests of a connection: completed orders and executions, each
// collected until its end marker or the caller's answer limit.
#include <fmt/format.h>

#include "session.hpp"
#include "tws/connection.hpp"
#include "tws/encoder.hpp"
#include "tws/protocol.hpp"

namespace corvax::tws {

namespace {

// A registration read message by message until the request's answer is whole.
class AnswerReader : public RoutedStream {
  public:
    // read() is a public name for RoutedStream's receive(); the constructor only forwards its
    // arguments.
    AnswerReader(std::weak_ptr<detail::Session> session, Route route, std::int32_t key,
                 Receiver<IncomingMessage> receiver, std::chrono::milliseconds limit)
        : RoutedStream(std::move(session), route, key, std::move(receiver), limit) {}
    Result<IncomingMessage> read() { return receive(); }
};

}  // namespace

Result<CompletedOrdersAnswer> Connection::completed_orders(bool api_only, std::size_t limit) {
    // This answer carries no request id, so its route is keyed 0. The slot taken first is released
    // by hand if adding the route fails, because no reader exists yet.
    if (auto slot = session_->acquire_slot(detail::Route::CompletedOrders); !slot) return fail(slot.error());
    auto rx = session_->add_route(detail::Route::CompletedOrders, 0);
    if (!rx) {
        session_->release_slot(detail::Route::CompletedOrders);
        return fail(rx.error());
    }
    // Dropping the reader ends the registration and lets the next request of this kind go.
    AnswerReader reader(session_, detail::Route::CompletedOrders, 0, std::move(*rx),
                        session_->options().answer_timeout);
    // The reader is built before the send, so an answer that arrives immediately already has a
    // route.
    if (auto sent = session_->send(encode_req_completed_orders(api_only)); !sent) return fail(sent.error());
    CompletedOrdersAnswer answer;
    // Reaching the limit without the end marker leaves complete false. Messages of other kinds on
    // this route are ignored, and with a limit of 0 nothing is read after the send.
    while (answer.orders.size() < limit) {
        auto message = reader.read();
        // A receive error discards the orders gathered so far.
        if (!message) return fail(message.error());
        if (auto* order = std::get_if<CompletedOrder>(&*message)) {
            answer.orders.push_back(std::move(*order));
        } else if (std::holds_alternative<CompletedOrdersEnd>(*message)) {
            answer.complete = true;
            break;
        }
    }
    return answer;
}

Result<ExecutionsAnswer> Connection::executions(const ExecutionFilter& filter, std::size_t limit) {
    // Encodes once with id 0 only to catch encoding errors before a request id and a route are
    // taken. The send below re-encodes with the real id.
    auto probe = encode_req_executions(0, filter);
    if (!probe) return fail(Error::io(fmt::format("cannot encode request: {}", probe.error().text)));
    const std::int32_t req_id = session_->next_request_id();
    // Executions are keyed by their request id, so unlike completed orders no slot is acquired.
    auto rx = session_->add_route(detail::Route::Executions, req_id);
    if (!rx) return fail(rx.error());
    AnswerReader reader(session_, detail::Route::Executions, req_id, std::move(*rx),
                        session_->options().answer_timeout);
    if (auto sent = session_->send(encode_req_executions(req_id, filter)); !sent) return fail(sent.error());
    ExecutionsAnswer answer;
    // The limit counts executions only. Commission reports are capped separately at the same
    // number and never end the loop.
    while (answer.executions.size() < limit) {
        auto message = reader.read();
        if (!message) return fail(message.error());
        if (auto* execution = std::get_if<Execution>(&*message)) {
            answer.executions.push_back(std::move(*execution));
        } else if (auto* commission = std::get_if<CommissionReport>(&*message)) {
            if (answer.commissions.size() < limit) answer.commissions.push_back(std::move(*commission));
        } else if (std::holds_alternative<ExecutionEnd>(*message)) {
            answer.complete = true;
            break;
        } else if (auto* error = std::get_if<ApiMessage>(&*message); error && !is_notice_code(error->code)) {
            return fail(Error::io(describe(*error)));
        }
    }
    return answer;
}

}  // namespace corvax::tws
