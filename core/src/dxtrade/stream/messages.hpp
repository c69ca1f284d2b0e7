#pragma once
/// The DXtrade message catalogue: the envelope every stream message arrives in and
/// the typed messages it becomes.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "corvax/error.hpp"
#include "corvax/events.hpp"
#include "corvax/types.hpp"
#include "dxtrade/stream/wire.hpp"

namespace corvax::dxtrade {

/// The payloads of the typed messages, one struct per variant.
namespace message {
/// ACCOUNTS: the accounts of this login and the current one.
struct Accounts {
    std::vector<DxTradeAccount> available;
    std::optional<DxTradeAccount> current;
};
/// ACCOUNT_SWITCHED: the account that became current ("" when the body named none).
struct AccountSwitched {
    std::string account_id;
};
/// ACCOUNT_METRICS: one account's metrics.
struct AccountMetrics {
    corvax::AccountMetrics metrics;
    std::string account_id;
};
/// ORDERS: one account's orders, completed from the envelope.
struct Orders {
    std::string account_id;
    std::vector<Order> orders;
};
/// POSITIONS: one account's positions, as read.
struct Positions {
    std::string account_id;
    std::vector<Position> positions;
};
/// INSTRUMENTS: instrument records.
struct Instruments {
    std::vector<Instrument> instruments;
};
/// QUOTE: one quote per entry with a symbol.
struct Quotes {
    std::vector<PriceQuote> quotes;
};
/// TRADE: one quote (last, time, volume) per entry with a symbol.
struct Trades {
    std::vector<PriceQuote> quotes;
};
/// SUMMARY: read and validated; carries no quotes.
struct Summaries {
    std::vector<PriceQuote> quotes;
};
/// SHORT_LOCATE_DESTINATIONS: the destination codes.
struct ShortLocateDestinations {
    std::vector<std::string> destinations;
};
/// One of the four short-locate update types: the request as it now stands.
struct ShortLocate {
    ShortLocateRequest request;
};
/// SHORT_LOCATE_ORDER: one request per entry.
struct ShortLocateOrders {
    std::vector<ShortLocateRequest> requests;
};
/// CMEG_DEFAULT_BROKERAGE_ROUTING: the default order routes.
struct DefaultRoutes {
    /// account id → (instrument kind → route)
    std::map<std::string, std::map<std::string, std::string>> routes;
};
/// USER_SETTINGS: the platform's user settings.
struct UserSettings {
    std::map<std::string, std::string> settings;
};
/// LADDER: order books of every model filter.
struct Ladder {
    std::vector<LadderBookWire> books;
};
/// TIME_AND_SALE: prints grouped by symbol.
struct TimeAndSales {
    std::vector<TimeAndSaleSymbolWire> symbols;
};
/// MESSAGE with at least one rejected trade-log entry.
struct OrderRejections {
    std::vector<OrderRejection> rejections;
};
/// A message of an unknown type or with an unreadable body; yields no events.
struct Unhandled {
    std::string type;
    Json body;
};
}  // namespace message

/// One typed DXtrade stream message; a variant's index is its fixed position (0 = Accounts ... 17 =
/// Unhandled).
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
