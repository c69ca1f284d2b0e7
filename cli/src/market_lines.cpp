/*
 * Turns market events into one-line text and JSON forms for streaming. Quotes, depth and trades
 * each get a text line and a JSON object tagged with a type, and json_line writes an object
 * compactly followed by a newline. QuoteBoard keeps the latest known fields for each symbol by
 * merging each partial quote into the stored one, so a printed quote can show fields that arrived
 * earlier. Times go through the core's iso_time_json, and depth output is capped at kDepthLevels
 * on each side.
 */
#include "market_lines.hpp"

#include <chrono>

#include <fmt/format.h>

#include "corvax/json_values.hpp"
#include "corvax/peer_text.hpp"
#include "corvax/quote_merge.hpp"

namespace corvax::cli {

namespace {

/// "187.49 x 300", "187.49" when the size is unknown, "--" when the price is.
std::string priced(std::optional<double> price, std::optional<double> size) {
    if (!price) return "--";
    // Numbers print in fmt's shortest form; for example, price 187.5 with size 300 gives "187.5 x
    // 300".
    return size ? fmt::format("{} x {}", *price, *size) : fmt::format("{}", *price);
}

std::string time_text(std::optional<std::int64_t> epoch_ms) {
    const OJson t = iso_time_json(epoch_ms);
    // Any result of iso_time_json that is not a string prints as --.
    return t.is_string() ? t.get<std::string>() : std::string("--");
}

std::string side_text(const std::vector<DepthLevel>& side) {
    if (side.empty()) return "--";
    std::string out;
    // At most kDepthLevels levels are shown, and the rest of the side is dropped.
    const std::size_t n = std::min(side.size(), kDepthLevels);
    for (std::size_t i = 0; i < n; ++i) {
        if (i > 0) out += ", ";
        out += fmt::format("{} x {}", side[i].price, side[i].size);
    }
    return out;
}

OJson side_json(const std::vector<DepthLevel>& side) {
    OJson list = OJson::array();
    const std::size_t n = std::min(side.size(), kDepthLevels);
    for (std::size_t i = 0; i < n; ++i)
        list.push_back(OJson{{"price", number_or_null(side[i].price)}, {"size", side[i].size}});
    return list;
}

}  // namespace

std::string quote_line(const PriceQuote& q) {
    return fmt::format("{} bid {} ask {} last {} volume {} time {}{}", peer_text(q.symbol),
                       priced(q.bid, q.bid_size), priced(q.ask, q.ask_size), priced(q.last, q.last_size),
                       q.volume ? std::to_string(*q.volume) : std::string("--"), time_text(q.time),
                       q.delayed ? " (delayed)" : "");
}

PriceQuote empty_quote(std::string symbol) {
    // Every field except the symbol keeps its default-constructed value.
    PriceQuote quote;
    quote.symbol = std::move(symbol);
    return quote;
}

std::string depth_line(const event::MarketDepth& depth) {
    return fmt::format("{} depth bids {} | asks {}", peer_text(depth.symbol), side_text(depth.bids),
                       side_text(depth.asks));
}

std::string trade_line(const event::TimeAndSale& trade) {
    return fmt::format("{} trade {} x {}{} {}", peer_text(trade.symbol), trade.price, trade.size,
                       trade.exchange_code.empty() ? std::string() : " " + peer_text(trade.exchange_code),
                       time_text(trade.time));
}

OJson quote_json(const PriceQuote& q) {
    OJson j = OJson::object();
    j["symbol"] = q.symbol;
    j["bid"] = number_or_null(q.bid);
    j["bidSize"] = number_or_null(q.bid_size);
    j["ask"] = number_or_null(q.ask);
    j["askSize"] = number_or_null(q.ask_size);
    j["last"] = number_or_null(q.last);
    j["lastSize"] = number_or_null(q.last_size);
    j["volume"] = value_or_null(q.volume);
    j["prevClose"] = number_or_null(q.prev_close);
    j["time"] = iso_time_json(q.time);
    j["delayed"] = q.delayed;
    return j;
}

OJson quote_event_json(const PriceQuote& quote) {
    // The type member comes first because the ordered object keeps insertion order; update then
    // appends the quote's members after it.
    OJson j = OJson{{"type", "quote"}};
    j.update(quote_json(quote));
    return j;
}

// Depth events carry no time here, so the caller passes one, for example from now_ms().
OJson depth_event_json(const event::MarketDepth& depth, std::int64_t now) {
    return OJson{{"type", "depth"},
                 {"symbol", depth.symbol},
                 {"time", iso_time_json(now)},
                 {"bids", side_json(depth.bids)},
                 {"asks", side_json(depth.asks)}};
}

OJson trade_event_json(const event::TimeAndSale& trade) {
    return OJson{{"type", "trade"},
                 {"symbol", trade.symbol},
                 {"time", iso_time_json(trade.time)},
                 {"price", number_or_null(trade.price)},
                 {"size", number_or_null(trade.size)},
                 {"exchange", trade.exchange_code.empty() ? OJson(nullptr) : OJson(trade.exchange_code)}};
}

std::string json_line(const OJson& object) {
    // An indent of -1 renders the object on a single line, so each object becomes one line of the
    // stream.
    return dump_json(object, -1) + "\n";
}

const PriceQuote& QuoteBoard::merge(const PriceQuote& q) {
    // try_emplace inserts an empty quote only for a new symbol, and the symbol is then set so the
    // stored record names itself.
    auto [it, inserted] = quotes_.try_emplace(q.symbol);
    PriceQuote& stored = it->second;
    if (inserted) stored.symbol = q.symbol;
    merge_quote_fields(stored, q);
    // Delayed is sticky: once any update for the symbol was delayed, the stored quote stays
    // delayed.
    stored.delayed = stored.delayed || q.delayed;
    return stored;
}

const PriceQuote* QuoteBoard::find(const std::string& symbol) const {
    auto it = quotes_.find(symbol);
    // Returns nullptr for a symbol that was never merged.
    return it == quotes_.end() ? nullptr : &it->second;
}

std::int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace corvax::cli
