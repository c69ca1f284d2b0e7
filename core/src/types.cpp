#include "corvax/types.hpp"

#include <cmath>
#include <limits>
#include <set>
#include <utility>

#include <date/date.h>
#include <fmt/format.h>

#include "corvax/json_number.hpp"
#include "corvax/peer_text.hpp"

namespace corvax {

std::string_view to_string(ShortLocateStatus status) {
    switch (status) {
        case ShortLocateStatus::Pending: return "Pending";
        case ShortLocateStatus::Quoted: return "Quoted";
        case ShortLocateStatus::Accepted: return "Accepted";
        case ShortLocateStatus::Declined: return "Declined";
        case ShortLocateStatus::Expired: return "Expired";
        case ShortLocateStatus::Failed: return "Failed";
    }
    return "Pending";
}

// ---- helpers --------------------------------------------------------------

std::optional<double> nan_as_none(const Json& value) {
    if (value.is_number()) return value.get<double>();
    return std::nullopt;
}

Json nan_as_none_json(std::optional<double> value) {
    if (!value || !std::isfinite(*value)) return nullptr;
    return *value;
}

std::optional<std::string> string_or_number(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null:
        case Json::value_t::discarded: return std::nullopt;
        case Json::value_t::string: return value.get<std::string>();
        case Json::value_t::number_integer: return std::to_string(value.get<std::int64_t>());
        case Json::value_t::number_unsigned: return std::to_string(value.get<std::uint64_t>());
        case Json::value_t::number_float: {
            const double d = value.get<double>();
            return std::isfinite(d) ? format_json_double(d) : std::string("null");
        }
        default: return dump_json(nlohmann::ordered_json(value), -1);
    }
}

std::string epoch_ms_to_iso(std::int64_t ms) {
    const std::int64_t secs = ms / 1000;
    if (ms % 1000 < 0) return {};
    std::int64_t days = secs / 86400;
    std::int64_t rem = secs % 86400;
    if (rem < 0) {
        rem += 86400;
        --days;
    }
    // The supported calendar: day counts from the common era that fit in 32 bits, and
    // years the ISO form can show.
    constexpr std::int64_t kDaysFromCeToEpoch = 719163;
    const std::int64_t days_ce = days + kDaysFromCeToEpoch;
    if (days_ce < std::numeric_limits<std::int32_t>::min() || days_ce > std::numeric_limits<std::int32_t>::max())
        return {};
    const date::year_month_day ymd{date::sys_days{date::days{days}}};
    const int year = static_cast<int>(ymd.year());
    if (year < -262143 || year > 262142) return {};
    const std::string year_text = year > 9999 ? fmt::format("+{}", year)
                                  : year < 0  ? fmt::format("-{:04}", -year)
                                              : fmt::format("{:04}", year);
    return fmt::format("{}-{:02}-{:02}T{:02}:{:02}:{:02}Z", year_text, static_cast<unsigned>(ymd.month()),
                       static_cast<unsigned>(ymd.day()), rem / 3600, rem % 3600 / 60, rem % 60);
}

// ---- reading --------------------------------------------------------------

namespace {

std::string type_name(const Json& v) {
    switch (v.type()) {
        case Json::value_t::string: return fmt::format("string {}", v.dump(-1, ' ', false, Json::error_handler_t::replace));
        case Json::value_t::boolean: return fmt::format("boolean `{}`", v.get<bool>() ? "true" : "false");
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned: return fmt::format("integer `{}`", v.dump());
        case Json::value_t::number_float: return fmt::format("floating point `{}`", v.dump());
        case Json::value_t::array: return "sequence";
        case Json::value_t::object: return "map";
        default: return "null";
    }
}

/// Field-by-field reader of one JSON object; the first failure sticks.
class Fields {
public:
    /// A record is an object, or an array holding its fields in declaration order (the
    /// readers below ask for the fields in that order; missing trailing ones are absent).
    Fields(const Json& object, std::string_view record) : object_(object), record_(record) {
        if (!object.is_object() && !object.is_array())
            error_ = fmt::format("invalid type: {}, expected struct {}", type_name(object), record);
    }

