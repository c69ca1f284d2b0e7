#pragma once
// The steps the trading commands share: the quote for the risk gate, the ticket, the
// confirmation, the audit log lines, the follow-up and the result line.

#include <optional>
#include <string>
#include <string_view>

#include "app.hpp"
#include "corvax/audit_log.hpp"
#include "corvax/order_audit.hpp"
#include "corvax/order_follower.hpp"
#include "json_output.hpp"

namespace corvax::cli {

/// Exit status of a request that was sent but whose fate is unknown.
inline constexpr int kFateUnknown = 3;

/// The ticket shown before anything is sent: text lines for standard error and the same as JSON.
struct Ticket {
    std::string text;
    OJson json = OJson::object();

    /// Adds one "Name:  value" line and its JSON member.
    void add(std::string_view label, std::string_view key, const std::string& shown, OJson value);
};

/// The session's account with LIVE or paper: "U123 (LIVE)", "DU1 (paper)", "D1 (paper or LIVE unknown)".
std::string account_line(const AppState& state);
/// "LIVE", "paper" or "unknown".
std::string_view account_kind(const AppState& state);

/// Subscribes to `symbol`'s quotes and waits up to `wait` for one with both a bid and an ask;
/// when the wait ends first, the latest one-sided quote, or nothing when the subscription
/// failed or no quote came (a note on `io.err` says which).
std::optional<PriceQuote> wait_for_quote(BrokerSession& session, EventStream& stream,
                                         const std::string& symbol, std::chrono::steady_clock::duration wait,
                                         Io io);

/// Adds the quote and the notional lines to the ticket.
void add_quote(Ticket& ticket, const OrderDraft& order, const std::optional<PriceQuote>& quote);

/// Adds the preview (or why there is none) to the ticket; returns its JSON.
OJson add_preview(Ticket& ticket, const Result<OrderPreview>& preview);

/// Asks for consent unless `yes`: true to send. Off a terminal without `yes` it writes
/// "refusing to send an order without confirmation: pass --yes"; any answer but y/yes writes "not sent".
bool confirmed(bool yes, const Trading& trading, Io io, std::string_view prompt);

/// The audit log, open, with the intent line of `action` written; nothing (after a line on
/// `io.err`: "{what} not sent: {reason}") when the log cannot be opened or written.
std::optional<AuditLog> write_intent(const Trading& trading, BrokerSession& session, Io io,
                                     std::string_view action, std::string_view what, OJson request);

/// The fate of a sent request: the back end's own when it followed it, otherwise read from
/// the stream for `waits.order_follow` (working counts once seen, even if the goal is more).
OrderOutcome follow(const OrderAck& ack, FollowGoal goal, EventStream& stream, const Waits& waits);

/// Writes the outcome line to the audit log (a failure is a warning: the request is already sent).
void write_outcome(AuditLog& log, BrokerSession& session, Io io, std::string_view action, const OrderAck* ack,
                   const OrderOutcome& outcome, const std::string& error);

/// Prints the result line (or the --json document with `document`'s members plus the outcome)
/// and returns the exit status: 0 for `success`, 3 for unknown, 1 otherwise.
int finish_request(Io io, OJson document, const OrderOutcome& outcome, bool success);

}  // namespace corvax::cli
