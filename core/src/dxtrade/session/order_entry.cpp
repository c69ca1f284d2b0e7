#include "dxtrade/session/order_entry.hpp"

#include <charconv>
#include <cmath>
#include <limits>

#include <fmt/format.h>
#include <openssl/rand.h>
#include <nlohmann/json.hpp>

namespace corvax::dxtrade {

namespace {

using Json = nlohmann::json;

/// Compact text of `value`; nlohmann refuses invalid UTF-8 with an exception, which must
/// not leave this module.
Result<std::string> serialize(const Json& value) {
    try {
        return value.dump();
    } catch (const Json::exception& e) {
        return fail(Error::json(e.what()));
    }
}

/// The signed quantity as the platform expects it: whole non-zero amounts as integers
/// (saturating at the 64-bit limits), everything else as a floating-point number.
Json signed_quantity(double quantity, bool sell) {
    double value = std::fabs(quantity);
    if (sell) value = -value;
    if (quantity == 0.0 || std::trunc(value) != value) return Json(value);
    constexpr double kTwoTo63 = 9223372036854775808.0;
    if (value >= kTwoTo63) return Json(std::numeric_limits<std::int64_t>::max());
    if (value <= -kTwoTo63) return Json(std::numeric_limits<std::int64_t>::min());
    return Json(static_cast<std::int64_t>(value));
}

Result<void> check_finite(const char* what, std::optional<double> value) {
    if (value && !std::isfinite(*value)) {
        return fail(Error::config(fmt::format("Order {} is not a finite number: {}", what, *value)));
    }
    return {};
}

}  // namespace

Result<Uuid> random_uuid() {
    Uuid uuid{};
    if (RAND_bytes(uuid.data(), static_cast<int>(uuid.size())) != 1) {
        return fail(Error::io("the random number generator failed"));
    }
    uuid[6] = static_cast<unsigned char>((uuid[6] & 0x0F) | 0x40);  // version 4
    uuid[8] = static_cast<unsigned char>((uuid[8] & 0x3F) | 0x80);  // RFC 4122 variant
    return uuid;
}

std::string uuid_text(const Uuid& uuid) {
    std::string out;
    out.reserve(36);
    for (std::size_t i = 0; i < uuid.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
        out += fmt::format("{:02x}", uuid[i]);
    }
    return out;
}

int request_number(const Uuid& uuid) {
    // Horner's rule modulo 9000 gives the remainder of the whole 128-bit value.
    unsigned remainder = 0;
    for (unsigned char byte : uuid) remainder = (remainder * 256 + byte) % 9000;
    return static_cast<int>(remainder) + 1000;
}

std::string request_id(const Uuid& uuid, std::string_view suffix) {
    return fmt::format("gwt-uid-{}-{}", request_number(uuid), suffix);
}

std::optional<std::int64_t> parse_instrument_id(std::string_view text) {
    // from_chars takes a "-" but no "+": strip one "+", which must then be followed by a digit.
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
    }
    std::int64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

Result<std::string> order_payload(const OrderTicket& t, std::string_view account,
                                  const std::optional<std::string>& route, std::string_view request_id) {
    // A misspelt side must not become a BUY: only the two exact words are orders.
    if (t.side != "BUY" && t.side != "SELL") {
        return fail(Error::config(fmt::format("Unknown order side '{}': expected BUY or SELL", t.side)));
    }
    if (auto ok = check_finite("quantity", t.quantity); !ok) return fail(ok.error());
    if (auto ok = check_finite("limit price", t.limit_price); !ok) return fail(ok.error());
    if (auto ok = check_finite("stop price", t.stop_price); !ok) return fail(ok.error());

    // nlohmann::json keeps object members sorted by name, which is the order the platform's
    // own client writes.
    Json leg = Json::object();
    if (t.instrument_id) {
        if (auto id = parse_instrument_id(*t.instrument_id)) leg["instrumentId"] = *id;
    }
    leg["positionEffect"] = t.position_effect.value_or("OPENING");
    leg["ratioQuantity"] = 1;
    leg["symbol"] = t.symbol;

    Json payload = Json::object();
    payload["accountId"] = account;
    if (route) payload["additionalParameters"] = Json{{"DXBRO_ROUTING", *route}};
    payload["legs"] = Json::array({std::move(leg)});
    const bool limit = t.order_type == "LIMIT" || t.order_type == "STOP_LIMIT";
    const bool stop = t.order_type == "STOP_MARKET" || t.order_type == "STOP_LIMIT";
    if (t.limit_price && limit) payload["limitPrice"] = *t.limit_price;
    payload["orderSide"] = t.side;
    payload["orderType"] = t.order_type;
    payload["quantity"] = signed_quantity(t.quantity, t.side == "SELL");
    payload["requestId"] = request_id;
    if (t.stop_price && stop) payload["stopPrice"] = *t.stop_price;
    payload["timeInForce"] = t.time_in_force;
    return serialize(payload);
}

Result<std::string> close_position_body(const std::optional<std::string>& account,
                                        std::string_view position_code, std::string_view symbol,
                                        std::string_view request_id) {
    // Members in the record's declaration order, which here is also alphabetical.
    Json key = Json::object();
    if (account) key["accountId"] = *account;
    key["positionCode"] = position_code;
    key["symbol"] = symbol;
    return serialize(Json{{"positionKey", std::move(key)}, {"requestId", request_id}});
}

}  // namespace corvax::dxtrade
