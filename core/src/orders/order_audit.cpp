/*
 * Builds the JSON records written to the order audit log. Each record starts with the header from
 * audit_line: the current time, event, broker, account and action. An "intent" record wraps the
 * order request from audit_request. An "outcome" record adds what was sent, the answer and the
 * result. may_have_reached and outcome_of_failed_send decide whether a failed send counts as
 * Rejected or Unknown.
 */
#include "corvax/order_audit.hpp"

#include <cctype>

#include "corvax/audit_log.hpp"

namespace corvax {

namespace {

using OJson = nlohmann::ordered_json;

// An absent optional becomes null, and a present value is kept.
OJson number_or_null(std::optional<double> value) {
    return value ? OJson(*value) : OJson(nullptr);
}

}  // namespace

OJson audit_request(const OrderDraft& o) {
    // Enums are written as their wire text. Absent prices become null, so the request always has
    // the same keys.
    return OJson{{"symbol", o.symbol},
                 {"side", to_string(o.side)},
                 {"quantity", o.quantity},
                 {"type", to_string(o.kind)},
                 {"limitPrice", number_or_null(o.limit_price)},
                 {"stopPrice", number_or_null(o.stop_price)},
                 {"timeInForce", to_string(o.tif)},
                 {"closing", o.closing}};
}

OJson audit_line(std::string_view event, std::string_view broker, std::string_view account,
                 std::string_view action) {
    // Because this is an ordered_json, the header keys always come first and in this order, before
    // any keys the callers add.
    OJson line = OJson::object();
    line["time"] = audit_time_now();
    line["event"] = event;
    line["broker"] = broker;
    line["account"] = account;
    line["action"] = action;
    return line;
}

OJson audit_intent(std::string_view broker, std::string_view account, std::string_view action,
                   OJson request) {
    OJson line = audit_line("intent", broker, account, action);
    line["request"] = std::move(request);
    return line;
}

OJson audit_outcome(std::string_view broker, std::string_view account, std::string_view action,
                    const OrderAck* ack, const OrderOutcome& outcome, const std::string& error,
                    const std::optional<OrderLatency>& latency) {
    OJson line = audit_line("outcome", broker, account, action);
    if (ack) {
        // "sent" and "answer" appear only when an ack exists. "error" appears only when it is
        // non-empty.
        line["sent"] = ack->logged_request;
        line["answer"] = ack->answer;
    }
    line["orderId"] = outcome.order_id ? OJson(*outcome.order_id) : OJson(nullptr);
    line["outcome"] = to_string(outcome.fate);
    line["status"] = outcome.status;
    line["filledQuantity"] = number_or_null(outcome.filled_quantity);
    line["reason"] = outcome.reason;
    if (!error.empty()) line["error"] = error;
    if (latency) {
        line["latencyMs"] =
            OJson{{"keyToSent", latency->key_to_sent_ms},
                  {"sentToAnswer",
                   latency->sent_to_answer_ms ? OJson(*latency->sent_to_answer_ms) : OJson(nullptr)}};
    }
    return line;
}

bool may_have_reached(const Error& error) {
    // Only a 4xx answer is the broker refusing the request; a 5xx (the platform failing, or a
    // gateway in front of it timing out) may come after the order was taken.
    const std::string& text = error.text();
    // The error counts as refused only when it is an Http error whose text matches "HTTP 4dd "
    // with two digits and a space. For example, "HTTP 404 Not Found" counts, but "HTTP 4xx", "HTTP
    // 503 ..." and any non-Http kind are treated as possibly reached.
    const bool refused = error.kind() == Error::Kind::Http && text.size() > 8 && text.starts_with("HTTP 4") &&
                         std::isdigit(static_cast<unsigned char>(text[6])) &&
                         std::isdigit(static_cast<unsigned char>(text[7])) && text[8] == ' ';
    return !refused;
}

OrderOutcome outcome_of_failed_send(const Error& error) {
    OrderOutcome outcome;
    // A refused send becomes Rejected. Any other failure becomes Unknown, because the order may
    // exist at the broker.
    outcome.fate = may_have_reached(error) ? OrderFate::Unknown : OrderFate::Rejected;
    outcome.reason = error.display();
    return outcome;
}

}  // namespace corvax