    /// Whether every field read cleanly (and, in array form, no element was left over).
    bool ok() {
        if (!error_ && object_.is_array() && next_ < object_.size())
            error_ = fmt::format("invalid length {}, expected struct {} with {} elements", object_.size(), record_,
                                 next_);
        return !error_;
    }
    Error error() const { return Error::json(*error_); }

    const Json* find(const char* key) {
        if (error_) return nullptr;
        if (object_.is_array()) {
            const std::size_t index = next_++;
            if (index >= object_.size() || object_[index].is_null()) return nullptr;
            return &object_[index];
        }
        auto it = object_.find(key);
        if (it == object_.end() || it->is_null()) return nullptr;
        return &*it;
    }

    void text(const char* key, std::optional<std::string>& out) {
        if (const Json* v = find(key)) {
            if (v->is_string()) out = v->get<std::string>();
            else wrong(key, *v, "a string");
        }
    }
    void str_or_num(const char* key, std::optional<std::string>& out) {
        if (const Json* v = find(key)) out = string_or_number(*v);
    }
    void i64(const char* key, std::optional<std::int64_t>& out) {
        if (const Json* v = find(key)) {
            if (v->is_number_integer() &&
                (!v->is_number_unsigned() ||
                 v->get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())))
                out = v->get<std::int64_t>();
            else wrong(key, *v, "i64");
        }
    }
    void i32(const char* key, std::optional<std::int32_t>& out) {
        if (const Json* v = find(key)) {
            if (v->is_number_integer()) {
                if (v->is_number_unsigned()) {
                    const auto u = v->get<std::uint64_t>();
                    if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) {
                        out = static_cast<std::int32_t>(u);
                        return;
                    }
                } else {
                    const auto s = v->get<std::int64_t>();
                    if (s >= std::numeric_limits<std::int32_t>::min() && s <= std::numeric_limits<std::int32_t>::max()) {
                        out = static_cast<std::int32_t>(s);
                        return;
                    }
                }
            }
            wrong(key, *v, "i32");
        }
    }
    void f64(const char* key, std::optional<double>& out) {
        if (const Json* v = find(key)) {
            if (v->is_number()) out = v->get<double>();
            else wrong(key, *v, "f64");
        }
    }
    void nan_tolerant(const char* key, std::optional<double>& out) {
        if (const Json* v = find(key)) out = nan_as_none(*v);
    }
    void boolean(const char* key, std::optional<bool>& out) {
        if (const Json* v = find(key)) {
            if (v->is_boolean()) out = v->get<bool>();
            else wrong(key, *v, "a boolean");
        }
    }
    void any(const char* key, std::optional<Json>& out) {
        if (const Json* v = find(key)) out = *v;
    }
    void string_map(const char* key, std::optional<std::map<std::string, std::string>>& out) {
        if (const Json* v = find(key)) {
            if (!v->is_object()) return wrong(key, *v, "a map");
            std::map<std::string, std::string> m;
            for (const auto& [k, item] : v->items()) {
                if (!item.is_string()) return wrong(key, item, "a string");
                m.emplace(k, item.get<std::string>());
            }
            out = std::move(m);
        }
    }
    template <class T, class ReadFn>
    void record(const char* key, std::optional<T>& out, ReadFn read) {
        if (const Json* v = find(key)) {
            auto r = read(*v);
            if (r) out = std::move(*r);
            else fail_with(fmt::format("{} at \"{}\"", r.error().text(), key));
        }
    }
    template <class T, class ReadFn>
    void list(const char* key, std::optional<std::vector<T>>& out, ReadFn read) {
        if (const Json* v = find(key)) {
            if (!v->is_array()) return wrong(key, *v, "a sequence");
            std::vector<T> items;
            items.reserve(v->size());
            for (const auto& item : *v) {
                auto r = read(item);
                if (!r) return fail_with(fmt::format("{} in \"{}\"", r.error().text(), key));
                items.push_back(std::move(*r));
            }
            out = std::move(items);
        }
    }

