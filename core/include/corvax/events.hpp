#pragma once
/// The events a broker back end pushes to the front end over the event channel.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "corvax/types.hpp"

namespace corvax {

/// One price level of an order book.
struct DepthLevel {
    double price = 0.0;
    std::int64_t size = 0;
    /// Per-exchange sizes at this price: (exchange code, size).
    std::vector<std::pair<std::string, std::int64_t>> exchanges;

    friend bool operator==(const DepthLevel&, const DepthLevel&) = default;
};

/// The payloads of the broker events, one struct per variant.
namespace event {
struct Accounts {
    std::vector<Account> accounts;
    std::optional<Account> current;
};
struct AccountSwitched {
    std::string account_id;
};
struct AccountMetrics {
    std::string account_id;
    corvax::AccountMetrics metrics;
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
struct PriceUpdate {
    PriceQuote quote;
};
struct ShortLocateDestinations {
    std::vector<std::string> destinations;
};
struct ShortLocateUpdate {
    ShortLocateRequest request;
};
struct OrderRejection {
    std::string code;
    std::string symbol;
    std::string reason;
};
struct MarketDepth {
    std::string symbol;
    std::vector<DepthLevel> bids;
    std::vector<DepthLevel> asks;
};
struct TimeAndSale {
    std::string symbol;
    std::string exchange_code;  ///< empty when the source had none
    std::int64_t time = 0;      ///< epoch milliseconds
    double price = 0.0;
    double size = 0.0;
};
struct DefaultRoutes {
    /// account id → (instrument type → route)
    std::map<std::string, std::map<std::string, std::string>> routes;
};
struct UserSettings {
    std::map<std::string, std::string> settings;
};
/// The stream read nothing within its read time limit: a liveness tick.
struct StreamIdle {};
/// What the broker said about one symbol's market data (refused, unknown, delayed instead
/// of live), as one readable line; the other symbols' data keeps flowing.
struct MarketDataNote {
    std::string symbol;
    std::string text;
};
/// Records a broker returned for an order-history request, as it sent them, under one name
/// (e.g. "completed orders").
struct HistoryRecords {
    std::string name;
    std::vector<nlohmann::ordered_json> records;
};
/// Every `Orders` event answering an order-history request has been sent; each note says in
/// one line what the answer may lack (none when it is whole), and `raw` holds what the broker
/// returned before it was picked and converted.
struct HistoryEnd {
    std::vector<std::string> notes;
    std::vector<HistoryRecords> raw;
};
}  // namespace event

/// What a back end pushes; a variant's index is its fixed position (0 = Accounts ... 14 = StreamIdle,
/// 15 = MarketDataNote, 16 = HistoryEnd).
using BrokerEvent =
    std::variant<event::Accounts, event::AccountSwitched, event::AccountMetrics, event::Orders,
                 event::Positions, event::Instruments, event::PriceUpdate, event::ShortLocateDestinations,
                 event::ShortLocateUpdate, event::OrderRejection, event::MarketDepth, event::TimeAndSale,
                 event::DefaultRoutes, event::UserSettings, event::StreamIdle, event::MarketDataNote,
                 event::HistoryEnd>;

}  // namespace corvax
