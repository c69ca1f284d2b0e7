// The one JSON writer: records as JSON objects and documents as text.
#include "corvax/json_writer.hpp"

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include <fmt/format.h>

#include "corvax/json_number.hpp"
#include "corvax/json_values.hpp"

namespace corvax {

namespace {
using OJson = nlohmann::ordered_json;
}  // namespace

// ordered_json keeps insertion order, so keys come out in the order they are assigned here. Every
// key is always present, and absent values become null.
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
    // An absent list becomes null, while a present but empty list becomes [].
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
// Writes v into out recursively. indent < 0 gives compact single-line output. Otherwise each
// member goes on its own line, indented by indent × level spaces. All non-float values, including
// keys, go through nlohmann's dump with the replace handler, so invalid UTF-8 is replaced instead
// of throwing.
void dump_to(std::string& out, const OJson& v, int indent, int depth) {
    auto newline = [&](int level) {
        if (indent < 0) return;
        out += '\n';
        out.append(static_cast<std::size_t>(indent * level), ' ');
    };
    switch (v.type()) {
        case OJson::value_t::object: {
            // An empty container stays on one line, because no newline is written for it.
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
                // A temporary JSON string is used so the key gets JSON quoting and escaping.
                out += OJson(it.key()).dump(-1, ' ', false, OJson::error_handler_t::replace);
                out += indent < 0 ? ":" : ": ";
                dump_to(out, it.value(), indent, depth + 1);
            }
            // The closing bracket returns to the parent's level. For example, with indent 2 at
            // depth 0, {"a":1} prints as "{", then "  \"a\": 1", then "}".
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
            // Only number_float comes here, and integers take the default path. Non-finite values
            // are written as null, because format_json_double is only reached with finite input.
            out += std::isfinite(d) ? format_json_double(d) : "null";
            return;
        }
        default:
            out += v.dump(-1, ' ', false, OJson::error_handler_t::replace);
            return;
    }
}
}  // namespace

// Starts at depth 0. An indent of 2 gives two spaces per nesting level, and -1 gives compact text.
std::string dump_json(const OJson& value, int indent) {
    std::string out;
    dump_to(out, value, indent, 0);
    return out;
}

namespace {

/// A time text the record holds, where the empty text means "not known".
OJson time_text_or_null(const std::string& v) {
    // An empty string becomes null, and any other text is kept as is.
    return v.empty() ? OJson(nullptr) : OJson(v);
}

OJson number(double v) {
    // NaN and infinities become null, and every finite value is kept.
    return std::isfinite(v) ? OJson(v) : OJson(nullptr);
}

/// Raw JSON the broker sent for a field we do not interpret.
OJson raw_or_null(const std::optional<Json>& v) {
    return v ? OJson(*v) : OJson(nullptr);
}

OJson account_json(const Account& a) {
    OJson j = OJson::object();
    // The id is written as is rather than through text_or_null.
    j["id"] = a.id;
    j["accountCode"] = text_or_null(a.account_code);
    j["cashType"] = text_or_null(a.cash_type);
    j["tradeAssetTypes"] = text_list_or_null(a.trade_asset_types);
    j["currency"] = text_or_null(a.currency);
    j["paperMoney"] = value_or_null(a.paper_money);
    return j;
}

OJson metrics_json(const AccountMetrics& m) {
    OJson j = OJson::object();
    j["availableFunds"] = number_or_null(m.available_funds);
    j["openPl"] = number_or_null(m.open_pl);
    j["equity"] = number_or_null(m.equity);
    j["initialMargin"] = number_or_null(m.initial_margin);
    j["maintenanceMargin"] = number_or_null(m.maintenance_margin);
    j["netLiquidation"] = number_or_null(m.net_liquidation);
    j["cashWithoutLoan"] = number_or_null(m.cash_without_loan);
    j["stockBuyingPower"] = number_or_null(m.stock_buying_power);
    j["settledFunds"] = number_or_null(m.settled_funds);
    j["dayClosedPl"] = number_or_null(m.day_closed_pl);
    j["dayNetPl"] = number_or_null(m.day_net_pl);
    j["dayOpenPl"] = number_or_null(m.day_open_pl);
    return j;
}

OJson position_json(const Position& p) {
    OJson j = OJson::object();
    j["uid"] = text_or_null(p.uid);
    j["accountId"] = text_or_null(p.account_id);
    j["symbol"] = text_or_null(p.symbol);
    // The key is either a nested object of two possibly-null fields or null.
    if (p.position_key) {
        j["positionKey"] = OJson{{"instrumentId", text_or_null(p.position_key->instrument_id)},
                                 {"positionCode", text_or_null(p.position_key->position_code)}};
    } else {
        j["positionKey"] = nullptr;
    }
    j["quantity"] = number_or_null(p.quantity);
    j["cost"] = number_or_null(p.cost);
    j["costBasis"] = number_or_null(p.cost_basis);
    j["openCost"] = number_or_null(p.open_cost);
    j["marginRate"] = number_or_null(p.margin_rate);
    // Both times go through iso_time_json, so they come out as text with milliseconds, or null.
    j["time"] = iso_time_json(p.time);
    j["modifiedTime"] = iso_time_json(p.modified_time);
    j["userLogin"] = text_or_null(p.user_login);
    j["takeProfit"] = raw_or_null(p.take_profit);
    j["stopLoss"] = raw_or_null(p.stop_loss);
    return j;
}

}  // namespace

