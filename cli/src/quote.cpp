// `quote`: one snapshot line per symbol, in the order given.
#include <algorithm>
#include <ostream>
#include <set>

#include <fmt/format.h>

#include "commands.hpp"
#include "corvax/peer_text.hpp"
#include "event_wait.hpp"
#include "market_lines.hpp"
#include "text.hpp"

namespace corvax::cli {

namespace {

/// How long the quote keeps listening once every symbol has an answer, so the rest of
/// the first burst (sizes, volume, time) is merged in.
constexpr auto kSettle = std::chrono::milliseconds(300);

}  // namespace

// Returns 0 when at least one symbol got a quote and 1 when none did or the stream or subscription
// failed; with --json a failed write's status wins.
int run_quote(const cmd::Quote& command, BrokerSession& session, Io io, const Waits& waits) {
    std::vector<std::string> symbols;
    // Upper-cases each symbol and keeps only its first occurrence, so "aapl MSFT AAPL" asks for
    // AAPL and MSFT once each and prints them in that order.
    for (const auto& s : command.symbols) {
        std::string upper = to_upper(s);
        if (std::find(symbols.begin(), symbols.end(), upper) == symbols.end())
            symbols.push_back(std::move(upper));
    }
    auto stream = start_stream(session, io);
    if (!stream) return 1;
    drain(stream->events);
    if (auto sent = session.handle->subscribe_quotes(symbols); !sent) {
        io.err << fmt::format("Quote request failed: {}\n", sent.error().display());
        return 1;
    }

    QuoteBoard board;
    std::map<std::string, std::string> notes;
    // Quotes and notes for symbols that were not asked for are ignored.
    const auto wanted = [&](const std::string& symbol) {
        return std::find(symbols.begin(), symbols.end(), symbol) != symbols.end();
    };
    // A symbol counts as answered once it has a merged quote or a market-data note.
    const auto answered = [&] {
        return std::all_of(symbols.begin(), symbols.end(),
                           [&](const std::string& s) { return board.find(s) || notes.contains(s); });
    };
    // The wait lasts up to waits.first_quote; once every symbol is answered the deadline is pulled
    // in to at most kSettle later, e.g. with 5 s and all answered at 1 s it becomes 1.3 s, while
    // at 4.9 s it stays 5 s.
    auto deadline = std::chrono::steady_clock::now() + waits.first_quote;
    bool settling = false;
    for (;;) {
        const auto now = std::chrono::steady_clock::now();
        if (!settling && answered()) {
            settling = true;
            deadline = std::min(deadline, now + kSettle);
        }
        const auto left = time_left(deadline, now);
        if (left == std::chrono::steady_clock::duration::zero()) break;
        auto event = stream->events.recv_timeout(left);
        // A timed-out receive loops back to the deadline check; only a closed stream ends the wait
        // early.
        if (!event) {
            if (event.error() == RecvError::Closed) break;
            continue;
        }
        if (auto* update = std::get_if<event::PriceUpdate>(&*event)) {
            if (wanted(update->quote.symbol)) board.merge(update->quote);
        } else if (auto* note = std::get_if<event::MarketDataNote>(&*event)) {
            // try_emplace keeps the first note per symbol and drops later ones.
            if (wanted(note->symbol)) notes.try_emplace(note->symbol, note->text);
        }
    }
    session.handle->disconnect();

    // Every symbol still gets a line, with all values missing when no quote came, so the output
    // has one line per symbol in request order; notes and missing quotes are reported on standard
    // error.
    std::size_t with_data = 0;
    OJson list = OJson::array();
    for (const auto& symbol : symbols) {
        const PriceQuote* found = board.find(symbol);
        if (found) ++with_data;
        if (auto note = notes.find(symbol); note != notes.end()) {
            io.err << peer_text(note->second) << '\n';
        } else if (!found) {
            io.err << fmt::format(
                "No quote for {} within {} s\n", peer_text(symbol),
                std::chrono::duration_cast<std::chrono::seconds>(waits.first_quote).count());
        }
        const PriceQuote quote = found ? *found : empty_quote(symbol);
        if (io.json)
            list.push_back(quote_json(quote));
        else
            io.out << quote_line(quote) << '\n';
    }
    // Success needs data for at least one symbol, not for all of them.
    const int status = with_data > 0 ? 0 : 1;
    if (io.json) {
        const int written = write_json(io, OJson{{"quotes", std::move(list)}});
        return written != 0 ? written : status;
    }
    return status;
}

}  // namespace corvax::cli
