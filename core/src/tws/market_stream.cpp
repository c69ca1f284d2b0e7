// The connection's market-data requests and the feed that carries their answers.
#include "session.hpp"
#include "tws/connection.hpp"
#include "tws/encoder.hpp"

namespace corvax::tws {

namespace {

// Narrows a decoded message to the MarketMessage variant; a receive error passes through
// unchanged.
std::expected<MarketMessage, RecvError> to_market(std::expected<IncomingMessage, RecvError> got) {
    if (!got) return std::unexpected(got.error());
    return std::visit(
        [](auto&& m) -> std::expected<MarketMessage, RecvError> {
            using T = std::decay_t<decltype(m)>;
            // The compile-time test keeps only alternatives MarketMessage can hold, excluding
            // OtherMessage. Any other alternative becomes RecvError::Empty, so the caller sees it
            // as no message.
            if constexpr (std::is_constructible_v<MarketMessage, T> && !std::is_same_v<T, OtherMessage>) {
                return MarketMessage(std::forward<decltype(m)>(m));
            } else {
                return std::unexpected(RecvError::Empty);  // never routed here
            }
        },
        std::move(*got));
}

}  // namespace

std::expected<MarketMessage, RecvError> MarketFeed::next_for(std::chrono::milliseconds limit) {
    // A feed with no receiver reports Closed instead of dereferencing it.
    if (!receiver_) return std::unexpected(RecvError::Closed);
    return to_market(receiver_->recv_timeout(limit));
}

std::expected<MarketMessage, RecvError> MarketFeed::try_next() {
    if (!receiver_) return std::unexpected(RecvError::Closed);
    return to_market(receiver_->try_recv());
}

Result<MarketFeed> Connection::market_feed() {
    // The feed's route is keyed by a fresh subscriber key rather than by a request id.
    const std::int32_t key = session_->new_subscriber_key();
    auto rx = session_->add_route(detail::Route::Market, key);
    if (!rx) return fail(rx.error());
    return MarketFeed(session_, detail::Route::Market, key, std::move(*rx),
                      session_->options().answer_timeout);
}

// This request and the market requests below only send. None of them takes a slot or adds a route.
Result<void> Connection::request_market_data_type(std::int32_t type) {
    return session_->send(encode_req_market_data_type(type));
}

// Ids come from the session's shared counter, the same one the executions request draws from.
std::int32_t Connection::new_request_id() {
    return session_->next_request_id();
}

Result<void> Connection::request_market_data(std::int32_t req_id, const Contract& contract) {
    return session_->send(encode_req_mkt_data(req_id, contract));
}

Result<void> Connection::cancel_market_data(std::int32_t req_id) {
    return session_->send(encode_cancel_mkt_data(req_id));
}

Result<void> Connection::request_market_depth(std::int32_t req_id, const Contract& contract,
                                              std::int32_t rows, bool smart) {
    return session_->send(encode_req_mkt_depth(req_id, contract, rows, smart));
}

Result<void> Connection::cancel_market_depth(std::int32_t req_id, bool smart) {
    return session_->send(encode_cancel_mkt_depth(req_id, smart));
}

Result<void> Connection::request_tick_by_tick(std::int32_t req_id, const Contract& contract,
                                              std::string_view kind) {
    return session_->send(encode_req_tick_by_tick(req_id, contract, kind));
}

Result<void> Connection::cancel_tick_by_tick(std::int32_t req_id) {
    return session_->send(encode_cancel_tick_by_tick(req_id));
}

}  // namespace corvax::tws
