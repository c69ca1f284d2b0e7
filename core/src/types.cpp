/*
 * Reads the library's records from peer JSON text. parse_json_strict parses the text and rejects
 * duplicate keys and nesting at or past kPeerJsonDepth. The read_* functions fill each record
 * field by field through a RecordReader, and the parse_* functions chain the two. Small helpers
 * map enum values to text, JSON numbers to optional doubles and back, scalar JSON values to text,
 * and epoch milliseconds to an ISO-8601 UTC string.
 */
#include "corvax/types.hpp"

#include <cmath>
#include <limits>
#include <set>
#include <utility>

#include <date/date.h>
#include <fmt/format.h>

#include "corvax/json_number.hpp"
#include "corvax/json_values.hpp"
#include "corvax/json_writer.hpp"
#include "corvax/peer_text.hpp"
#include "record_reader.hpp"

namespace corvax {

// Values outside the enumerators fall through the switch and get "Pending", the same text as the
// first value.
std::string_view to_string(ShortLocateStatus status) {
    switch (status) {
        case ShortLocateStatus::Pending:
            return "Pending";
        case ShortLocateStatus::Quoted:
            return "Quoted";
        case ShortLocateStatus::Accepted:
            return "Accepted";
        case ShortLocateStatus::Declined:
            return "Declined";
        case ShortLocateStatus::Expired:
            return "Expired";
        case ShortLocateStatus::Failed:
            return "Failed";
    }
    return "Pending";
}

// ---- helpers --------------------------------------------------------------

std::optional<double> nan_as_none(const Json& value) {
    // Any JSON number, integer or float, becomes a double. Null, strings and every other type give
    // nullopt.
    if (value.is_number()) return value.get<double>();
    return std::nullopt;
}

Json nan_as_none_json(std::optional<double> value) {
    // NaN and infinities have no JSON number form, so they go out as null, just like an absent
    // value.
    if (!value || !std::isfinite(*value)) return nullptr;
    return *value;
}

// Integers print in full, so 42 gives "42". Finite floats go through format_json_double, and
// non-finite floats give the text "null". Booleans, arrays and objects are written as JSON text by
// dump_json.
std::optional<std::string> string_or_number(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null:
        case Json::value_t::discarded:
            return std::nullopt;
        case Json::value_t::string:
            return value.get<std::string>();
        case Json::value_t::number_integer:
            return std::to_string(value.get<std::int64_t>());
        case Json::value_t::number_unsigned:
            return std::to_string(value.get<std::uint64_t>());
        case Json::value_t::number_float: {
            const double d = value.get<double>();
            return std::isfinite(d) ? format_json_double(d) : std::string("null");
        }
        default:
            return dump_json(nlohmann::ordered_json(value), -1);
    }
}

// Truncates to whole seconds, then splits those into days and seconds of the day. A negative input
// that is not a whole number of seconds gives an empty string, as does any date outside the range
// checked below.
std::string epoch_ms_to_iso(std::int64_t ms) {
    const std::int64_t secs = ms / 1000;
    if (ms % 1000 < 0) return {};
    std::int64_t days = secs / 86400;
    std::int64_t rem = secs % 86400;
    // Division truncates toward zero, so a negative remainder moves into the previous day. For
    // -1000 ms, secs is -1, days 0 and rem -1, corrected to day -1 and rem 86399, which prints as
    // 1969-12-31T23:59:59Z.
    if (rem < 0) {
        rem += 86400;
        --days;
    }
    // The supported calendar: day counts from the common era that fit in 32 bits, and
    // years the ISO form can show.
    constexpr std::int64_t kDaysFromCeToEpoch = 719163;
    const std::int64_t days_ce = days + kDaysFromCeToEpoch;
    if (days_ce < std::numeric_limits<std::int32_t>::min() ||
        days_ce > std::numeric_limits<std::int32_t>::max())
        return {};
    const date::year_month_day ymd{date::sys_days{date::days{days}}};
    const int year = static_cast<int>(ymd.year());
    if (year < -262143 || year > 262142) return {};
    // Years past 9999 get a plus sign, and other years show at least four digits. 12345 shows as
    // +12345, -5 as -0005 and 42 as 0042.
    const std::string year_text = year > 9999 ? fmt::format("+{}", year)
                                  : year < 0  ? fmt::format("-{:04}", -year)
                                              : fmt::format("{:04}", year);
    // Milliseconds are dropped, so 86400123 ms prints as 1970-01-02T00:00:00Z.
    return fmt::format("{}-{:02}-{:02}T{:02}:{:02}:{:02}Z", year_text, static_cast<unsigned>(ymd.month()),
                       static_cast<unsigned>(ymd.day()), rem / 3600, rem % 3600 / 60, rem % 60);
}

