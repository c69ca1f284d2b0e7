/*
 * Drives MarketModel with single events and checks what it keeps: quotes merged field by field
 * with a tick direction, books replaced whole and capped, prints kept newest first and capped, and
 * position and order rows that keep their first place. It also checks the open profit and mark
 * price helpers and the cap on how many symbols are tracked. Most tests start from an empty model;
 * the row-order test starts from the shared market() picture.
 */
#include <gtest/gtest.h>

#include "fixture.hpp"
#include "model.hpp"

namespace corvax::tui {
namespace {

using testing::kNow;
using testing::quote;

TEST(Model, QuotesMergeFieldByFieldAndTrackTheLastTick) {
    MarketModel m;
    // Each step holds an update and the bid, last and tick the row must show after it; only the
    // first update sets an ask, so every step expects 10.2.
    struct Step {
        PriceQuote update;
        std::optional<double> bid, last;
        Tick tick;
    };
    const Step steps[] = {
        {quote("A", 10.0, 10.2, std::nullopt), 10.0, std::nullopt, Tick::None},
        {quote("A", std::nullopt, std::nullopt, 10.1), 10.0, 10.1, Tick::None},  // first last: no direction
        {quote("A", std::nullopt, std::nullopt, 10.2), 10.0, 10.2, Tick::Up},
        {quote("A", 10.1, std::nullopt, std::nullopt), 10.1, 10.2, Tick::Up},  // bid only keeps last and tick
        {quote("A", std::nullopt, std::nullopt, 10.2), 10.1, 10.2,
         Tick::Up},  // unchanged keeps the direction
        {quote("A", std::nullopt, std::nullopt, 9.9), 10.1, 9.9, Tick::Down},
    };
    // The steps go into one model in order, so each expectation depends on every update before it.
    for (const Step& s : steps) {
        m.apply(event::PriceUpdate{s.update}, kNow);
        const QuoteRow& row = m.quotes.at("A");
        EXPECT_EQ(row.quote.bid, s.bid);
        EXPECT_EQ(row.quote.last, s.last);
        EXPECT_EQ(row.quote.ask, 10.2);
        EXPECT_EQ(row.tick, s.tick);
    }
    // last_update_ms takes the time passed to apply, here kNow for every step.
    EXPECT_EQ(m.last_update_ms, kNow);
}

TEST(Model, BookChangesReplaceTheBookBestFirstAndCapped) {
    MarketModel m;
    std::vector<DepthLevel> many;
    // Seventy bids fall from 100.0 in steps of 0.01, with sizes 1 to 70.
    for (int i = 0; i < 70; ++i) many.push_back(DepthLevel{100.0 - i * 0.01, i + 1, {}});
    // The bids are passed reversed, worst first, and the asks highest first, so the checks below
    // show that the model sorts each side best first instead of keeping the given order.
    m.apply(
        event::MarketDepth{
            "A", {many.rbegin(), many.rend()}, {DepthLevel{101, 5, {}}, DepthLevel{100.5, 7, {}}}},
        kNow);
    const Book& book = m.books.at("A");
    // Of the 70 bids only kMaxLevels stay, starting from the best at 100.0.
    ASSERT_EQ(book.bids.size(), kMaxLevels);
    EXPECT_EQ(book.bids.front().price, 100.0);
    EXPECT_EQ(book.asks.front().price, 100.5);
    // The next change replaces the book: a level that went away is gone.
    m.apply(event::MarketDepth{"A", {DepthLevel{99.0, 1, {}}}, {}}, kNow);
    EXPECT_EQ(m.books.at("A").bids, (std::vector<DepthLevel>{DepthLevel{99.0, 1, {}}}));
    EXPECT_TRUE(m.books.at("A").asks.empty());
}

TEST(Model, PrintsAreNewestFirstWithTheirTickAndCapped) {
    MarketModel m;
    // Prices cycle through 10, 11 and 12 by i % 3, and each print's time is its i.
    for (int i = 0; i < static_cast<int>(kMaxPrints) + 5; ++i)
        m.apply(event::TimeAndSale{"A", "X", i, 10.0 + (i % 3), 1}, kNow);
    const auto& prints = m.prints.at("A");
    ASSERT_EQ(prints.size(), kMaxPrints);
    // The newest print is the last one applied, with time kMaxPrints + 4.
    EXPECT_EQ(prints.front().time, static_cast<std::int64_t>(kMaxPrints) + 4);
    EXPECT_EQ(prints[0].tick, Tick::Down);  // 10 after 12
    // Each print's tick compares its price with the print applied just before it.
    EXPECT_EQ(prints[1].tick, Tick::Up);
}

TEST(Model, RowsKeepTheirPlaceWhenTheBrokerReordersThem) {
    MarketModel m = testing::market();
    auto symbols = [&] {
        std::vector<std::string> out;
        for (const Position* p : m.positions_in_order()) out.push_back(*p->symbol);
        return out;
    };
    EXPECT_EQ(symbols(), (std::vector<std::string>{"AAPL", "TSLA"}));
    // p3 is new and comes first in the event, and p2 and p1 arrive swapped; even so, AAPL and TSLA
    // keep their rows and SPY is added below them.
    m.apply(
        event::Positions{"ACC1",
                         {testing::position("p3", "SPY", 1, 500), testing::position("p2", "TSLA", -10, 242),
                          testing::position("p1", "AAPL", 50, 189)}},
        kNow);
    EXPECT_EQ(symbols(), (std::vector<std::string>{"AAPL", "TSLA", "SPY"}));
    // An orders event carries the orders that changed: each replaces its own row, a new
    // one is added below, a filled one leaves the working list.
    auto working = [&] {
        std::vector<std::string> out;
        for (const Order* o : m.working_orders()) out.push_back(*o->order_id);
        return out;
    };
    EXPECT_EQ(working(), (std::vector<std::string>{"9001"}));
    m.apply(event::Orders{"ACC1", {testing::order("9003", "TSLA", "SELL", 1, 250, "WORKING")}}, kNow);
    EXPECT_EQ(working(), (std::vector<std::string>{"9001", "9003"}));
    // 9001 comes back FILLED, so it leaves the working list, while the order list still holds all
    // three orders.
    m.apply(event::Orders{"ACC1", {testing::order("9001", "MSFT", "BUY", 10, 410.25, "FILLED")}}, kNow);
    EXPECT_EQ(working(), (std::vector<std::string>{"9003"}));
    EXPECT_EQ(m.account.orders.size(), 3u);
}

TEST(Model, OpenPnlFollowsTheMark) {
    const Position p = testing::position("p1", "AAPL", 100, 189.5);
    // (190 - 189.5) * 100 * 1 = 50 and (189 - 189.5) * 100 * 10 = -500: the gap between mark and
    // average cost, times quantity, times the third argument; with no mark there is no result.
    EXPECT_EQ(open_pnl(p, 190.0, 1.0), 50.0);
    EXPECT_EQ(open_pnl(p, 189.0, 10.0), -500.0);
    EXPECT_EQ(open_pnl(p, std::nullopt, 1.0), std::nullopt);
    Position short_one = testing::position("p2", "X", -20, 0);
    short_one.cost_basis.reset();
    short_one.cost = -840;  // average 42 from cost / quantity
    // With no cost basis the average is cost / quantity, -840 / -20 = 42, so the short gains (40 -
    // 42) * -20 = 40.
    EXPECT_EQ(open_pnl(short_one, 40.0, 1.0), 40.0);
    // The mark is the midpoint of bid and ask, (10 + 10.5) / 2 = 10.25; without an ask there is
    // none.
    EXPECT_EQ(mark_price(quote("A", 10.0, 10.5, std::nullopt)), 10.25);
    EXPECT_EQ(mark_price(quote("A", 10.0, std::nullopt, std::nullopt)), std::nullopt);
}

TEST(Model, SymbolsBeyondTheCapAreIgnored) {
    MarketModel m;
    for (std::size_t i = 0; i < kMaxSymbols + 10; ++i)
        m.apply(event::PriceUpdate{quote("S" + std::to_string(i), 1.0, 2.0, 1.5)}, kNow);
    // Symbols past the cap are dropped instead of pushing out earlier ones, so S0 stays.
    EXPECT_EQ(m.quotes.size(), kMaxSymbols);
    EXPECT_TRUE(m.quotes.contains("S0"));
}

}  // namespace
}  // namespace corvax::tui
