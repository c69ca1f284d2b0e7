/*
 * Runs the locate subcommands against a broker session. It lists destinations and stored locate
 * requests from the session state, submits a request and waits for its quote on the event stream,
 * and accepts or declines a locate by id. run_locate dispatches on the command variant, and each
 * handler prints text or one JSON document depending on io.json and returns the exit status.
 * Submitting a request needs the event stream started and drained before the send, so the wait
 * only matches updates that follow it.
 */
#include <ostream>

#include <fmt/format.h>

#include "commands.hpp"
#include "corvax/peer_text.hpp"
#include "event_wait.hpp"
#include "json_output.hpp"
#include "text.hpp"

namespace corvax::cli {

namespace {

int destinations(BrokerSession& s, Io io) {
    // JSON mode returns before the empty check, so an empty list still yields a document rather
    // than the text note.
    if (io.json) return write_json(io, locate_destinations_json(s.state));
    if (s.state.short_locate_destinations.empty()) {
        io.out << "No short locate destinations available.\n";
        return 0;
    }
    io.out << "=== Short Locate Destinations ===\n";
    for (const auto& d : s.state.short_locate_destinations) io.out << fmt::format("  {}\n", peer_text(d));
    return 0;
}

int list(BrokerSession& s, Io io) {
    if (io.json) return write_json(io, locate_list_json(s.state));
    if (s.state.short_locates.empty()) {
        io.out << "No short locate requests.\n";
        return 0;
    }
    // One format string serves the header and every row, which keeps the columns aligned; ids are
    // cut to 12 characters to fit the first column.
    constexpr auto kRow = "{:<12} {:<8} {:>8} {:>10} {:>12} {:>12} {:>10}\n";
    io.out << fmt::format(kRow, "ID", "Symbol", "ReqQty", "Status", "AvailQty", "Rate/Share", "TotalCost");
    io.out << std::string(76, '-') << "\n";
    for (const auto& r : s.state.short_locates) {
        // A request without a quote shows -- in the three quote columns.
        std::string avail = "--", rate = "--", total = "--";
        if (r.quote) {
            avail = std::to_string(r.quote->available_quantity);
            rate = fmt::format("{:.4f}", r.quote->rate_per_share);
            total = fmt::format("{:.2f}", r.quote->total_cost);
        }
        io.out << fmt::format(kRow, peer_text(first_chars(r.id, 12)), peer_text(r.symbol), r.quantity,
                              to_string(r.status), avail, rate, total);
    }
    return 0;
}

int request(const cmd::LocateRequest& c, BrokerSession& s, Io io, const Waits& waits) {
    // This is checked before any network step, so a zero or negative quantity never reaches the
    // broker.
    if (c.quantity <= 0) {
        io.err << "Quantity must be a positive number.\n";
        return 1;
    }
    std::string destination;
    if (c.destination) {
        destination = *c.destination;
    } else if (!s.state.short_locate_destinations.empty()) {
        destination = s.state.short_locate_destinations.front();
        io.err << fmt::format("Using destination: {}\n", peer_text(destination));
    } else {
        io.err << "No short locate destinations available. Cannot submit request.\n";
        return 1;
    }
    const std::string symbol = to_upper(c.symbol);
    io.err << fmt::format("Requesting short locate: {} x {} shares via {}...\n", symbol, c.quantity,
                          peer_text(destination));

    // The stream is started and drained before the request goes out, so an older update for the
    // same symbol is not taken as this request's answer.
    auto stream = start_stream(s, io);
    if (!stream) return 1;
    drain(stream->events);

    if (auto sent = s.handle->request_short_locate(symbol, c.quantity, destination); !sent) {
        io.err << fmt::format("Request failed: {}\n", sent.error().display());
        return 1;
    }
    io.err << "Waiting for quote (up to 30s)...\n";
    // Flushed so the note is visible while the wait below blocks.
    io.err.flush();

    std::optional<ShortLocateRequest> result;
    // The first ShortLocateUpdate whose symbol matches, ignoring ASCII case, ends the wait; other
    // event kinds and other symbols are skipped.
    const WaitEnd end = wait_for_events(stream->events, waits.locate_quote, [&](BrokerEvent& e) {
        auto* update = std::get_if<event::ShortLocateUpdate>(&e);
        if (!update || !equals_ignore_ascii_case(update->request.symbol, symbol)) return Next::Continue;
        result = std::move(update->request);
        return Next::Stop;
    });
    // On a closed stream the JSON document is still written but its status is ignored, since the
    // exit is 1 either way.
    if (end == WaitEnd::Closed) {
        io.err << "WS disconnected.\n";
        if (io.json) (void)write_json(io, OJson{{"disconnected", true}});
        return 1;
    }
    // A timeout is not treated as a failure: the exit is 0 in text mode, or the status of writing
    // the timedOut document in JSON mode.
    if (end == WaitEnd::TimedOut) {
        io.err << "Timed out waiting for locate quote.\n";
        return io.json ? write_json(io, OJson{{"timedOut", true}}) : 0;
    }
    // The callback returns Stop only right after assigning result, so result holds a value once
    // the wait ended neither closed nor timed out.
    const ShortLocateRequest& r = *result;
    if (io.json) return write_json(io, OJson{{"locate", locate_json(r)}});
    io.out << "=== Short Locate Result ===\n";
    io.out << fmt::format("ID:          {}\n", peer_text(r.id));
    io.out << fmt::format("Symbol:      {}\n", peer_text(r.symbol));
    io.out << fmt::format("Requested:   {} shares\n", r.quantity);
    io.out << fmt::format("Status:      {}\n", to_string(r.status));
    // The expiry and the accept and decline hints are printed only when a quote came with the
    // update.
    if (r.quote) {
        io.out << fmt::format("Available:   {} shares\n", r.quote->available_quantity);
        io.out << fmt::format("Rate/Share:  ${:.4f}\n", r.quote->rate_per_share);
        io.out << fmt::format("Total Cost:  ${:.2f}\n", r.quote->total_cost);
        io.out << fmt::format("Expires:     {}\n", peer_text(r.quote->expires_at));
        io.out << "\n";
        io.out << fmt::format("To accept:  corvax-cli locate accept {}\n", peer_text(r.id));
        io.out << fmt::format("To decline: corvax-cli locate decline {}\n", peer_text(r.id));
    }
    return 0;
}

int accept(const cmd::LocateAccept& c, BrokerSession& s, Io io) {
    // The id is passed on as typed without a local check; a rejection is reported with the
    // broker's error and exit 1.
    if (auto r = s.handle->accept_short_locate(c.locate_id); !r) {
        io.err << fmt::format("Failed to accept locate {}: {}\n", c.locate_id, r.error().display());
        return 1;
    }
    if (io.json) return write_json(io, OJson{{"accepted", {{"id", c.locate_id}}}});
    io.out << fmt::format("Locate {} accepted.\n", c.locate_id);
    return 0;
}

int decline(const cmd::LocateDecline& c, BrokerSession& s, Io io) {
    if (auto r = s.handle->decline_short_locate(c.locate_id); !r) {
        io.err << fmt::format("Failed to decline locate {}: {}\n", c.locate_id, r.error().display());
        return 1;
    }
    if (io.json) return write_json(io, OJson{{"declined", {{"id", c.locate_id}}}});
    io.out << fmt::format("Locate {} declined.\n", c.locate_id);
    return 0;
}

}  // namespace

// The four named alternatives get their own branches, and any other alternative goes to decline.
int run_locate(const cmd::Locate& command, BrokerSession& session, Io io, const Waits& waits) {
    return std::visit(
        [&](const auto& c) -> int {
            using T = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<T, cmd::LocateDestinations>)
                return destinations(session, io);
            else if constexpr (std::is_same_v<T, cmd::LocateList>)
                return list(session, io);
            else if constexpr (std::is_same_v<T, cmd::LocateRequest>)
                return request(c, session, io, waits);
            else if constexpr (std::is_same_v<T, cmd::LocateAccept>)
                return accept(c, session, io);
            else
                return decline(c, session, io);
        },
        command);
}

}  // namespace corvax::cli