// ---- reading --------------------------------------------------------------

Result<OrderLeg> read_order_leg(const Json& value) {
    // The reader is given every field in turn, and finish produces the Result for the filled
    // record. The Order, Position, Instrument and AccountMetrics readers follow the same pattern.
    RecordReader r(value, "OrderLeg");
    OrderLeg leg;
    r.optional("instrument", leg.instrument);
    r.optional("positionEffect", leg.position_effect);
    r.nan_as_none("price", leg.price);
    r.nan_as_none("legRatio", leg.leg_ratio);
    r.nan_as_none("quantity", leg.quantity);
    r.nan_as_none("filledQuantity", leg.filled_quantity);
    r.nan_as_none("remainingQuantity", leg.remaining_quantity);
    r.nan_as_none("averagePrice", leg.average_price);
    return r.finish(std::move(leg));
}

Result<Order> read_order(const Json& value) {
    RecordReader r(value, "Order");
    Order o;
    r.optional("account", o.account);
    r.string_or_number("orderId", o.order_id);
    r.optional("orderCode", o.order_code);
    r.optional("version", o.version);
    r.optional("clientOrderId", o.client_order_id);
    r.optional("actionCode", o.action_code);
    r.optional("legCount", o.leg_count);
    r.optional("type", o.type);
    r.optional("instrument", o.instrument);
    r.optional("status", o.status);
    r.optional("finalStatus", o.final_status);
    r.optional("side", o.side);
    r.optional("tif", o.tif);
    // Each leg is read with read_order_leg through records.
    r.optional("legs", o.legs, records(read_order_leg));
    r.optional("issueTime", o.issue_time);
    r.optional("transactionTime", o.transaction_time);
    r.string_or_number("orderChainId", o.order_chain_id);
    r.nan_as_none("quantity", o.quantity);
    r.nan_as_none("limitPrice", o.limit_price);
    r.nan_as_none("averagePrice", o.average_price);
    r.nan_as_none("filledQuantity", o.filled_quantity);
    r.nan_as_none("remainingQuantity", o.remaining_quantity);
    r.optional("rejectReason", o.reject_reason);
    r.optional("timeInForce", o.time_in_force);
    r.optional("instruments", o.instruments);
    r.optional("createdTime", o.created_time);
    r.optional("modifiedTime", o.modified_time);
    r.optional("lastFillTime", o.last_fill_time);
    return r.finish(std::move(o));
}

// Reads a list of orders through read_record_list, with read_order for each record.
Result<std::vector<Order>> read_orders(const Json& value) {
    return read_record_list(value, read_order);
}

Result<PositionKey> read_position_key(const Json& value) {
    RecordReader r(value, "PositionKey");
    PositionKey k;
    r.string_or_number("instrumentId", k.instrument_id);
    r.optional("positionCode", k.position_code);
    return r.finish(std::move(k));
}

Result<Position> read_position(const Json& value) {
    RecordReader r(value, "Position");
    Position p;
    r.optional("uid", p.uid);
    r.optional("accountId", p.account_id);
    // The position key is a nested record, read with read_position_key.
    r.optional("positionKey", p.position_key, record(read_position_key));
    r.optional("quantity", p.quantity);
    r.optional("cost", p.cost);
    r.optional("costBasis", p.cost_basis);
    r.optional("openCost", p.open_cost);
    r.optional("marginRate", p.margin_rate);
    r.optional("time", p.time);
    r.optional("modifiedTime", p.modified_time);
    r.optional("userLogin", p.user_login);
    r.optional("takeProfit", p.take_profit);
    r.optional("stopLoss", p.stop_loss);
    r.optional("symbol", p.symbol);
    return r.finish(std::move(p));
}

