#pragma once
/// The lines of the order audit log, built the same way by every front end that trades:
/// an intent line before a request is sent and an outcome line once its fate is known.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "corvax/error.hpp"
#include "corvax/order_entry.hpp"

namespace corvax {

/// The order as the intent line records it: symbol, side, quantity, type, prices, time in
/// force and whether it closes a position.
nlohmann::ordered_json audit_request(const OrderDraft& order);

/// The first members every line carries: time, event ("intent" or "outcome"), broker,
/// account and action ("order", "cancel", "close").
nlohmann::ordered_json audit_line(std::string_view event, std::string_view broker, std::string_view account,
                                  std::string_view action);

/// The intent line of `action` with `request` (what is about to be sent).
nlohmann::ordered_json audit_intent(std::string_view broker, std::string_view account,
                                    std::string_view action, nlohmann::ordered_json request);

/// Milliseconds from the key press to the request sent and from the request to the broker's
/// first answer (absent when none came); written by a front end that measures them.
struct OrderLatency {
    std::int64_t key_to_sent_ms = 0;
    std::optional<std::int64_t> sent_to_answer_ms;
};

/// The outcome line: the request as sent and the answer (when `ack`), the order id, the
/// fate, the broker's status, the filled quantity, the reason, the send's `error` when not
/// empty, and the latency when measured.
nlohmann::ordered_json audit_outcome(std::string_view broker, std::string_view account,
                                     std::string_view action, const OrderAck* ack,
                                     const OrderOutcome& outcome, const std::string& error,
                                     const std::optional<OrderLatency>& latency = std::nullopt);

/// Whether a failed send still may have reached the broker (anything but the broker's own
/// refusal with a 4xx HTTP status).
bool may_have_reached(const Error& error);

/// The "rejected" (refused with a 4xx) or "unknown" outcome of a send that failed with `error`.
OrderOutcome outcome_of_failed_send(const Error& error);

}  // namespace corvax
