#pragma once
/// Order entry in broker-neutral words: what an order asks for, what a preview shows,
/// what the broker answered to a send and what finally became of the order.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvax {

/// The side of an order.
enum class OrderSide { Buy, Sell };
/// The order type; it follows from the prices given (none, limit, stop, both).
enum class OrderKind { Market, Limit, Stop, StopLimit };
/// How long an order stays working.
enum class TimeInForce { Day, Gtc, Ioc, Fok };

/// "BUY" or "SELL".
std::string_view to_string(OrderSide side);
/// "MARKET", "LIMIT", "STOP" or "STOP_LIMIT".
std::string_view to_string(OrderKind kind);
/// "DAY", "GTC", "IOC" or "FOK".
std::string_view to_string(TimeInForce tif);
/// Exactly "day", "gtc", "ioc" or "fok" (lower case, as typed); anything else is absent.
std::optional<TimeInForce> parse_time_in_force(std::string_view text);
/// The order type that follows from which prices are given.
OrderKind kind_for(bool has_limit, bool has_stop);
/// The other side (the side that closes a position).
OrderSide opposite(OrderSide side);

/// One single-leg stock order as the user asks for it; quantities are unsigned.
struct OrderDraft {
    std::string symbol;
    OrderSide side = OrderSide::Buy;
    double quantity = 0.0;
    OrderKind kind = OrderKind::Market;
    std::optional<double> limit_price;  ///< LIMIT and STOP_LIMIT only
    std::optional<double> stop_price;   ///< STOP and STOP_LIMIT only
    TimeInForce tif = TimeInForce::Day;
    bool closing = false;  ///< reduces an existing position (DXtrade's position effect)

    friend bool operator==(const OrderDraft&, const OrderDraft&) = default;
};

/// What a broker's pre-trade check says about an order, without sending it: named figures
/// in the broker's order (e.g. "resultingBP", "initMarginAfter") and its warnings.
struct OrderPreview {
    std::vector<std::pair<std::string, std::string>> figures;
    std::vector<std::string> warnings;

    friend bool operator==(const OrderPreview&, const OrderPreview&) = default;
};

/// What became of an order: the broker's words mapped onto the outcomes a caller acts on.
enum class OrderFate {
    Working,    ///< accepted and live (or accepted and held)
    Filled,     ///< completely filled
    Rejected,   ///< refused by the broker (a cancel: the broker refused to cancel)
    Cancelled,  ///< cancelled (or expired)
    Unknown,    ///< sent, but nothing conclusive came back in time
};

/// "working", "filled", "rejected", "cancelled" or "unknown".
std::string_view to_string(OrderFate fate);

/// An order's fate with the broker's own words for it.
struct OrderOutcome {
    OrderFate fate = OrderFate::Unknown;
    std::string status;                     ///< the broker's status word ("WORKING", "COMPLETED", ...)
    std::optional<std::string> order_id;    ///< the broker's order id when it is known
    std::optional<double> filled_quantity;  ///< when the broker said
    std::string reason;                     ///< a rejection's reason, as the broker gave it

    friend bool operator==(const OrderOutcome&, const OrderOutcome&) = default;
};

/// The broker's immediate answer to a send (an order, a cancel or a close).
struct OrderAck {
    /// The broker's order id, when the answer (or the back end) already knows it.
    std::optional<std::string> order_id;
    /// The id the broker echoes on the new order's records (DXtrade's request id);
    /// used only to recognise the order, never written anywhere.
    std::optional<std::string> client_order_id;
    /// What may be written to the audit log about the request: the request as sent with
    /// every session-bound part masked.
    std::string logged_request;
    /// The answer's text (empty when the broker answers only on its stream), for the audit log.
    std::string answer;
    /// Set when the back end followed the request itself and already knows its fate.
    std::optional<OrderOutcome> settled;
};

}  // namespace corvax
