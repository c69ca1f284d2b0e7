/*
 * Holds the steps the order, cancel and close commands take, in the order they call them:
 * wait_for_quote reads a quote from the event stream, a Ticket gathers text lines and matching
 * JSON members (add_quote, add_preview), confirmed asks on standard error, write_intent opens the
 * audit log and records the request before sending, follow reads the request's fate from the
 * stream, write_outcome logs it, and finish_request prints it and picks the exit status.
 */
#include "trade_steps.hpp"

#include <cctype>
#include <ostream>

#include <fmt/format.h>

#include "corvax/peer_text.hpp"
#include "event_wait.hpp"
#include "text.hpp"

namespace corvax::cli {

namespace {

// A missing value becomes JSON null rather than an absent member.
OJson number_or_null(std::optional<double> value) {
    return value ? OJson(*value) : OJson(nullptr);
}

// Prints fmt's shortest form of the number, such as 187.5, and "--" when the value is missing.
std::string shown(std::optional<double> value) {
    return value ? fmt::format("{}", *value) : std::string("--");
}

// Strips surrounding whitespace and lower-cases, so " Yes\n" becomes "yes" for the confirmation
// check.
std::string trimmed_lower(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
    std::string out;
    for (char c : text) out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

}  // namespace

void Ticket::add(std::string_view label, std::string_view key, const std::string& value, OJson member) {
    // The label plus colon is left-aligned in 11 columns so values line up ("Quote:" gets five
    // spaces); assigning the key replaces any earlier member of the same name.
    text += fmt::format("{:<11}{}\n", fmt::format("{}:", label), value);
    json[std::string(key)] = std::move(member);
}

std::string_view account_kind(const AppState& state) {
    // Missing when there is no current account or its paper flag is absent.
    if (!state.current_account || !state.current_account->paper_money) return "unknown";
    return *state.current_account->paper_money ? "paper" : "LIVE";
}

std::string account_line(const AppState& state) {
    // Shows "?" when the session has no current account id.
    const std::string id = peer_text(state.current_account_id().value_or("?"));
    const std::string_view kind = account_kind(state);
    return kind == "unknown" ? fmt::format("{} (paper or LIVE unknown)", id)
                             : fmt::format("{} ({})", id, kind);
}

std::optional<PriceQuote> wait_for_quote(BrokerSession& session, EventStream& stream,
                                         const std::string& symbol, std::chrono::steady_clock::duration wait,
                                         Io io) {
    // A failed subscription ends the wait at once with nothing.
    if (auto subscribed = session.handle->subscribe_quotes({symbol}); !subscribed) {
        io.err << fmt::format("No quote for {}: {}\n", symbol, subscribed.error().display());
        return std::nullopt;
    }
    // Some brokers send a quote one field at a time (bid, then ask, ...): the latest update
    // counts, and the wait ends early only once both sides are there.
    std::optional<PriceQuote> quote;
    wait_for_events(stream.events, wait, [&](BrokerEvent& e) {
        auto* update = std::get_if<event::PriceUpdate>(&e);
        if (!update || !equals_ignore_ascii_case(update->quote.symbol, symbol)) return Next::Continue;
        // Each update replaces the whole quote rather than merging into it, so the result is the
        // latest one seen.
        quote = std::move(update->quote);
        // The wait stops early only when both bid and ask are present; otherwise it runs to `wait`
        // and keeps the last one-sided quote.
        return quote->bid && quote->ask ? Next::Stop : Next::Continue;
    });
    return quote;
}

void add_quote(Ticket& ticket, const OrderDraft& order, const std::optional<PriceQuote>& quote) {
    if (quote) {
        ticket.add("Quote", "quote",
                   fmt::format("bid {} / ask {} / last {}", shown(quote->bid), shown(quote->ask),
                               shown(quote->last)),
                   OJson{{"bid", number_or_null(quote->bid)},
                         {"ask", number_or_null(quote->ask)},
                         {"last", number_or_null(quote->last)}});
    } else {
        ticket.add("Quote", "quote", "none", nullptr);
    }
    // Notional is the valuation price times the quantity, e.g. 187.5 × 10 gives "1875.00"; with no
    // price the line shows "--" and JSON null.
    const auto price = valuation_price(order, quote);
    const std::optional<double> notional = price ? std::optional(*price * order.quantity) : std::nullopt;
    ticket.add("Notional", "notional", notional ? fmt::format("{:.2f}", *notional) : "--",
               number_or_null(notional));
}

OJson add_preview(Ticket& ticket, const Result<OrderPreview>& preview) {
    if (!preview) {
        const std::string reason = preview.error().display();
        ticket.add("Preview", "preview", fmt::format("failed: {}", reason), OJson{{"error", reason}});
        // A failed preview returns its JSON object {"error": reason}.
        return ticket.json["preview"];
    }
    OJson figures = OJson::object();
    std::string line;
    // Figures join as "name=value" pairs separated by ", ", e.g. "a=1, b=2"; with none the line
    // reads "(nothing)".
    for (const auto& [name, value] : preview->figures) {
        figures[name] = value;
        line += fmt::format("{}{}={}", line.empty() ? "" : ", ", name, value);
    }
    ticket.add("Preview", "preview", line.empty() ? "(nothing)" : line,
               OJson{{"figures", figures}, {"warnings", preview->warnings}});
    // Warnings become extra text lines after the preview line, while the JSON keeps them inside
    // the preview object.
    for (const auto& warning : preview->warnings)
        ticket.text += fmt::format("{:<11}{}\n", "Warning:", warning);
    return ticket.json["preview"];
}

bool confirmed(bool yes, const Trading& trading, Io io, std::string_view prompt) {
    // `yes` skips the prompt and any reading of an answer.
    if (yes) return true;
    // Without a terminal or a way to read an answer, the order is refused rather than sent
    // unasked.
    if (!trading.terminal || !trading.read_answer) {
        io.err << "refusing to send an order without confirmation: pass --yes\n";
        return false;
    }
    io.err << prompt << ' ';
    // The prompt has no newline, so a stream that holds text until a line ends would keep it
    // hidden without this flush.
    io.err.flush();
    const auto answer = trading.read_answer();
    // No answer at all, such as end of input, is treated like an empty answer, so nothing is sent.
    const std::string word = answer ? trimmed_lower(*answer) : std::string();
    if (word == "y" || word == "yes") return true;
    io.err << "not sent\n";
    return false;
}

std::optional<AuditLog> write_intent(const Trading& trading, BrokerSession& session, Io io,
                                     std::string_view action, std::string_view what, OJson request) {
    // An audit log path given in the settings wins; otherwise the default path is used, and
    // failing to find one refuses the request.
    auto path =
        trading.audit_log ? Result<std::filesystem::path>(*trading.audit_log) : default_audit_log_path();
    if (!path) {
        io.err << fmt::format("{} not sent: {}\n", what, path.error().display());
        return std::nullopt;
    }
    auto log = AuditLog::open(*path);
    if (!log) {
        io.err << fmt::format("{} not sent: {}\n", what, log.error().display());
        return std::nullopt;
    }
    // The account id is empty in the log line when the session has none.
    const OJson line =
        audit_intent(session.handle->broker_name(), session.state.current_account_id().value_or(""), action,
                     std::move(request));
    if (auto written = log->append(line); !written) {
        io.err << fmt::format("{} not sent: {}\n", what, written.error().display());
        return std::nullopt;
    }
    // The log stays open and is returned so the outcome line can be appended after sending.
    return std::move(*log);
}

OrderOutcome follow(const OrderAck& ack, FollowGoal goal, EventStream& stream, const Waits& waits) {
    // A fate the back end already settled is used as it is, without reading the stream.
    if (ack.settled) return *ack.settled;
    OrderFollower follower(goal, ack);
    // Feeds each stream event to the follower until it reports done or waits.order_follow runs
    // out.
    wait_for_events(stream.events, waits.order_follow,
                    [&](BrokerEvent& e) { return follower.see(e) ? Next::Stop : Next::Continue; });
    OrderOutcome outcome = follower.outcome();
    // Working is an answer for a new order even when a fill was hoped for; for a cancel it is not.
    if (!follower.settled() && goal == FollowGoal::Cancelled) outcome.fate = OrderFate::Unknown;
    return outcome;
}

void write_outcome(AuditLog& log, BrokerSession& session, Io io, std::string_view action, const OrderAck* ack,
                   const OrderOutcome& outcome, const std::string& error) {
    const OJson line =
        audit_outcome(session.handle->broker_name(), session.state.current_account_id().value_or(""), action,
                      ack, outcome, error);
    // Only a warning: the request has already gone, so the exit status does not change.
    if (auto written = log.append(line); !written)
        io.err << fmt::format("warning: the outcome is not in the audit log: {}\n",
                              written.error().display());
}

int finish_request(Io io, OJson document, const OrderOutcome& outcome, bool success) {
    // Status is 0 on success, kFateUnknown (3) when the fate is unknown, otherwise 1; e.g. a
    // cancel still working after the wait comes back Unknown from follow, so it exits 3.
    const int status = success ? 0 : outcome.fate == OrderFate::Unknown ? kFateUnknown : 1;
    const std::string id = outcome.order_id ? peer_text(*outcome.order_id) : std::string("?");
    if (io.json) {
        document["sent"] = true;
        document["outcome"] = OJson{{"result", to_string(outcome.fate)},
                                    {"status", outcome.status},
                                    {"filledQuantity", number_or_null(outcome.filled_quantity)},
                                    {"reason", outcome.reason}};
        document["orderId"] = outcome.order_id ? OJson(*outcome.order_id) : OJson(nullptr);
        // A failed JSON write's status wins over the request's status.
        const int written = write_json(io, document);
        return written != 0 ? written : status;
    }
    switch (outcome.fate) {
        case OrderFate::Working:
        case OrderFate::Cancelled:
            io.out << fmt::format("{}: order {} ({})\n", to_string(outcome.fate), id,
                                  peer_text(outcome.status));
            break;
        case OrderFate::Filled:
            io.out << fmt::format("filled: order {} ({}, filled {})\n", id, peer_text(outcome.status),
                                  shown(outcome.filled_quantity));
            break;
        case OrderFate::Rejected:
            io.out << fmt::format("rejected: order {}: {}\n", id, peer_text(outcome.reason));
            break;
        case OrderFate::Unknown:
            io.out << "sent; no answer within 10s: check `corvax-cli orders` before sending it again\n";
            // The back end's reason, when there is one, goes to standard error rather than the
            // result line.
            if (!outcome.reason.empty()) io.err << fmt::format("({})\n", peer_text(outcome.reason));
            break;
    }
    return status;
}

}  // namespace corvax::cli
