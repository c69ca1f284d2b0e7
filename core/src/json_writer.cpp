// The one JSON writer: records as JSON objects and documents as text.
#include "corvax/json_writer.hpp"

#include <cmath>
#include <string>

#include "corvax/json_number.hpp"
#include "corvax/json_values.hpp"

namespace corvax {

namespace {
using OJson = nlohmann::ordered_json;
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
        default:
            out += v.dump(-1, ' ', false, OJson::error_handler_t::replace);
            return;
    }
}
}  // namespace

std::string dump_json(const OJson& value, int indent) {
    std::string out;
    dump_to(out, value, indent, 0);
    return out;
}

}  // namespace corvax
