/*
 * Looks up each symbol given on the command line: a symbol search whose first hit becomes the
 * match, then the instrument info for the same upper-cased query. Text mode prints each symbol's
 * block as it goes, with blank lines between blocks. JSON mode collects every LookupResult and
 * writes one document at the end. A failed step records its message on the result and moves on to
 * the next symbol, so text mode exits 0 even when lookups fail.
 */
#include <ostream>

#include <fmt/format.h>

#include "commands.hpp"
#include "corvax/json_number.hpp"
#include "corvax/peer_text.hpp"
#include "json_output.hpp"
#include "text.hpp"

namespace corvax::cli {

namespace {

std::string borrow_line(const Instrument& instrument) {
    // The raw borrow value decides whether a value is shown at all, and the word only picks the
    // wording, so a value whose kind is unrecognised is printed raw.
    const std::string* value = borrow_value(instrument);
    if (!value) return "Borrow:      --";
    const auto word = borrow_word(instrument);
    if (word == "ETB") return "Borrow:      ETB (Easy to Borrow)";
    if (word == "HTB") return "Borrow:      HTB (Hard to Borrow)";
    return fmt::format("Borrow:      {} (raw)", peer_text(*value));
}

void print_match(const SymbolSuggest& best, const std::string& query, std::ostream& out) {
    // The broker's texts are quoted so that control characters never reach the terminal.
    out << fmt::format("=== {} ===\n", peer_text(best.name ? *best.name : query));
    if (best.description) out << fmt::format("Description: {}\n", peer_text(*best.description));
    if (best.type) out << fmt::format("Type:        {}\n", peer_text(*best.type));
    if (best.exchange) out << fmt::format("Exchange:    {}\n", peer_text(*best.exchange));
}

void print_instrument(const Instrument& info, std::ostream& out) {
    out << borrow_line(info) << "\n";
    if (info.quantity_increment)
        out << fmt::format("Qty Incr:    {}\n", format_display_double(*info.quantity_increment));
    if (info.price_increment)
        out << fmt::format("Price Incr:  {}\n", format_display_double(*info.price_increment));
    if (info.multiplier) out << fmt::format("Multiplier:  {}\n", format_display_double(*info.multiplier));
    // open is optional: when absent nothing is printed, otherwise Yes or No.
    if (info.open) out << fmt::format("Market Open: {}\n", *info.open ? "Yes" : "No");
}

/// Records the failure of one symbol's lookup and reports it on standard error.
void failed(LookupResult& result, std::string message, Io io) {
    io.out.flush();  // the symbol's lines so far come before its failure
    io.err << message << "\n";
    result.error = std::move(message);
}

}  // namespace

int run_lookup(const cmd::Lookup& command, BrokerSession& session, Io io, const Waits&) {
    std::vector<LookupResult> results;
    for (const auto& symbol : command.symbols) {
        // The blank line goes before every symbol except the first, including after a symbol that
        // failed.
        if (!io.json && !results.empty()) io.out << "\n";
        LookupResult& r = results.emplace_back();
        r.query = to_upper(symbol);

        auto found = session.handle->search_symbol(r.query);
        if (!found) {
            failed(r, fmt::format("Symbol search failed for '{}': {}", r.query, found.error().display()), io);
            continue;
        }
        // An empty result list counts as a failure of this symbol only, not of the run.
        if (found->empty()) {
            failed(r, fmt::format("No results for '{}'", r.query), io);
            continue;
        }
        // Only the first hit is kept, and the instrument is then fetched by the query rather than
        // by the match's name.
        r.match = std::move(found->front());
        if (!io.json) print_match(*r.match, r.query, io.out);

        auto info = session.handle->get_instrument_info(r.query);
        if (!info) {
            failed(r, fmt::format("Instrument info failed for '{}': {}", r.query, info.error().display()),
                   io);
            continue;
        }
        r.instrument = std::move(*info);
        if (!io.json) print_instrument(*r.instrument, io.out);
    }
    return io.json ? write_json(io, lookup_json(results)) : 0;
}

}  // namespace corvax::cli