private:
    void wrong(const char* key, const Json& v, const char* expected) {
        fail_with(fmt::format("invalid type: {}, expected {} at \"{}\" of {}", type_name(v), expected, key, record_));
    }
    void fail_with(std::string text) {
        if (!error_) error_ = std::move(text);
    }

    const Json& object_;
    std::string_view record_;
    std::size_t next_ = 0;  // array form: the index of the next field
    std::optional<std::string> error_;
};

template <class T>
Result<T> finish(Fields& f, T value) {
    if (!f.ok()) return fail(f.error());
    return value;
}

}  // namespace

Result<OrderLeg> read_order_leg(const Json& value) {
    Fields f(value, "OrderLeg");
    OrderLeg leg;
    f.text("instrument", leg.instrument);
    f.text("positionEffect", leg.position_effect);
    f.nan_tolerant("price", leg.price);
    f.nan_tolerant("legRatio", leg.leg_ratio);
    f.nan_tolerant("quantity", leg.quantity);
    f.nan_tolerant("filledQuantity", leg.filled_quantity);
    f.nan_tolerant("remainingQuantity", leg.remaining_quantity);
    f.nan_tolerant("averagePrice", leg.average_price);
    return finish(f, std::move(leg));
}

Result<Order> read_order(const Json& value) {
    Fields f(value, "Order");
    Order o;
    f.text("account", o.account);
    f.str_or_num("orderId", o.order_id);
    f.text("orderCode", o.order_code);
    f.i64("version", o.version);
    f.text("clientOrderId", o.client_order_id);
    f.text("actionCode", o.action_code);
    f.i64("legCount", o.leg_count);
    f.text("type", o.type);
    f.text("instrument", o.instrument);
    f.text("status", o.status);
    f.boolean("finalStatus", o.final_status);
    f.text("side", o.side);
    f.text("tif", o.tif);
    f.list("legs", o.legs, read_order_leg);
    f.text("issueTime", o.issue_time);
    f.text("transactionTime", o.transaction_time);
    f.str_or_num("orderChainId", o.order_chain_id);
    f.nan_tolerant("quantity", o.quantity);
    f.nan_tolerant("limitPrice", o.limit_price);
    f.nan_tolerant("averagePrice", o.average_price);
    f.nan_tolerant("filledQuantity", o.filled_quantity);
    f.nan_tolerant("remainingQuantity", o.remaining_quantity);
    f.text("rejectReason", o.reject_reason);
    f.text("timeInForce", o.time_in_force);
    f.any("instruments", o.instruments);
    f.i64("createdTime", o.created_time);
    f.i64("modifiedTime", o.modified_time);
    f.i64("lastFillTime", o.last_fill_time);
    return finish(f, std::move(o));
}

Result<std::vector<Order>> read_orders(const Json& value) {
    if (!value.is_array()) return fail(Error::json(fmt::format("invalid type: {}, expected a sequence", type_name(value))));
    std::vector<Order> orders;
    orders.reserve(value.size());
    for (const auto& item : value) {
        auto o = read_order(item);
        if (!o) return fail(o.error());
        orders.push_back(std::move(*o));
    }
    return orders;
}

Result<PositionKey> read_position_key(const Json& value) {
    Fields f(value, "PositionKey");
    PositionKey k;
    f.str_or_num("instrumentId", k.instrument_id);
    f.text("positionCode", k.position_code);
    return finish(f, std::move(k));
}

Result<Position> read_position(const Json& value) {
    Fields f(value, "Position");
    Position p;
    f.text("uid", p.uid);
    f.text("accountId", p.account_id);
    f.record("positionKey", p.position_key, read_position_key);
    f.f64("quantity", p.quantity);
    f.f64("cost", p.cost);
    f.f64("costBasis", p.cost_basis);
    f.f64("openCost", p.open_cost);
    f.f64("marginRate", p.margin_rate);
    f.i64("time", p.time);
    f.i64("modifiedTime", p.modified_time);
    f.text("userLogin", p.user_login);
    f.any("takeProfit", p.take_profit);
    f.any("stopLoss", p.stop_loss);
    f.text("symbol", p.symbol);
    return finish(f, std::move(p));
}

