#pragma once
// The JSON form of the command results (`--json`): one document per run, an object whose
// top-level members name their content, members in camelCase as the records' own JSON
// spells them. Numbers are JSON numbers in shortest round-trip form (NaN and infinities
// become null), absent values are null, times are ISO-8601 UTC texts. Peer text goes in
// unchanged; bytes that are not UTF-8 come out as U+FFFD. The records and the documents of
// the state's views are written by the core (corvax/json_writer.hpp); this file adds what
// only the command line has (lookup results) and the writing of a document to the output.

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

/// {"symbols": [...]}: one entry per looked-up symbol, in order.
OJson lookup_json(const std::vector<LookupResult>& results);

/// "ETB", "HTB", or absent when the instrument's borrow status is unknown or unrecognised.
std::optional<std::string> borrow_word(const Instrument& instrument);

/// Writes `document` (two-space indent) and a newline to `io.out`; returns the exit status:
/// 0, or 1 after a line on `io.err` if the document could not be rendered (nothing written).
int write_json(Io io, const OJson& document);

}  // namespace corvax::cli
