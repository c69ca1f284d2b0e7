// The IBKR market-data translation: ticks into quotes, row operations into a book, and
// what TWS's answers for a request do to it (delayed fallback, one line per symbol).
#include <gtest/gtest.h>

#include "ibkr/market_data.hpp"
#include "ibkr/order_book.hpp"

namespace corvax::ibkr {
namespace {

// Reduces a book side to its prices, so the comparisons ignore sizes and the third DepthLevel
// field.
std::vector<double> prices(const std::vector<DepthLevel>& side) {
    std::vector<double> out;
    for (const auto& level : side) out.push_back(level.price);
    return out;
}

// apply_tick returns true for ticks that feed the quote. It returns false for ticks outside it,
// such as a day high or a time string that does not parse.
TEST(IbkrTicks, PriceSizeAndTimeTicksBuildTheQuote) {
    PriceQuote q;
    // Field 5 of bid/ask/last carries the size; other price ticks ignore it.
    EXPECT_TRUE(apply_tick(q, tws::TickPrice{1, 1, 187.49, 300.0, 1}));
    // Type 2 sets the ask 187.51 with size 200; the size tick three lines down then overwrites
    // that size.
    EXPECT_TRUE(apply_tick(q, tws::TickPrice{1, 2, 187.51, 200.0, 1}));
    EXPECT_TRUE(apply_tick(q, tws::TickPrice{1, 4, 187.5, 100.0, 0}));
    // Type 9 fills prev_close, and its size field 7.0 is dropped, since the expected quote holds
    // no size for it.
    EXPECT_TRUE(apply_tick(q, tws::TickPrice{1, 9, 185.1, 7.0, 0}));
    EXPECT_TRUE(apply_tick(q, tws::TickSize{1, 3, 250.0}));  // a later ask size wins
    EXPECT_TRUE(apply_tick(q, tws::TickSize{1, 8, 1234567.0}));
    // The time text is in seconds and the quote stores milliseconds, so 1744745911 becomes
    // 1744745911000.
    EXPECT_TRUE(apply_tick(q, tws::TickString{1, 45, "1744745911"}));
    EXPECT_FALSE(apply_tick(q, tws::TickPrice{1, 6, 190.0, 0.0, 0}));  // day high: not part of a quote
    // Non-numeric time text is rejected and leaves the earlier time in place.
    EXPECT_FALSE(apply_tick(q, tws::TickString{1, 45, "soon"}));
    PriceQuote want;
    want.bid = 187.49;
    want.bid_size = 300.0;
    want.ask = 187.51;
    want.ask_size = 250.0;
    want.last = 187.5;
    want.last_size = 100.0;
    want.prev_close = 185.1;
    want.volume = 1234567;
    want.time = 1744745911000;
    EXPECT_EQ(q, want);

    // -1 ("no bid now") clears the bid.
    EXPECT_TRUE(apply_tick(q, tws::TickPrice{1, 1, std::nullopt, 0.0, 0}));
    // The absent price clears the bid, but the size from the same tick (0) is still written.
    EXPECT_EQ(q.bid, std::nullopt);
    EXPECT_EQ(q.bid_size, 0.0);
}

// Delayed tick types fill the same fields as their live counterparts and also set the quote's
// delayed flag.
TEST(IbkrTicks, DelayedTickTypesCountAsLiveOnesAndMarkTheQuote) {
    const struct {
        std::int32_t type;
        std::optional<double> PriceQuote::*field;
    } cases[] = {{66, &PriceQuote::bid},
                 {67, &PriceQuote::ask},
                 {68, &PriceQuote::last},
                 {75, &PriceQuote::prev_close}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        PriceQuote q;
        EXPECT_TRUE(apply_tick(q, tws::TickPrice{1, c.type, 10.5, 3.0, 0}));
        EXPECT_EQ(q.*c.field, 10.5);
        EXPECT_TRUE(q.delayed);
    }
    PriceQuote q;
    // Size type 69 feeds bid_size, size type 74 feeds volume and string type 88 feeds the time;
    // each one marks the quote delayed.
    EXPECT_TRUE(apply_tick(q, tws::TickSize{1, 69, 10.0}));
    EXPECT_TRUE(apply_tick(q, tws::TickSize{1, 74, 1000.0}));
    EXPECT_TRUE(apply_tick(q, tws::TickString{1, 88, "1744745913"}));
    EXPECT_EQ(q.bid_size, 10.0);
    EXPECT_EQ(q.volume, 1000);
    EXPECT_EQ(q.time, 1744745913000);
    EXPECT_TRUE(q.delayed);
}

// Each step applies one row operation and then checks both sides in full. Per the expected lists,
// side 1 is bids and 0 is asks, and operations 0, 1 and 2 insert, update and delete.
TEST(IbkrOrderBook, InsertUpdateDeleteAndBadPositions) {
    OrderBook book;
    struct Step {
        std::int32_t side, operation, position;
        double price;
        // The fault a step must return. A faulting step must also leave both sides unchanged,
        // which the repeated expected lists check.
        BookFault fault;
        std::vector<double> bids, asks;
    };
    const Step steps[] = {
        {1, 0, 0, 10.0, BookFault::None, {10.0}, {}},
        {1, 0, 0, 10.2, BookFault::None, {10.2, 10.0}, {}},            // insert on top moves the row down
        {1, 0, 2, 9.8, BookFault::None, {10.2, 10.0, 9.8}, {}},        // insert at the end
        {1, 0, 4, 9.0, BookFault::MissingRow, {10.2, 10.0, 9.8}, {}},  // past the end
        {0, 0, 0, 10.5, BookFault::None, {10.2, 10.0, 9.8}, {10.5}},
        {1, 1, 1, 10.1, BookFault::None, {10.2, 10.1, 9.8}, {10.5}},
        {0, 1, 1, 10.6, BookFault::MissingRow, {10.2, 10.1, 9.8}, {10.5}},  // update of a missing row
        {1, 2, 0, 0.0, BookFault::None, {10.1, 9.8}, {10.5}},               // delete moves the rows below up
        {0, 2, 3, 0.0, BookFault::MissingRow, {10.1, 9.8}, {10.5}},
        {1, 1, -1, 1.0, BookFault::MissingRow, {10.1, 9.8}, {10.5}},
        {2, 0, 0, 1.0, BookFault::BadSide, {10.1, 9.8}, {10.5}},
        {1, 3, 0, 1.0, BookFault::BadOperation, {10.1, 9.8}, {10.5}},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(::testing::Message() << s.side << "/" << s.operation << "/" << s.position);
        // Every row uses size 100, so only prices need comparing.
        EXPECT_EQ(book.apply(s.side, s.operation, s.position, s.price, 100.0), s.fault);
        EXPECT_EQ(prices(book.top_bids(10)), s.bids);
        EXPECT_EQ(prices(book.top_asks(10)), s.asks);
    }
    // top_bids(n) returns at most n rows, taken from the top.
    EXPECT_EQ(prices(book.top_bids(1)), std::vector<double>{10.1});
    book.clear();
    EXPECT_TRUE(book.top_bids(10).empty() && book.top_asks(10).empty());
}

// Inserting at the top past kMaxRows drops rows from the bottom, so the newest insert stays first
// and the book never exceeds the limit.
TEST(IbkrOrderBook, NeverGrowsPastItsRowLimit) {
    OrderBook book;
    for (std::size_t i = 0; i < OrderBook::kMaxRows + 10; ++i)
        EXPECT_EQ(book.apply(1, 0, 0, static_cast<double>(i), 1.0), BookFault::None);
    EXPECT_EQ(book.top_bids(1000).size(), OrderBook::kMaxRows);
    // The last insert had price kMaxRows + 9 and sits at position 0.
    EXPECT_EQ(book.top_bids(1).front().price, static_cast<double>(OrderBook::kMaxRows + 9));
    // Once the book is full, position kMaxRows counts as past the end and faults instead of
    // appending.
    EXPECT_EQ(book.apply(1, 0, static_cast<std::int32_t>(OrderBook::kMaxRows), 1.0, 1.0),
              BookFault::MissingRow);
}

// Collects only the note texts from a step's events and skips price and depth events.
std::vector<std::string> notes(const MarketStep& step) {
    std::vector<std::string> out;
    for (const auto& e : step.events)
        if (const auto* n = std::get_if<event::MarketDataNote>(&e)) out.push_back(n->text);
    return out;
}

// Builds a TWS error for a request id. The fixed text appears only in the catch-all line.
tws::ApiMessage error(std::int32_t id, std::int32_t code) {
    return tws::ApiMessage{id, code, "text from TWS", ""};
}

TEST(IbkrMarketSubscriptions, RefusedLiveDataIsAskedAgainOnceAsDelayed) {
    MarketSubscriptions table;
    table.add(7, Feed::Quotes, "DLYD");
    // Error 354 on a live quote request yields a fallback naming the old id and the symbol, with
    // no note, so the caller can request delayed data.
    MarketStep refused = table.apply(error(7, 354));
    ASSERT_TRUE(refused.fallback);
    EXPECT_EQ(refused.fallback->old_id, 7);
    EXPECT_EQ(refused.fallback->symbol, "DLYD");
    EXPECT_TRUE(refused.events.empty());

    // After the caller re-requests under id 8, the rekey moves the entry so later messages for id
    // 8 resolve to DLYD.
    table.rekey_delayed(7, 8);
    EXPECT_EQ(table.find(Feed::Quotes, "DLYD"), 8);
    const MarketStep notice = table.apply(error(8, 10167));
    EXPECT_EQ(notes(notice),
              std::vector<std::string>{
                  "DLYD: no live market data subscription, showing delayed data (TWS error 10167)"});
    // The table remembers that DLYD already had its 10167 note and stays quiet on the repeat.
    EXPECT_TRUE(notes(table.apply(error(8, 10167))).empty());  // one line per symbol
    const MarketStep tick = table.apply(tws::TickPrice{8, 1, 10.5, 10.0, 0});
    ASSERT_EQ(tick.events.size(), 1u);
    EXPECT_TRUE(std::get<event::PriceUpdate>(tick.events[0]).quote.delayed);

    // Refused again while delayed: the request ends with one line.
    const MarketStep again = table.apply(error(8, 354));
    // There is no second fallback: 354 on an already delayed request ends it, so find no longer
    // sees the symbol.
    EXPECT_FALSE(again.fallback);
    EXPECT_EQ(notes(again), std::vector<std::string>{"DLYD: no market data permission (TWS error 354)"});
    EXPECT_FALSE(table.find(Feed::Quotes, "DLYD"));
}

TEST(IbkrMarketSubscriptions, ErrorsBecomeOneLinePerSymbolAndFeed) {
    const struct {
        Feed feed;
        std::int32_t code;
        const char* line;  ///< nullptr: no line, the request stays
    } cases[] = {
        {Feed::Quotes, 200, "ZZZZ: no such contract (TWS error 200)"},
        {Feed::Quotes, 10089, "ZZZZ: no market data permission (TWS error 10089)"},
        {Feed::Quotes, 10090, "ZZZZ: part of the market data is not subscribed (TWS error 10090)"},
        {Feed::Depth, 309, "ZZZZ depth: too many market data requests (TWS error 309)"},
        {Feed::Depth, 10092, "ZZZZ depth: depth is not available (TWS error 10092)"},
        {Feed::Trades, 10189, "ZZZZ trades: tick-by-tick data refused (TWS error 10189)"},
        {Feed::Trades, 321, "ZZZZ trades: TWS error 321 (id 5): text from TWS"},
        {Feed::Quotes, 2104, nullptr},
        {Feed::Quotes, 300, nullptr},
        {Feed::Depth, 2152, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        // A fresh table for each case, so a request removed in one case cannot affect the next.
        MarketSubscriptions table;
        table.add(5, c.feed, "ZZZZ");
        const MarketStep step = table.apply(error(5, c.code));
        // 10090 is the one case with a line that still keeps its request. Other lines end the
        // request, and nullptr cases keep it.
        const bool stays = c.line == nullptr || c.code == 10090;
        EXPECT_EQ(notes(step), c.line ? std::vector<std::string>{c.line} : std::vector<std::string>{});
        EXPECT_EQ(table.find(c.feed, "ZZZZ").has_value(), stays);
    }
    // An error for a request id nobody holds changes nothing.
    MarketSubscriptions table;
    // An empty table: id 99 matches nothing, so no event comes out.
    EXPECT_TRUE(table.apply(error(99, 200)).events.empty());
}

TEST(IbkrMarketSubscriptions, DepthRowsKeepTheBookAndAResetClearsIt) {
    MarketSubscriptions table;
    table.add(3, Feed::Depth, "AAPL");
    // The first row inserts bid 187.49 and already sends one snapshot event.
    EXPECT_EQ(table.apply(tws::DepthRow{3, 0, "ARCA", 0, 1, 187.49, 300.0}).events.size(), 1u);
    const MarketStep second = table.apply(tws::DepthRow{3, 0, "", 0, 0, 187.51, 200.0});
    ASSERT_EQ(second.events.size(), 1u);
    const auto& book = std::get<event::MarketDepth>(second.events[0]);
    EXPECT_EQ(book.symbol, "AAPL");
    EXPECT_EQ(book.bids, (std::vector<DepthLevel>{{187.49, 300, {}}}));
    EXPECT_EQ(book.asks, (std::vector<DepthLevel>{{187.51, 200, {}}}));
    // A row change that does not fit the book sends nothing.
    EXPECT_TRUE(table.apply(tws::DepthRow{3, 5, "", 1, 1, 1.0, 1.0}).events.empty());
    // Ticks of another feed's request are not applied to it.
    EXPECT_TRUE(table.apply(tws::TickPrice{3, 1, 1.0, 1.0, 0}).events.empty());
    // Error 317 is expected to clear the book and send an empty snapshot while the depth request
    // stays registered.
    const MarketStep reset = table.apply(error(3, 317));
    ASSERT_EQ(reset.events.size(), 1u);
    EXPECT_TRUE(std::get<event::MarketDepth>(reset.events[0]).bids.empty());
    EXPECT_TRUE(table.find(Feed::Depth, "AAPL"));
}

}  // namespace
}  // namespace corvax::ibkr
