#pragma once
/// The request bodies of DXtrade order entry: request ids, the single-leg order payload
/// and the position-close request. Pure functions; the handle sends what they build.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "corvax/error.hpp"

namespace corvax::dxtrade {

/// A random (version 4) UUID as its 16 bytes.
using Uuid = std::array<unsigned char, 16>;

/// Draws a version 4 UUID from OpenSSL's generator; `Io` when the generator fails.
Result<Uuid> random_uuid();

/// The usual lowercase hyphenated form (8-4-4-4-12 hexadecimal digits).
std::string uuid_text(const Uuid& uuid);

/// 1000 + (the 16 bytes read as one unsigned 128-bit big-endian integer) mod 9000.
int request_number(const Uuid& uuid);

/// "gwt-uid-{number}-{suffix}".
std::string request_id(const Uuid& uuid, std::string_view suffix);

/// `text` as a signed 64-bit decimal integer: an optional "+" or "-", then digits only,
/// within range; anything else gives nothing.
std::optional<std::int64_t> parse_instrument_id(std::string_view text);

/// What a single-leg order asks for, as the caller gives it.
struct OrderTicket {
    std::string_view symbol;
    std::string_view side;  ///< exactly "BUY" or "SELL"
    double quantity = 0;
    std::string_view order_type;  ///< "MARKET", "LIMIT", "STOP_MARKET", "STOP_LIMIT"
    std::optional<double> limit_price;
    std::optional<double> stop_price;
    std::string_view time_in_force;
    std::optional<std::string> position_effect;  ///< absent: "OPENING"
    std::optional<std::string> instrument_id;    ///< sent only when it reads as an integer
};

/// The order payload, compact JSON with members in alphabetical order. The quantity is
/// signed by the side (negative for "SELL") and written as an integer when it is whole
/// and not zero; the limit price goes with LIMIT and STOP_LIMIT, the stop price with
/// STOP_MARKET and STOP_LIMIT. `account` empty when the session has none; `route` adds
/// "additionalParameters" {"DXBRO_ROUTING": route}.
/// Errors: `Config` for a side other than "BUY"/"SELL" or a quantity or price that is not
/// a finite number; `Json` when a text cannot be serialized (invalid UTF-8).
Result<std::string> order_payload(const OrderTicket& ticket, std::string_view account,
                                  const std::optional<std::string>& route, std::string_view request_id);

/// The position-close request: {"positionKey": {"accountId"?, "positionCode", "symbol"},
/// "requestId"}; "accountId" is left out when `account` is absent. `Json` when a text
/// cannot be serialized.
Result<std::string> close_position_body(const std::optional<std::string>& account,
                                        std::string_view position_code, std::string_view symbol,
                                        std::string_view request_id);

}  // namespace corvax::dxtrade
