/*
 * Implements the order-history and history-probe commands on a broker session. Each one starts an
 * event stream, discards what is already queued, sends one history request for a millisecond range
 * built from New York times and collects Orders events with wait_for_events. Order history sorts
 * the collected orders by time and prints them as a table, CSV or JSON. The probes print the raw
 * records and counts for inspection, and the private helpers turn each Order's optional fields
 * into column text.
 */
#include <algorithm>
#include <cctype>
#include <optional>
#include <ostream>

#include <fmt/format.h>

#include "commands.hpp"
#include "corvax/backend.hpp"
#include "corvax/peer_text.hpp"
#include "event_wait.hpp"
#include "history_time.hpp"
#include "json_output.hpp"
#include "text.hpp"

namespace corvax::cli {

namespace {

// Milliseconds since the Unix epoch, the unit the history request and the time helpers take.
std::int64_t epoch_ms(std::chrono::system_clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

/// "transactionTime", else "issueTime", else empty: the sort key and the Time column.
const std::string& time_key(const Order& o) {
    // The static empty string lets an order with neither time return a reference that stays valid;
    // as a sort key it comes before every timed order.
    static const std::string kNone;
    if (o.transaction_time) return *o.transaction_time;
    if (o.issue_time) return *o.issue_time;
    return kNone;
}

template <class T>
std::string or_empty(const std::optional<T>& v, const char* format) {
    // The format is a runtime string, so callers pass the spec per column, such as "{:.4f}" for
    // prices; an absent value gives an empty field.
    return v ? fmt::format(fmt::runtime(format), *v) : std::string();
}

/// One CSV text field: control characters escaped; a text a spreadsheet would run as a
/// formula or link (first character `=`, `+`, `-`, `@`, TAB or CR) gets a leading single
/// quote; then quoted as RFC 4180 says (inner quotes doubled) when it holds a comma, a double
/// quote, CR or LF, so a text can neither shift the columns nor run.
std::string csv_field(std::string_view text) {
    constexpr std::string_view kFormulaStarts = "=+-@\t\r";
    // The formula test looks at the raw text before escaping, so a leading TAB or CR still earns
    // the quote.
    const bool formula = !text.empty() && kFormulaStarts.find(text.front()) != std::string_view::npos;
    std::string value = (formula ? "'" : "") + peer_text(text, text.size());
    // Example: a,b becomes "a,b" and say "hi" becomes "say ""hi"""; a text with none of these
    // characters is returned unquoted.
    if (value.find_first_of(",\"\r\n") == std::string::npos) return value;
    std::string quoted = "\"";
    for (char c : value) {
        if (c == '"') quoted += '"';
        quoted += c;
    }
    quoted += '"';
    return quoted;
}

void print_csv(const std::vector<Order>& orders, std::ostream& out) {
    out << "time,symbol,side,type,status,qty,limit_price,fill_price,filled_qty,tif,order_chain_id\n";
    for (const auto& o : orders) {
        // The tif field is preferred, with time_in_force as the fallback.
        const auto& tif = o.tif ? o.tif : o.time_in_force;
        // Numeric columns skip csv_field, so a negative quantity or price stays a plain number
        // without the formula quote.
        out << fmt::format("{},{},{},{},{},{},{},{},{},{},{}\n", csv_field(time_key(o)),
                           csv_field(or_empty(o.instrument, "{}")), csv_field(or_empty(o.side, "{}")),
                           csv_field(or_empty(o.type, "{}")), csv_field(or_empty(o.status, "{}")),
                           or_empty(o.quantity, "{:.1f}"), or_empty(o.limit_price, "{:.4f}"),
                           or_empty(o.average_price, "{:.4f}"), or_empty(o.filled_quantity, "{:.1f}"),
                           csv_field(or_empty(tif, "{}")), csv_field(or_empty(o.order_chain_id, "{}")));
    }
}

void print_table(const std::vector<Order>& orders, std::ostream& out) {
    out << fmt::format("{:<20} {:<8} {:>6} {:>8} {:>8} {:>10} {:>10} {:>8} {:>10}\n", "Time", "Symbol",
                       "Side", "Type", "Qty", "Limit", "Fill", "Filled", "Status");
    out << std::string(96, '-') << "\n";
    auto or_dash = [](const std::optional<double>& v, const char* format) {
        return v ? fmt::format(fmt::runtime(format), *v) : std::string("--");
    };
    auto or_q = [](const std::optional<std::string>& v) { return v ? peer_text(*v) : std::string("?"); };
    for (const auto& o : orders) {
        // The Time column is cut to 19 characters. "--" appears only when the order has neither
        // time, and a missing quantity prints as 0.0.
        const std::string key = peer_text(time_key(o));
        out << fmt::format(
            "{:<20} {:<8} {:>6} {:>8} {:>8.1f} {:>10} {:>10} {:>8} {:>10}\n",
            key.empty() && !o.transaction_time && !o.issue_time ? std::string("--") : first_chars(key, 19),
            or_q(o.instrument), or_q(o.side), or_q(o.type), o.quantity.value_or(0.0),
            or_dash(o.limit_price, "{:.2f}"), or_dash(o.average_price, "{:.2f}"),
            or_dash(o.filled_quantity, "{:.1f}"), or_q(o.status));
    }
}

void print_json(const std::vector<Order>& orders, std::ostream& out) {
    nlohmann::ordered_json array = nlohmann::ordered_json::array();
    for (const auto& o : orders) array.push_back(order_to_json(o));
    out << dump_json(array, 2) << "\n";
}

}  // namespace

int run_order_history(const cmd::OrderHistory& c, BrokerSession& s, Io io, const Waits& waits) {
    // The account switch happens before any time or stream work, and a failed switch ends the
    // command with 1 without requesting anything.
    if (c.account) {
        if (auto r = s.handle->switch_account(*c.account); !r) {
            io.err << fmt::format("Failed to switch to account {}: {}\n", *c.account, r.error().display());
            return 1;
        }
        io.err << fmt::format("Switched to account {}\n", *c.account);
    }
    const auto now = std::chrono::system_clock::now();
    const std::int64_t now_ms = epoch_ms(now);
    // Today is the machine's local date, while the range bounds are that date's midnight and end
    // of day in New York.
    const CivilDate today = local_date(now);

    std::int64_t from = 0;
    if (!c.from) {
        // Without --from the range starts at today's New York midnight, or at now when the zone
        // cannot be found.
        from = new_york_ms(today, 0, 0, 0).value_or(now_ms);
    } else {
        auto d = parse_date(*c.from);
        if (!d) {
            io.err << fmt::format("Invalid date '{}': {} (expected YYYY-MM-DD)\n", *c.from, d.error());
            return 1;
        }
        auto ms = new_york_ms(*d, 0, 0, 0);
        if (!ms) {
            io.err << fmt::format("Failed to convert date '{}' to ET\n", *c.from);
            return 1;
        }
        from = *ms;
    }

    std::int64_t to = now_ms;
    if (c.to) {
        auto d = parse_date(*c.to);
        if (!d) {
            io.err << fmt::format("Invalid date '{}': {}\n", *c.to, d.error());
            return 1;
        }
        // The end of the --to day is 23:59:59 plus 999 ms, so the whole day lies inside the range;
        // if that time cannot be converted, to stays at now.
        if (auto ms = new_york_ms(*d, 23, 59, 59)) to = *ms + 999;
    }

    io.err << fmt::format("Requesting order history: {} to {} (ET)\n", utc_text(from), utc_text(to));
    io.err.flush();

    auto stream = start_stream(s, io);
    if (!stream) return 1;
    // Events queued before the request are discarded, so what the wait collects arrives after it.
    drain(stream->events);

    if (auto r = s.handle->request_order_history(from, to); !r) {
        io.err << fmt::format("Request failed: {}\n", r.error().display());
        return 1;
    }

    // A back end that knows when its answer is whole says so with `HistoryEnd`, which ends
    // the wait early; the others are heard until the deadline.
    std::vector<Order> result;
    const WaitEnd end = wait_for_events(stream->events, waits.order_history, [&](BrokerEvent& e) {
        if (auto* orders = std::get_if<event::Orders>(&e)) {
            // Orders from several events are moved into one list in arrival order.
            std::move(orders->orders.begin(), orders->orders.end(), std::back_inserter(result));
        } else if (auto* whole = std::get_if<event::HistoryEnd>(&e)) {
            for (const auto& note : whole->notes) io.err << note << "\n";
            return Next::Stop;
        }
        return Next::Continue;
    });

    // A stream that closed before the wait ended may have lost the answer: never a success.
    const bool closed = end == WaitEnd::Closed;
    if (result.empty()) {
        io.err << "No orders found for the specified date range.\n";
        // With --json an empty list document is still written, and a closed stream still makes the
        // status 1.
        const int written = io.json ? write_json(io, order_list_json(result)) : 0;
        return closed ? 1 : written;
    }
    // Time keys are compared as strings; stable_sort keeps arrival order among orders with equal
    // keys, including all untimed ones.
    std::stable_sort(result.begin(), result.end(),
                     [](const Order& a, const Order& b) { return time_key(a) < time_key(b); });
    io.err << fmt::format("{} orders found.\n", result.size());
    io.err.flush();

    // --json gives the whole run one document whatever --output says.
    int status = 0;
    if (io.json)
        status = write_json(io, order_list_json(result));
    else if (c.output == "json")
        print_json(result, io.out);
    else if (c.output == "csv")
        print_csv(result, io.out);
    else
        print_table(result, io.out);
    // Output is printed before the closed-stream failure, so a partial answer is still shown.
    if (closed) {
        io.err << "WS disconnected.\n";
        return 1;
    }
    return status;
}

namespace {

/// The probe of a back end that answers a history request whole (TWS): what the broker
/// returned, record by record under its own field names, with the counts.
int probe_whole_answer(BrokerSession& s, Io io, const Waits& waits) {
    auto stream = start_stream(s, io);
    if (!stream) return 1;
    drain(stream->events);

    const auto now = std::chrono::system_clock::now();
    const std::int64_t to = epoch_ms(now);
    const std::int64_t from = new_york_ms(local_date(now), 0, 0, 0).value_or(to);
    io.err << fmt::format("Requesting completed orders and executions since {}\n", new_york_text(from));
    io.err.flush();
    if (auto r = s.handle->request_order_history(from, to); !r) {
        io.err << fmt::format("Request failed: {}\n", r.error().display());
        return 1;
    }

    std::size_t in_range = 0;
    std::optional<event::HistoryEnd> end;
    // Orders events before the HistoryEnd are only counted, and the records printed come from the
    // HistoryEnd's raw sections. The wait's own result is ignored, because only a received
    // HistoryEnd counts.
    wait_for_events(stream->events, waits.probe_history, [&](BrokerEvent& e) {
        if (auto* orders = std::get_if<event::Orders>(&e)) {
            in_range += orders->orders.size();
        } else if (auto* last = std::get_if<event::HistoryEnd>(&e)) {
            end = std::move(*last);
            return Next::Stop;
        }
        return Next::Continue;
    });
    if (!end) {
        io.err << "No complete answer received in time.\n";
        return 1;
    }
    std::string totals;
    for (const auto& section : end->raw) {
        std::string title = section.name;
        // Casting through unsigned char keeps toupper defined for bytes above 127.
        for (char& c : title) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        io.out << fmt::format("=== {} ({}) ===\n", title, section.records.size());
        for (const auto& record : section.records) io.out << dump_json(record, 2) << "\n";
        // The totals join counts and section names; for example, sections a with 2 records and b
        // with 5 give "2 a, 5 b".
        totals += fmt::format("{}{} {}", totals.empty() ? "" : ", ", section.records.size(), section.name);
    }
    for (const auto& note : end->notes) io.err << note << "\n";
    io.out << fmt::format("Total: {}\nOrders today: {}\n", totals, in_range);
    return 0;
}

}  // namespace

int run_probe_history(const cmd::ProbeHistory&, BrokerSession& s, Io io, const Waits& waits) {
    // A back end not found by name, or one whose answer is not whole, takes the streaming probe
    // below.
    const BackendDescriptor* own = backend_named(s.handle->broker_name());
    if (own && own->history_answer == HistoryAnswer::Whole) return probe_whole_answer(s, io, waits);
    auto or_q = [](const std::optional<std::string>& v) { return v ? peer_text(*v) : std::string("?"); };
    // Orders that arrived with the session handshake are listed first, on the error stream.
    io.err << fmt::format("Orders from WS handshake: {}\n", s.state.orders.size());
    for (const auto& o : s.state.orders) {
        io.err << fmt::format("  [handshake] {} {} chain={}\n", or_q(o.instrument), or_q(o.status),
                              or_q(o.order_chain_id));
    }
    auto stream = start_stream(s, io);
    if (!stream) return 1;
    // Only the counts of queued Orders events are reported before those events are discarded.
    drain(stream->events, [&](BrokerEvent& e) {
        if (auto* orders = std::get_if<event::Orders>(&e))
            io.err << fmt::format("[pre-POST ws] got {} orders\n", orders->orders.size());
    });

    const auto now = std::chrono::system_clock::now();
    const std::int64_t to = epoch_ms(now);
    const std::int64_t from = new_york_ms(local_date(now), 0, 0, 0).value_or(to);
    // The back end says what it sent; the front end adds the range in words.
    auto sent = s.handle->request_order_history(from, to);
    if (!sent) {
        io.err << fmt::format("History request failed: {}\n", sent.error().display());
        return 1;
    }
    // The back end's own request and listening texts are framed by the range, from New York time
    // to local time.
    io.err << fmt::format("{} ({} -> {})\n{}\n", sent->request, new_york_text(from), local_text(now),
                          sent->listening);
    io.err.flush();

    std::size_t total = 0;
    // This wait never stops early: each Orders event is printed as it arrives until the deadline
    // passes or the stream closes.
    const WaitEnd end = wait_for_events(stream->events, waits.probe_history, [&](BrokerEvent& e) {
        if (auto* orders = std::get_if<event::Orders>(&e)) {
            io.out << fmt::format("=== ORDERS event: account={} count={} ===\n",
                                  peer_text(orders->account_id), orders->orders.size());
            total += orders->orders.size();
            for (const auto& o : orders->orders) io.out << dump_json(order_to_json(o), 2) << "\n";
            io.out.flush();
        } else if (!std::holds_alternative<event::StreamIdle>(e)) {
            // Events other than Orders and StreamIdle are reported by their variant index.
            io.err << fmt::format("[ws] other event: Discriminant({})\n", e.index());
        }
        return Next::Continue;
    });
    // A closed stream is reported but, unlike order history, does not change the exit status of 0.
    if (end == WaitEnd::Closed) io.err << "[ws] disconnected\n";

    if (total > 0)
        io.out << fmt::format("Total orders received: {}\n", total);
    else
        io.out << "No ORDERS events received within 10s after POST.\n";
    return 0;
}

}  // namespace corvax::cli
