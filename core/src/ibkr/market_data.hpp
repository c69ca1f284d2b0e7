#pragma once
// The IBKR back end's market-data subscriptions: which TWS request belongs to which
// symbol and feed, each symbol's quote and book, and the translation of the feed's
// messages into broker events. The table is shared by the handle (which sends the
// requests) and the market-data thread (which reads the answers).

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "corvax/broker.hpp"
#include "ibkr/handle.hpp"
#include "order_book.hpp"
#include "tws/connection.hpp"

namespace corvax::ibkr {

/// The three kinds of market-data request.
enum class Feed { Quotes, Depth, Trades };

/// Depth rows asked for and rows of each side sent in a `MarketDepth` event.
inline constexpr std::int32_t kDepthRows = 10;

/// Applies one price tick to a quote (delayed tick types count as their live ones and
/// mark the quote delayed); false when the tick type is not part of a quote.
bool apply_tick(PriceQuote& quote, const tws::TickPrice& tick);
/// Applies one size tick; false when the tick type is not part of a quote.
bool apply_tick(PriceQuote& quote, const tws::TickSize& tick);
/// Applies one text tick (the last trade time); false when not part of a quote or unreadable.
bool apply_tick(PriceQuote& quote, const tws::TickString& tick);

/// What the thread must do after one message: events to send, and a quote request to send
/// again for delayed data (TWS refused live data for it).
struct MarketStep {
    std::vector<BrokerEvent> events;
    struct Fallback {
        std::int32_t old_id = 0;
        std::string symbol;
    };
    std::optional<Fallback> fallback;
};

/// The open market-data requests. Every operation takes the table's own lock and holds it
/// only for the table: no I/O happens under it.
class MarketSubscriptions {
  public:
    /// The request id of a symbol's feed, if one is open.
    std::optional<std::int32_t> find(Feed feed, const std::string& symbol) const;
    /// Registers a request before it is sent.
    void add(std::int32_t req_id, Feed feed, std::string symbol);
    /// Forgets a symbol's feed and returns its request id (to cancel), if one was open.
    std::optional<std::int32_t> remove(Feed feed, const std::string& symbol);
    /// Forgets one request (a send failed).
    void erase(std::int32_t req_id);
    /// Moves a request to a new id asking for delayed data.
    void rekey_delayed(std::int32_t old_id, std::int32_t new_id);
    /// Forgets every request and returns them (to cancel).
    std::vector<std::pair<std::int32_t, Feed>> take_all();

    /// Turns one feed message into events (and maybe a delayed re-request).
    MarketStep apply(const tws::MarketMessage& message);

  private:
    struct Subscription {
        Feed feed = Feed::Quotes;
        std::string symbol;
        bool asked_delayed = false;  ///< re-requested after TWS refused live data
        bool noted = false;          ///< a note was already sent for it
        PriceQuote quote;
        OrderBook book;
    };
    MarketStep on_error(const tws::ApiMessage& message);

    mutable std::mutex mutex_;
    std::map<std::int32_t, Subscription> by_id_;
};

/// The market-data thread: reads the feed until the connection ends or the handle shuts
/// down, sends the events and re-requests refused quotes as delayed data.
void stream_market_data(tws::MarketFeed feed, std::shared_ptr<MarketSubscriptions> subscriptions,
                        std::weak_ptr<tws::Connection> connection, ShutdownFlag shutdown,
                        Sender<BrokerEvent> events);

}  // namespace corvax::ibkr
