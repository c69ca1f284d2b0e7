/*
 * Builds the command line's own JSON for lookup results and writes a finished document to the
 * output. lookup_json relies on borrow_word for the borrow member and on the core's suggest_json,
 * instrument_json and text_or_null for the rest.
 */
#include "json_output.hpp"

#include <cmath>
#include <exception>
#include <limits>
#include <ostream>

#include <fmt/format.h>

#include "corvax/json_values.hpp"

namespace corvax::cli {

std::optional<std::string> borrow_word(const Instrument& instrument) {
    if (!instrument.borrow) return std::nullopt;
    // An Unrecognised kind falls through to the same absent result as a missing status, so callers
    // only ever see one of the two known words.
    switch (instrument.borrow->kind) {
        case BorrowStatus::Kind::EasyToBorrow:
            return "ETB";
        case BorrowStatus::Kind::HardToBorrow:
            return "HTB";
        case BorrowStatus::Kind::Unrecognised:
            break;
    }
    return std::nullopt;
}

OJson lookup_json(const std::vector<LookupResult>& results) {
    OJson list = OJson::array();
    for (const auto& r : results) {
        OJson j = OJson::object();
        j["symbol"] = r.query;
        j["match"] = r.match ? suggest_json(*r.match) : OJson(nullptr);
        j["instrument"] = r.instrument ? instrument_json(*r.instrument) : OJson(nullptr);
        j["borrow"] = r.instrument ? text_or_null(borrow_word(*r.instrument)) : OJson(nullptr);
        j["error"] = text_or_null(r.error);
        list.push_back(std::move(j));
    }
    return OJson{{"symbols", std::move(list)}};
}

int write_json(Io io, const OJson& document) {
    std::string text;
    try {
        // The document is rendered into a string before anything is written, so a rendering
        // failure leaves io.out untouched.
        text = dump_json(document, 2);
    } catch (const std::exception& e) {
        io.err << fmt::format("JSON output failed: {}\n", e.what());
        return 1;
    }
    text += '\n';
    io.out << text;
    return 0;
}

}  // namespace corvax::cli
