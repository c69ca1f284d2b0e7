#pragma once
// The lines `quote` and `watch` print: one quote, one book, one trade, as text and as
// JSON, and the board that merges each symbol's quote updates.

#include <map>
#include <string>
#include <vector>

#include "corvax/events.hpp"
#include "corvax/types.hpp"
#include "json_output.hpp"

namespace corvax::cli {

/// Levels of each book side a depth line shows.
inline constexpr std::size_t kDepthLevels = 5;

/// "AAPL bid 187.49 x 300 ask 187.51 x 200 last 187.5 x 100 volume 1234567 time
/// 2025-04-15T19:38:31.000Z", "--" for what is missing, then " (delayed)" where it applies.
std::string quote_line(const PriceQuote& quote);
/// The quote with every value missing, for a symbol that got none.
PriceQuote empty_quote(std::string symbol);
/// "AAPL depth bids 187.49 x 300, 187.48 x 500 | asks 187.51 x 200" (top five; "--" for an empty side).
std::string depth_line(const event::MarketDepth& depth);
/// "AAPL trade 187.5 x 100 NASDAQ 2025-04-15T19:38:31.000Z" (the exchange only when known).
std::string trade_line(const event::TimeAndSale& trade);

/// {"symbol", "bid", "bidSize", "ask", "askSize", "last", "lastSize", "volume", "prevClose", "time",
/// "delayed"}.
OJson quote_json(const PriceQuote& quote);
/// The quote object with "type": "quote" first.
OJson quote_event_json(const PriceQuote& quote);
/// {"type": "depth", "symbol", "time" (when printed), "bids": [{"price", "size"}...], "asks": [...]}.
OJson depth_event_json(const event::MarketDepth& depth, std::int64_t now_ms);
/// {"type": "trade", "symbol", "time", "price", "size", "exchange" (null when unknown)}.
OJson trade_event_json(const event::TimeAndSale& trade);
/// One JSON object on one line (NDJSON), ending in a newline.
std::string json_line(const OJson& object);

/// Each symbol's quote with every update merged in (a value absent from an update keeps the last one).
class QuoteBoard {
  public:
    /// Merges an update and returns the symbol's merged quote.
    const PriceQuote& merge(const PriceQuote& update);
    /// The merged quote of a symbol, if any update came.
    const PriceQuote* find(const std::string& symbol) const;

  private:
    std::map<std::string, PriceQuote> quotes_;
};

/// Epoch milliseconds now.
std::int64_t now_ms();

}  // namespace corvax::cli
