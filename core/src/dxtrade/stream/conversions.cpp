// value_to_string, order completion and the quote, trade and summary conversions.
#include "dxtrade/stream/conversions.hpp"

#include <chrono>
#include <cmath>
#include <string>
#include <utility>

#include "corvax/json_number.hpp"

namespace corvax::dxtrade {

// The three keys are tried in this fixed order and the first one present decides, even when its
// value is unrecognised; later keys are not consulted. Matching is exact and case-sensitive, so
// {"easyToBorrow":"yes","easy_to_borrow":"true"} gives Unrecognised with text "yes", and "TRUE" is
// Unrecognised too.
std::optional<BorrowStatus> borrow_status(const Instrument& instrument) {
    if (!instrument.additional_fields) return std::nullopt;
    for (const char* key : {"EASY_TO_BORROW", "easyToBorrow", "easy_to_borrow"}) {
        auto it = instrument.additional_fields->find(key);
        if (it == instrument.additional_fields->end()) continue;
        const std::string& v = it->second;
        // Starts as Unrecognised carrying the raw value; the two value sets below are disjoint, so
        // at most one of them changes the kind.
        BorrowStatus status{BorrowStatus::Kind::Unrecognised, v};
        if (v == "true" || v == "1" || v == "Y") status.kind = BorrowStatus::Kind::EasyToBorrow;
        if (v == "false" || v == "0" || v == "N") status.kind = BorrowStatus::Kind::HardToBorrow;
        return status;
    }
    return std::nullopt;
}

// A failed read is returned unchanged; on success the borrow field is always assigned, to nullopt
// when no borrow key is present.
Result<Instrument> read_dxtrade_instrument(const Json& value) {
    auto instrument = read_instrument(value);
    if (instrument) instrument->borrow = borrow_status(*instrument);
    return instrument;
}

namespace {

// Compact JSON text with doubles in shortest round-trip form ("1e21", "1.0"),
// the way identifiers are printed everywhere else. Depth is bounded by the
// envelope reader's nesting limit.
void append_compact(std::string& out, const Json& value) {
    // Recurses through arrays and objects and writes no whitespace; only floats need their own
    // case, since every other scalar is printed by dump.
    switch (value.type()) {
        case Json::value_t::array: {
            out.push_back('[');
            bool first = true;
            for (const Json& element : value.get_ref<const Json::array_t&>()) {
                if (!first) out.push_back(',');
                first = false;
                append_compact(out, element);
            }
            out.push_back(']');
            return;
        }
        case Json::value_t::object: {
            out.push_back('{');
            bool first = true;
            for (const auto& [key, element] : value.get_ref<const Json::object_t&>()) {
                if (!first) out.push_back(',');
                first = false;
                // The key goes through dump so it gets its quotes and escapes; the replace handler
                // substitutes invalid UTF-8 instead of throwing.
                out += Json(key).dump(-1, ' ', false, Json::error_handler_t::replace);
                out.push_back(':');
                append_compact(out, element);
            }
            out.push_back('}');
            return;
        }
        case Json::value_t::number_float: {
            const double d = value.get<double>();
            // NaN and infinities have no JSON form, so they are written as null to keep the output
            // parseable.
            out += std::isfinite(d) ? format_json_double(d) : std::string("null");
            return;
        }
        default:
            // Strings, booleans, null and integers nested inside a container, for example true →
            // "true" and a string → its quoted, escaped form.
            out += value.dump(-1, ' ', false, Json::error_handler_t::replace);
            return;
    }
}

}  // namespace

// Only a top-level string comes back without quotes: "abc" → abc, but ["abc"] → ["abc"] with its
// quotes kept. Integers use to_string (42 → "42"), and a top-level float falls to the default case
// and so gets format_json_double's form.
std::string value_to_string(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null:
            return {};
        case Json::value_t::string:
            return value.get_ref<const std::string&>();
        case Json::value_t::number_integer:
            return std::to_string(value.get<std::int64_t>());
        case Json::value_t::number_unsigned:
            return std::to_string(value.get<std::uint64_t>());
        default: {
            std::string out;
            append_compact(out, value);
            return out;
        }
    }
}

// Only fields that are still absent are filled; values already present are never overwritten. An
// empty account_id leaves a missing account absent.
void complete_orders(std::vector<Order>& orders, std::string_view account_id) {
    for (Order& order : orders) {
        if (!order.account && !account_id.empty()) order.account = std::string(account_id);
        if (!order.instrument && order.instruments && order.instruments->is_object() &&
            !order.instruments->empty()) {
            // The object's keys are held in ascending byte order: the first is the smallest.
            order.instrument = order.instruments->get_ref<const Json::object_t&>().begin()->first;
        }
        // The side follows the sign of the quantity: -5 → "SELL", while 0 and positive values →
        // "BUY".
        if (!order.side && order.quantity) order.side = *order.quantity < 0 ? "SELL" : "BUY";
        // Copied even when time_in_force is itself absent, in which case tif stays absent.
        if (!order.tif) order.tif = order.time_in_force;
        if (!order.issue_time && order.created_time) order.issue_time = epoch_ms_to_iso(*order.created_time);
        // The last fill time takes precedence over the modification time; with neither present,
        // transaction_time stays absent.
        if (!order.transaction_time) {
            if (order.last_fill_time) {
                order.transaction_time = epoch_ms_to_iso(*order.last_fill_time);
            } else if (order.modified_time) {
                order.transaction_time = epoch_ms_to_iso(*order.modified_time);
            }
        }
    }
}

// Consumes the input by moving the symbols out, keeps the input order and never sets volume; the
// reserve is an upper bound because unnamed entries are skipped.
std::vector<PriceQuote> convert_quotes(std::vector<QuoteWire>&& quotes) {
    std::vector<PriceQuote> out;
    out.reserve(quotes.size());
    for (QuoteWire& q : quotes) {
        if (!q.symbol) continue;
        out.push_back(PriceQuote{.symbol = std::move(*q.symbol),
                                 .bid = q.bid,
                                 .ask = q.ask,
                                 .last = q.mark_price,
                                 .time = q.date,
                                 .volume = std::nullopt});
    }
    return out;
}

// Like convert_quotes, but bid and ask stay empty and volume is carried over.
std::vector<PriceQuote> convert_trades(std::vector<TradeWire>&& trades) {
    std::vector<PriceQuote> out;
    out.reserve(trades.size());
    for (TradeWire& t : trades) {
        if (!t.symbol) continue;
        out.push_back(PriceQuote{.symbol = std::move(*t.symbol),
                                 .bid = std::nullopt,
                                 .ask = std::nullopt,
                                 .last = t.last,
                                 .time = t.time,
                                 .volume = t.volume});
    }
    return out;
}

std::vector<PriceQuote> convert_summaries(std::vector<SummaryWire>&& summaries) {
    // Only the previous session's close maps onto a quote; day high, low and open are not
    // bid, ask or last, so an entry without a previous close makes no quote.
    std::vector<PriceQuote> out;
    for (SummaryWire& s : summaries) {
        if (!s.symbol || !s.prev_day_close) continue;
        // Every field other than symbol and prev_close keeps PriceQuote's defaults.
        PriceQuote quote;
        quote.symbol = std::move(*s.symbol);
        quote.prev_close = s.prev_day_close;
        out.push_back(std::move(quote));
    }
    return out;
}

// Wall-clock time, so it follows system clock adjustments; duration_cast truncates any
// sub-millisecond part.
std::int64_t now_epoch_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace corvax::dxtrade
