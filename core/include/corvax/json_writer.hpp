#pragma once
/// The one place JSON is written: the records as JSON objects and any document as text.
/// Every JSON the programs print (command results, order history, the doctor's report)
/// goes through `dump_json`.

#include <string>

#include <nlohmann/json.hpp>

#include "corvax/types.hpp"

namespace corvax {

/// Writes an order as a JSON object with its 24 written keys in their fixed order.
nlohmann::ordered_json order_to_json(const Order& order);
/// Writes an order leg with its 8 keys.
nlohmann::ordered_json order_leg_to_json(const OrderLeg& leg);

/// Serialises a value: doubles in shortest round-trip form ("1.0", "0.1", "1e21"), text
/// that is not UTF-8 with U+FFFD in place of the bad bytes; indent < 0 means compact.
std::string dump_json(const nlohmann::ordered_json& value, int indent);

}  // namespace corvax
