#pragma once
// The JSON form of the command results (`--json`): one document per run, an object whose
// top-level members name their content, members in camelCase as the records' own JSON
// spells them. Numbers are JSON numbers in shortest round-trip form (NaN and infinities
// become null), absent values are null, times are ISO-8601 UTC texts. Peer text goes in
// unchanged; bytes that are not UTF-8 come out as U+FFFD.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app.hpp"
#include "corvax/json_writer.hpp"
#include "corvax/state.hpp"
#include "corvax/types.hpp"

namespace corvax::cli {

using OJson = nlohmann::ordered_json;

/// One symbol of a lookup: the upper-cased query, the best match and the instrument as far
/// as they were fetched, and the failure message when one step failed.
struct LookupResult {
    std::string query;
    std::optional<SymbolSuggest> match;
    std::optional<Instrument> instrument;
    std::optional<std::string> error;
};

/// {"account": {...} | null, "metrics": {...} | null, "positionCount": n, "orderCount": n}
OJson status_json(const AppState& state);
/// {"positions": [...]}
OJson positions_json(const AppState& state);
/// {"orders": [...]} with the state's orders.
OJson orders_json(const AppState& state);
/// {"accounts": [...], "currentAccountId": text | null}; each account carries "current".
OJson accounts_json(const AppState& state);
/// {"orders": [...]}: the objects `order_to_json` writes, in the given order.
OJson order_list_json(const std::vector<Order>& orders);
/// {"symbols": [...]}: one entry per looked-up symbol, in order.
OJson lookup_json(const std::vector<LookupResult>& results);
/// {"destinations": [...]}
OJson locate_destinations_json(const AppState& state);
/// {"locates": [...]}
OJson locate_list_json(const AppState& state);
/// One locate request: id, symbol, destination, createdAt, quantity, status, quote.
OJson locate_json(const ShortLocateRequest& request);

/// "ETB", "HTB", or absent when the instrument's borrow status is unknown or unrecognised.
std::optional<std::string> borrow_word(const Instrument& instrument);

/// Epoch milliseconds as "YYYY-MM-DDTHH:MM:SS.mmmZ"; null when absent or unrepresentable.
OJson iso_time_json(std::optional<std::int64_t> epoch_ms);

/// Writes `document` (two-space indent) and a newline to `io.out`; returns the exit status:
/// 0, or 1 after a line on `io.err` if the document could not be rendered (nothing written).
int write_json(Io io, const OJson& document);

}  // namespace corvax::cli
