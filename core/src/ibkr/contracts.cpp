// The handle's instrument look-ups: symbol search and contract details.
#include <fmt/format.h>

#include "ibkr/handle.hpp"
#include "ibkr/types.hpp"

namespace corvax::ibkr {

// Errors from client() pass through unchanged; the query goes to TWS as given.
Result<std::vector<SymbolSuggest>> IbkrHandle::search_symbol(std::string_view query) {
    auto connection = client();
    if (!connection) return fail(connection.error());
    auto samples = (*connection)->matching_symbols(query);
    if (!samples) return fail(Error::config(fmt::format("Symbol search failed: {}", samples.error().text())));
    std::vector<SymbolSuggest> out;
    out.reserve(samples->size());
    for (const auto& sample : *samples) out.push_back(symbol_suggest_from_ibkr(sample));
    return out;
}

// Builds a stock contract from the symbol; when TWS returns several details, the first is used and
// the rest are ignored.
Result<Instrument> IbkrHandle::get_instrument_info(std::string_view symbol) {
    auto connection = client();
    if (!connection) return fail(connection.error());
    auto details = (*connection)->contract_details(tws::stock_contract(std::string(symbol)));
    if (!details)
        return fail(Error::config(fmt::format("Contract details failed: {}", details.error().text())));
    // A successful answer with no details is still a failure.
    if (details->empty()) return fail(Error::config(fmt::format("No contract found for {}", symbol)));
    return instrument_from_ibkr(details->front());
}

}  // namespace corvax::ibkr
