#pragma once
/// The DXtrade message catalogue: the envelope every stream message arrives in and
/// the typed messages it becomes.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "corvax/dxtrade/wire.hpp"
#include "corvax/error.hpp"
#include "corvax/events.hpp"
#include "corvax/types.hpp"

namespace corvax::dxtrade {

/// The payloads of the typed messages, one struct per variant.
namespace message {
struct Accounts {
    std::vector<DxTradeAccount> available;
    std::optional<DxTradeAccount> current;
};
struct AccountSwitched {
    std::string account_id;
};
struct AccountMetrics {
    corvax::AccountMetrics metrics;
    std::string account_id;
};
struct Orders {
    std::string account_id;
    std::vector<Order> orders;
};
struct Positions {
    std::string account_id;
    std::vector<Position> positions;
};
struct Instruments {
    std::vector<Instrument> instruments;
};
struct Quotes {
    std::vector<PriceQuote> quotes;
};
struct Trades {
    std::vector<PriceQuote> quotes;
};
struct Summaries {
    std::vector<PriceQuote> quotes;
};
struct ShortLocateDestinations {
    std::vector<std::string> destinations;
};
struct ShortLocate {
    ShortLocateRequest request;
};
struct ShortLocateOrders {
    std::vector<ShortLocateRequest> requests;
};
struct DefaultRoutes {
    /// account id → (instrument kind → route)
    std::map<std::string, std::map<std::string, std::string>> routes;
};
struct UserSettings {
    std::map<std::string, std::string> settings;
};
struct Ladder {
    std::vector<LadderBookWire> books;
};
struct TimeAndSales {
    std::vector<TimeAndSaleSymbolWire> symbols;
};
struct OrderRejections {
    std::vector<OrderRejection> rejections;
};
/// A message of an unknown type or with an unreadable body; yields no events.
struct Unhandled {
    std::string type;
    Json body;
};
}  // namespace message

/// One typed DXtrade stream message; a variant's index is its fixed position (0 = Accounts ... 17 = Unhandled).
struct DxTradeMessage {
    using Payload =
        std::variant<message::Accounts, message::AccountSwitched, message::AccountMetrics, message::Orders,
                     message::Positions, message::Instruments, message::Quotes, message::Trades,
                     message::Summaries, message::ShortLocateDestinations, message::ShortLocate,
                     message::ShortLocateOrders, message::DefaultRoutes, message::UserSettings,
                     message::Ladder, message::TimeAndSales, message::OrderRejections, message::Unhandled>;

    Payload payload;

    /// Translates the message into broker events, in order; `Unhandled` gives none.
    std::vector<BrokerEvent> into_broker_events() &&;
    /// Same, appending to `out` (lets the caller reuse one buffer across messages).
    void into_broker_events(std::vector<BrokerEvent>& out) &&;
};

/// One DXtrade message as it arrives: its type, its account id value and its body.
struct WsEnvelope {
    std::string type;
    Json account_id;  ///< JSON null when absent
    Json body;        ///< JSON null when absent

    /// Decodes one JSON text (object or 1-3 element array form); a `Json` error when undecodable.
    static Result<WsEnvelope> parse(std::string_view text);

    /// Dispatches on `type` and reads the body; an unreadable body or unknown type gives `Unhandled`.
    DxTradeMessage into_message() &&;
};

}  // namespace corvax::dxtrade