Result<Instrument> read_instrument(const Json& value) {
    RecordReader r(value, "Instrument");
    Instrument i;
    r.string_or_number("id", i.id);
    r.optional("symbol", i.symbol);
    r.optional("description", i.description);
    r.optional("type", i.type);
    r.optional("subtype", i.subtype);
    r.optional("currency", i.currency);
    r.optional("currencyPrecision", i.currency_precision);
    r.optional("precision", i.precision);
    r.optional("pipsSize", i.pips_size);
    r.optional("quantityIncrement", i.quantity_increment);
    r.optional("quantityPrecision", i.quantity_precision);
    r.optional("priceIncrement", i.price_increment);
    r.optional("lotSize", i.lot_size);
    r.optional("multiplier", i.multiplier);
    r.optional("open", i.open);
    r.optional("tradingHours", i.trading_hours);
    r.optional("additionalFields", i.additional_fields);
    return r.finish(std::move(i));
}

Result<AccountMetrics> read_account_metrics(const Json& value) {
    RecordReader r(value, "AccountMetrics");
    AccountMetrics m;
    r.optional("availableFunds", m.available_funds);
    r.optional("openPl", m.open_pl);
    r.optional("equity", m.equity);
    r.optional("initialMargin", m.initial_margin);
    r.optional("maintenanceMargin", m.maintenance_margin);
    r.optional("netLiquidation", m.net_liquidation);
    r.optional("cashWithoutLoan", m.cash_without_loan);
    r.optional("stockBuyingPower", m.stock_buying_power);
    r.optional("settledFunds", m.settled_funds);
    r.optional("dayClosedPl", m.day_closed_pl);
    r.optional("dayNetPl", m.day_net_pl);
    r.optional("dayOpenPl", m.day_open_pl);
    return r.finish(std::move(m));
}

// Parses with a callback that sees each parse event. The callback throws its own types out of
// Json::parse, and the catch blocks below turn them into errors.
Result<Json> parse_json_strict(std::string_view text) {
    struct DuplicateKey {
        std::string key;
    };
    struct TooDeep {};
    std::vector<std::set<std::string>> keys;
    // keys holds one set of seen names per object still open. The same key at different levels, as
    // in {"a":{"a":1}}, is allowed, while {"a":1,"a":2} fails with duplicate field `a`.
    auto on_event = [&](int depth, Json::parse_event_t ev, Json& parsed) {
        // `depth` counts the levels above the one starting; a peer's nesting is bounded.
        if ((ev == Json::parse_event_t::object_start || ev == Json::parse_event_t::array_start) &&
            static_cast<std::size_t>(depth) >= kPeerJsonDepth) {
            // Throwing stops the parse as soon as an object or array would open at the limit.
            throw TooDeep{};
        }
        if (ev == Json::parse_event_t::object_start) {
            keys.emplace_back();
        } else if (ev == Json::parse_event_t::object_end) {
            // Arrays push no set, so the stack only follows objects, and each key is checked
            // against the innermost open object.
            if (!keys.empty()) keys.pop_back();
        } else if (ev == Json::parse_event_t::key && !keys.empty()) {
            if (!keys.back().insert(parsed.get<std::string>()).second)
                throw DuplicateKey{parsed.get<std::string>()};
        }
        // Returning true keeps every value, so the parsed document is complete.
        return true;
    };
    try {
        return Json::parse(text.begin(), text.end(), on_event);
    } catch (const TooDeep&) {
        return fail(Error::json(fmt::format("JSON nested deeper than {} levels", kPeerJsonDepth)));
    } catch (const DuplicateKey& dup) {
        return fail(Error::json(fmt::format("duplicate field `{}`", dup.key)));
    } catch (const Json::exception& e) {
        // Any other parse error passes the library's message through peer_text.
        return fail(Error::json(peer_text(e.what())));
    }
}

namespace {
// A parse error is returned unchanged, and only text that parses reaches the record reader.
template <class T, class ReadFn>
Result<T> parse_with(std::string_view text, ReadFn read) {
    auto value = parse_json_strict(text);
    if (!value) return fail(value.error());
    return read(*value);
}
}  // namespace

Result<Order> parse_order(std::string_view text) {
    return parse_with<Order>(text, read_order);
}
Result<std::vector<Order>> parse_orders(std::string_view text) {
    return parse_with<std::vector<Order>>(text, read_orders);
}
Result<Position> parse_position(std::string_view text) {
    return parse_with<Position>(text, read_position);
}
Result<Instrument> parse_instrument(std::string_view text) {
    return parse_with<Instrument>(text, read_instrument);
}
Result<AccountMetrics> parse_account_metrics(std::string_view text) {
    return parse_with<AccountMetrics>(text, read_account_metrics);
}

// ---- writing --------------------------------------------------------------

}  // namespace corvax
