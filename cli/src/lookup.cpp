#include <ostream>

#include <fmt/format.h>

#include "commands.hpp"
#include "corvax/json_number.hpp"
#include "text.hpp"

namespace corvax::cli {

namespace {

std::string borrow_line(const Instrument& instrument) {
    if (instrument.additional_fields) {
        for (const char* key : {"EASY_TO_BORROW", "easyToBorrow", "easy_to_borrow"}) {
            auto it = instrument.additional_fields->find(key);
            if (it == instrument.additional_fields->end()) continue;
            const std::string& v = it->second;
            if (v == "true" || v == "1" || v == "Y") return "Borrow:      ETB (Easy to Borrow)";
            if (v == "false" || v == "0" || v == "N") return "Borrow:      HTB (Hard to Borrow)";
            return fmt::format("Borrow:      {} (raw)", v);
        }
    }
    return "Borrow:      --";
}

}  // namespace

int run_lookup(const cmd::Lookup& command, BrokerSession& session, Io io) {
    bool first = true;
    for (const auto& symbol : command.symbols) {
        if (!first) io.out << "\n";
        first = false;
        const std::string query = to_upper(symbol);

        auto found = session.handle->search_symbol(query);
        if (!found) {
            io.err << fmt::format("Symbol search failed for '{}': {}\n", query, found.error().display());
            continue;
        }
        if (found->empty()) {
            io.err << fmt::format("No results for '{}'\n", query);
            continue;
        }
        const SymbolSuggest& best = found->front();
        io.out << fmt::format("=== {} ===\n", best.name ? *best.name : query);
        if (best.description) io.out << fmt::format("Description: {}\n", *best.description);
        if (best.type) io.out << fmt::format("Type:        {}\n", *best.type);
        if (best.exchange) io.out << fmt::format("Exchange:    {}\n", *best.exchange);

        auto info = session.handle->get_instrument_info(query);
        if (!info) {
            io.out.flush();
            io.err << fmt::format("Instrument info failed for '{}': {}\n", query, info.error().display());
            continue;
        }
        io.out << borrow_line(*info) << "\n";
        if (info->quantity_increment)
            io.out << fmt::format("Qty Incr:    {}\n", format_display_double(*info->quantity_increment));
        if (info->price_increment)
            io.out << fmt::format("Price Incr:  {}\n", format_display_double(*info->price_increment));
        if (info->multiplier) io.out << fmt::format("Multiplier:  {}\n", format_display_double(*info->multiplier));
        if (info->open) io.out << fmt::format("Market Open: {}\n", *info->open ? "Yes" : "No");
    }
    return 0;
}

}  // namespace corvax::cli