OJson suggest_json(const SymbolSuggest& s) {
    OJson j = OJson::object();
    j["id"] = text_or_null(s.id);
    j["name"] = text_or_null(s.name);
    j["description"] = text_or_null(s.description);
    j["type"] = text_or_null(s.type);
    j["exchange"] = text_or_null(s.exchange);
    j["tickSize"] = number_or_null(s.tick_size);
    return j;
}

OJson instrument_json(const Instrument& i) {
    OJson j = OJson::object();
    j["id"] = text_or_null(i.id);
    j["symbol"] = text_or_null(i.symbol);
    j["description"] = text_or_null(i.description);
    j["type"] = text_or_null(i.type);
    j["subtype"] = text_or_null(i.subtype);
    j["currency"] = text_or_null(i.currency);
    j["currencyPrecision"] = value_or_null(i.currency_precision);
    j["precision"] = value_or_null(i.precision);
    j["pipsSize"] = number_or_null(i.pips_size);
    j["quantityIncrement"] = number_or_null(i.quantity_increment);
    j["quantityPrecision"] = value_or_null(i.quantity_precision);
    j["priceIncrement"] = number_or_null(i.price_increment);
    j["lotSize"] = number_or_null(i.lot_size);
    j["multiplier"] = number_or_null(i.multiplier);
    j["open"] = value_or_null(i.open);
    j["tradingHours"] = text_or_null(i.trading_hours);
    if (i.additional_fields) {
        OJson fields = OJson::object();
        // operator[] assigns, so if a key comes twice the later value wins.
        for (const auto& [key, value] : *i.additional_fields) fields[key] = value;
        j["additionalFields"] = std::move(fields);
    } else {
        j["additionalFields"] = nullptr;
    }
    return j;
}

OJson iso_time_json(std::optional<std::int64_t> epoch_ms) {
    if (!epoch_ms) return nullptr;
    // Whole seconds rounded down, so a time before 1970 keeps a positive fraction.
    std::int64_t seconds = *epoch_ms / 1000;
    std::int64_t millis = *epoch_ms % 1000;
    if (millis < 0) {
        millis += 1000;
        --seconds;
    }
    // Keeps seconds × 1000 within the int64_t range before the multiplication.
    if (seconds <= std::numeric_limits<std::int64_t>::min() / 1000) return nullptr;
    // The text is made for whole seconds, and the millisecond part is added afterwards.
    std::string text = epoch_ms_to_iso(seconds * 1000);
    if (text.empty()) return nullptr;
    // Inserts the milliseconds before the text's last character. For example, 1500 ms adds ".500".
    text.insert(text.size() - 1, fmt::format(".{:03}", millis));
    return text;
}

OJson status_json(const AppState& state) {
    OJson doc = OJson::object();
    doc["account"] = state.current_account ? account_json(*state.current_account) : OJson(nullptr);
    doc["metrics"] = state.metrics ? metrics_json(*state.metrics) : OJson(nullptr);
    // The counts are container sizes, so they are 0 when the lists are empty.
    doc["positionCount"] = state.positions.size();
    doc["orderCount"] = state.orders.size();
    return doc;
}

OJson positions_json(const AppState& state) {
    OJson list = OJson::array();
    for (const auto& p : state.positions) list.push_back(position_json(p));
    return OJson{{"positions", std::move(list)}};
}

OJson orders_json(const AppState& state) {
    return order_list_json(state.orders);
}

OJson order_list_json(const std::vector<Order>& orders) {
    OJson list = OJson::array();
    for (const auto& o : orders) list.push_back(order_to_json(o));
    return OJson{{"orders", std::move(list)}};
}

OJson accounts_json(const AppState& state) {
    // With no current account, every account's "current" is false and currentAccountId is null.
    const auto current = state.current_account_id();
    OJson list = OJson::array();
    for (const auto& a : state.accounts) {
        OJson j = account_json(a);
        j["current"] = current && *current == a.id;
        list.push_back(std::move(j));
    }
    OJson doc = OJson::object();
    doc["accounts"] = std::move(list);
    doc["currentAccountId"] = text_or_null(current);
    return doc;
}

OJson locate_destinations_json(const AppState& state) {
    OJson list = OJson::array();
    for (const auto& d : state.short_locate_destinations) list.push_back(d);
    return OJson{{"destinations", std::move(list)}};
}

OJson locate_list_json(const AppState& state) {
    OJson list = OJson::array();
    for (const auto& r : state.short_locates) list.push_back(locate_json(r));
    return OJson{{"locates", std::move(list)}};
}

OJson locate_json(const ShortLocateRequest& r) {
    OJson j = OJson::object();
    j["id"] = r.id;
    j["symbol"] = r.symbol;
    // An empty destination becomes null, not "".
    j["destination"] = r.destination.empty() ? OJson(nullptr) : OJson(r.destination);
    j["createdAt"] = time_text_or_null(r.created_at);
    j["quantity"] = r.quantity;
    j["status"] = std::string(to_string(r.status));
    if (r.quote) {
        OJson q = OJson::object();
        q["availableQuantity"] = r.quote->available_quantity;
        // The rate and cost go through number(), so non-finite values become null.
        q["ratePerShare"] = number(r.quote->rate_per_share);
        q["totalCost"] = number(r.quote->total_cost);
        q["expiresAt"] = time_text_or_null(r.quote->expires_at);
        j["quote"] = std::move(q);
    } else {
        j["quote"] = nullptr;
    }
    return j;
}

}  // namespace corvax