Result<Instrument> read_instrument(const Json& value) {
    Fields f(value, "Instrument");
    Instrument i;
    f.str_or_num("id", i.id);
    f.text("symbol", i.symbol);
    f.text("description", i.description);
    f.text("type", i.type);
    f.text("subtype", i.subtype);
    f.text("currency", i.currency);
    f.i32("currencyPrecision", i.currency_precision);
    f.i32("precision", i.precision);
    f.f64("pipsSize", i.pips_size);
    f.f64("quantityIncrement", i.quantity_increment);
    f.i32("quantityPrecision", i.quantity_precision);
    f.f64("priceIncrement", i.price_increment);
    f.f64("lotSize", i.lot_size);
    f.f64("multiplier", i.multiplier);
    f.boolean("open", i.open);
    f.text("tradingHours", i.trading_hours);
    f.string_map("additionalFields", i.additional_fields);
    return finish(f, std::move(i));
}

Result<AccountMetrics> read_account_metrics(const Json& value) {
    Fields f(value, "AccountMetrics");
    AccountMetrics m;
    f.f64("availableFunds", m.available_funds);
    f.f64("openPl", m.open_pl);
    f.f64("equity", m.equity);
    f.f64("initialMargin", m.initial_margin);
    f.f64("maintenanceMargin", m.maintenance_margin);
    f.f64("netLiquidation", m.net_liquidation);
    f.f64("cashWithoutLoan", m.cash_without_loan);
    f.f64("stockBuyingPower", m.stock_buying_power);
    f.f64("settledFunds", m.settled_funds);
    f.f64("dayClosedPl", m.day_closed_pl);
    f.f64("dayNetPl", m.day_net_pl);
    f.f64("dayOpenPl", m.day_open_pl);
    return finish(f, std::move(m));
}

Result<Json> parse_json_strict(std::string_view text) {
    struct DuplicateKey {
        std::string key;
    };
    struct TooDeep {};
    std::vector<std::set<std::string>> keys;
    auto on_event = [&](int depth, Json::parse_event_t ev, Json& parsed) {
        // `depth` counts the levels above the one starting; a peer's nesting is bounded.
        if ((ev == Json::parse_event_t::object_start || ev == Json::parse_event_t::array_start) &&
            static_cast<std::size_t>(depth) >= kPeerJsonDepth) {
            throw TooDeep{};
        }
        if (ev == Json::parse_event_t::object_start) {
            keys.emplace_back();
        } else if (ev == Json::parse_event_t::object_end) {
            if (!keys.empty()) keys.pop_back();
        } else if (ev == Json::parse_event_t::key && !keys.empty()) {
            if (!keys.back().insert(parsed.get<std::string>()).second) throw DuplicateKey{parsed.get<std::string>()};
        }
        return true;
    };
    try {
        return Json::parse(text.begin(), text.end(), on_event);
    } catch (const TooDeep&) {
        return fail(Error::json(fmt::format("JSON nested deeper than {} levels", kPeerJsonDepth)));
    } catch (const DuplicateKey& dup) {
        return fail(Error::json(fmt::format("duplicate field `{}`", dup.key)));
    } catch (const Json::exception& e) {
        return fail(Error::json(peer_text(e.what())));
    }
}

namespace {
template <class T, class ReadFn>
Result<T> parse_with(std::string_view text, ReadFn read) {
    auto value = parse_json_strict(text);
    if (!value) return fail(value.error());
    return read(*value);
}
}  // namespace

Result<Order> parse_order(std::string_view text) { return parse_with<Order>(text, read_order); }
Result<std::vector<Order>> parse_orders(std::string_view text) {
    return parse_with<std::vector<Order>>(text, read_orders);
}
Result<Position> parse_position(std::string_view text) { return parse_with<Position>(text, read_position); }
Result<Instrument> parse_instrument(std::string_view text) { return parse_with<Instrument>(text, read_instrument); }
Result<AccountMetrics> parse_account_metrics(std::string_view text) {
    return parse_with<AccountMetrics>(text, read_account_metrics);
}

// ---- writing --------------------------------------------------------------

