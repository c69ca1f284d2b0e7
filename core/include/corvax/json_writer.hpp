#pragma once
/// The one place JSON is written: the records as JSON objects and any document as text.
/// Every JSON the programs print (command results, order history, the doctor's report)
/// goes through `dump_json`.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "corvax/state.hpp"
#include "corvax/types.hpp"

namespace corvax {

/// Writes an order as a JSON object with its 24 written keys in their fixed order.
nlohmann::ordered_json order_to_json(const Order& order);
/// Writes an order leg with its 8 keys.
nlohmann::ordered_json order_leg_to_json(const OrderLeg& leg);

/// A symbol search match: id, name, description, type, exchange, tickSize.
nlohmann::ordered_json suggest_json(const SymbolSuggest& suggest);
/// An instrument with its 17 keys, additionalFields as the broker sent them.
nlohmann::ordered_json instrument_json(const Instrument& instrument);

// The documents of the views, each an object whose top-level members name their content.
/// {"account": {...} | null, "metrics": {...} | null, "positionCount": n, "orderCount": n}
nlohmann::ordered_json status_json(const AppState& state);

/// {"positions": [...]}
nlohmann::ordered_json positions_json(const AppState& state);

/// {"orders": [...]} with the state's orders.
nlohmann::ordered_json orders_json(const AppState& state);

/// {"accounts": [...], "currentAccountId": text | null}; each account carries "current".
nlohmann::ordered_json accounts_json(const AppState& state);

/// {"orders": [...]}: the objects `order_to_json` writes, in the given order.
nlohmann::ordered_json order_list_json(const std::vector<Order>& orders);

/// {"destinations": [...]}
nlohmann::ordered_json locate_destinations_json(const AppState& state);

/// {"locates": [...]}
nlohmann::ordered_json locate_list_json(const AppState& state);

/// One locate request: id, symbol, destination, createdAt, quantity, status, quote.
nlohmann::ordered_json locate_json(const ShortLocateRequest& request);

/// Epoch milliseconds as "YYYY-MM-DDTHH:MM:SS.mmmZ"; null when absent or unrepresentable.
nlohmann::ordered_json iso_time_json(std::optional<std::int64_t> epoch_ms);

/// Serialises a value: doubles in shortest round-trip form ("1.0", "0.1", "1e21"), text
/// that is not UTF-8 with U+FFFD in place of the bad bytes; indent < 0 means compact.
std::string dump_json(const nlohmann::ordered_json& value, int indent);

}  // namespace corvax
