/*
 * Converts the order enums to their upper-case wire text. It also parses lower-case time-in-force
 * words and picks an order kind from which prices are set. to_string(OrderFate) gives the
 * lower-case words used in audit outcomes. A value outside an enum's listed enumerators falls back
 * to MARKET, DAY or "unknown".
 */
#include "corvax/order_entry.hpp"

namespace corvax {

std::string_view to_string(OrderSide side) {
    // Any value other than Buy gives "SELL".
    return side == OrderSide::Buy ? "BUY" : "SELL";
}

std::string_view to_string(OrderKind kind) {
    switch (kind) {
        case OrderKind::Market:
            return "MARKET";
        case OrderKind::Limit:
            return "LIMIT";
        case OrderKind::Stop:
            return "STOP";
        case OrderKind::StopLimit:
            return "STOP_LIMIT";
    }
    // Reached only for a value that is none of the listed enumerators.
    return "MARKET";
}

std::string_view to_string(TimeInForce tif) {
    switch (tif) {
        case TimeInForce::Day:
            return "DAY";
        case TimeInForce::Gtc:
            return "GTC";
        case TimeInForce::Ioc:
            return "IOC";
        case TimeInForce::Fok:
            return "FOK";
    }
    return "DAY";
}

// Matching is exact and lower-case, so "DAY" or "Day" gives nullopt.
std::optional<TimeInForce> parse_time_in_force(std::string_view text) {
    if (text == "day") return TimeInForce::Day;
    if (text == "gtc") return TimeInForce::Gtc;
    if (text == "ioc") return TimeInForce::Ioc;
    if (text == "fok") return TimeInForce::Fok;
    return std::nullopt;
}

OrderKind kind_for(bool has_limit, bool has_stop) {
    // Both prices give StopLimit. Example: a limit price alone gives Limit, and neither price
    // gives Market.
    if (has_limit && has_stop) return OrderKind::StopLimit;
    if (has_limit) return OrderKind::Limit;
    if (has_stop) return OrderKind::Stop;
    return OrderKind::Market;
}

OrderSide opposite(OrderSide side) {
    return side == OrderSide::Buy ? OrderSide::Sell : OrderSide::Buy;
}

std::string_view to_string(OrderFate fate) {
    switch (fate) {
        case OrderFate::Working:
            return "working";
        case OrderFate::Filled:
            return "filled";
        case OrderFate::Rejected:
            return "rejected";
        case OrderFate::Cancelled:
            return "cancelled";
        case OrderFate::Unknown:
            return "unknown";
    }
    return "unknown";
}

}  // namespace corvax