namespace {
using OJson = nlohmann::ordered_json;

OJson text_or_null(const std::optional<std::string>& v) { return v ? OJson(*v) : OJson(nullptr); }
template <class T>
OJson value_or_null(const std::optional<T>& v) {
    return v ? OJson(*v) : OJson(nullptr);
}
OJson number_or_null(std::optional<double> v) {
    if (!v || !std::isfinite(*v)) return nullptr;
    return *v;
}
}  // namespace

OJson order_leg_to_json(const OrderLeg& leg) {
    OJson j = OJson::object();
    j["instrument"] = text_or_null(leg.instrument);
    j["positionEffect"] = text_or_null(leg.position_effect);
    j["price"] = number_or_null(leg.price);
    j["legRatio"] = number_or_null(leg.leg_ratio);
    j["quantity"] = number_or_null(leg.quantity);
    j["filledQuantity"] = number_or_null(leg.filled_quantity);
    j["remainingQuantity"] = number_or_null(leg.remaining_quantity);
    j["averagePrice"] = number_or_null(leg.average_price);
    return j;
}

OJson order_to_json(const Order& o) {
    OJson j = OJson::object();
    j["account"] = text_or_null(o.account);
    j["orderId"] = text_or_null(o.order_id);
    j["orderCode"] = text_or_null(o.order_code);
    j["version"] = value_or_null(o.version);
    j["clientOrderId"] = text_or_null(o.client_order_id);
    j["actionCode"] = text_or_null(o.action_code);
    j["legCount"] = value_or_null(o.leg_count);
    j["type"] = text_or_null(o.type);
    j["instrument"] = text_or_null(o.instrument);
    j["status"] = text_or_null(o.status);
    j["finalStatus"] = value_or_null(o.final_status);
    j["side"] = text_or_null(o.side);
    j["tif"] = text_or_null(o.tif);
    if (o.legs) {
        OJson legs = OJson::array();
        for (const auto& leg : *o.legs) legs.push_back(order_leg_to_json(leg));
        j["legs"] = std::move(legs);
    } else {
        j["legs"] = nullptr;
    }
    j["issueTime"] = text_or_null(o.issue_time);
    j["transactionTime"] = text_or_null(o.transaction_time);
    j["orderChainId"] = text_or_null(o.order_chain_id);
    j["quantity"] = number_or_null(o.quantity);
    j["limitPrice"] = number_or_null(o.limit_price);
    j["averagePrice"] = number_or_null(o.average_price);
    j["filledQuantity"] = number_or_null(o.filled_quantity);
    j["remainingQuantity"] = number_or_null(o.remaining_quantity);
    j["rejectReason"] = text_or_null(o.reject_reason);
    j["timeInForce"] = text_or_null(o.time_in_force);
    return j;
}

namespace {
void dump_to(std::string& out, const OJson& v, int indent, int depth) {
    auto newline = [&](int level) {
        if (indent < 0) return;
        out += '\n';
        out.append(static_cast<std::size_t>(indent * level), ' ');
    };
    switch (v.type()) {
        case OJson::value_t::object: {
            if (v.empty()) {
                out += "{}";
                return;
            }
            out += '{';
            bool first = true;
            for (auto it = v.begin(); it != v.end(); ++it) {
                if (!first) out += ',';
                first = false;
                newline(depth + 1);
                out += OJson(it.key()).dump(-1, ' ', false, OJson::error_handler_t::replace);
                out += indent < 0 ? ":" : ": ";
                dump_to(out, it.value(), indent, depth + 1);
            }
            newline(depth);
            out += '}';
            return;
        }
        case OJson::value_t::array: {
            if (v.empty()) {
                out += "[]";
                return;
            }
            out += '[';
            bool first = true;
            for (const auto& item : v) {
                if (!first) out += ',';
                first = false;
                newline(depth + 1);
                dump_to(out, item, indent, depth + 1);
            }
            newline(depth);
            out += ']';
            return;
        }
        case OJson::value_t::number_float: {
            const double d = v.get<double>();
            out += std::isfinite(d) ? format_json_double(d) : "null";
            return;
        }
        default: out += v.dump(-1, ' ', false, OJson::error_handler_t::replace); return;
    }
}
}  // namespace

std::string dump_json(const OJson& value, int indent) {
    std::string out;
    dump_to(out, value, indent, 0);
    return out;
}

}  // namespace corvax
