/*
 * Fallback behaviour of BrokerHandle: subscriptions, history requests and disconnect succeed doing
 * nothing, position and order fetches return empty lists, and every short-locate call fails with
 * an HTTP-kind error.
 */
#include "corvax/broker.hpp"

namespace corvax {

namespace {
// One message shared by the request, accept and decline refusals.
constexpr const char* kNoShortLocate = "Short locate not supported";
}

Result<void> BrokerHandle::subscribe_quotes(const std::vector<std::string>&) {
    return {};
}
Result<void> BrokerHandle::subscribe_depth(const std::vector<std::string>&, const std::vector<std::string>&) {
    return {};
}
Result<void> BrokerHandle::subscribe_timeandsale(const std::vector<std::string>&,
                                                 const std::vector<std::string>&) {
    return {};
}
// An empty list is a success, so callers cannot tell it from an account with no positions.
Result<std::vector<Position>> BrokerHandle::get_positions() {
    return std::vector<Position>{};
}
Result<std::vector<Order>> BrokerHandle::get_orders() {
    return std::vector<Order>{};
}
Result<void> BrokerHandle::request_order_history(std::int64_t, std::int64_t) {
    return {};
}
Result<void> BrokerHandle::request_short_locate(std::string_view, std::int64_t, std::optional<std::string>) {
    return fail(Error::http(kNoShortLocate));
}
Result<void> BrokerHandle::accept_short_locate(std::string_view) {
    return fail(Error::http(kNoShortLocate));
}
Result<void> BrokerHandle::decline_short_locate(std::string_view) {
    return fail(Error::http(kNoShortLocate));
}
void BrokerHandle::disconnect() {}

}  // namespace corvax
