/*
 * Builds a fixed market picture for the tests. Small factories fill Account, Position, Order and
 * PriceQuote with only the fields the tests read. market() seeds a MarketModel from an AppState,
 * then feeds it price, depth and print events, each applied at kNow - 400, so the last update lies
 * 400 ms before the fixed now. ui() gives the matching UiState. Every call returns a fresh value,
 * so a test may change its copy freely.
 */
#pragma once
// A fixed market picture the view and controller tests draw from.

#include "model.hpp"
#include "ui_state.hpp"

namespace corvax::tui::testing {

/// 2024-03-05 15:00:00 UTC: the fixed "now" of the snapshots.
inline constexpr std::int64_t kNow = 1709650800000;

// The account is always paper money, and account_code stays nullopt unless a code is passed.
inline Account paper_account(std::string id, std::optional<std::string> code = std::nullopt) {
    Account a;
    a.id = std::move(id);
    a.account_code = std::move(code);
    a.paper_money = true;
    return a;
}

// Every position belongs to ACC1, the account that market() seeds and that the tests' Positions
// events name; a negative quantity, as for TSLA below, is a short.
inline Position position(std::string uid, std::string symbol, double quantity, double cost_basis) {
    Position p;
    p.uid = std::move(uid);
    p.account_id = "ACC1";
    p.symbol = std::move(symbol);
    p.quantity = quantity;
    p.cost_basis = cost_basis;
    return p;
}

// Every order is a LIMIT on ACC1, and side and status are free strings, so tests can pass WORKING,
// FILLED or CANCELED as the broker would.
inline Order order(std::string id, std::string symbol, std::string side, double quantity, double price,
                   std::string status) {
    Order o;
    o.order_id = std::move(id);
    o.account = "ACC1";
    o.instrument = std::move(symbol);
    o.side = std::move(side);
    o.type = "LIMIT";
    o.quantity = quantity;
    o.limit_price = price;
    o.status = std::move(status);
    return o;
}

// A price left nullopt is absent from the update; the model tests show that such an update keeps
// the row's earlier value for that field.
inline PriceQuote quote(std::string symbol, std::optional<double> bid, std::optional<double> ask,
                        std::optional<double> last, std::optional<std::int64_t> volume = std::nullopt) {
    PriceQuote q;
    q.symbol = std::move(symbol);
    q.bid = bid;
    q.ask = ask;
    q.last = last;
    q.volume = volume;
    return q;
}

/// A paper account with two positions, a working and a filled order, quotes for AAPL
/// and MSFT, a book and three prints for AAPL.
inline MarketModel market() {
    MarketModel m;
    AppState s;
    s.current_account = paper_account("ACC1", "DEMO1");
    s.accounts = {*s.current_account};
    s.positions = {position("p1", "AAPL", 100, 189.505), position("p2", "TSLA", -20, 242.0)};
    s.orders = {order("9001", "MSFT", "BUY", 10, 410.25, "WORKING"),
                order("9002", "AAPL", "SELL", 5, 191, "FILLED")};
    m.seed(std::move(s), kNow - 400);
    m.apply(event::PriceUpdate{quote("AAPL", 190.10, 190.12, 190.00, 1234567)}, kNow - 400);
    // This update carries only a last, so the bid and ask from the one before stay, and the last
    // moves from 190.00 up to 190.11, giving AAPL an up tick.
    m.apply(event::PriceUpdate{quote("AAPL", std::nullopt, std::nullopt, 190.11)}, kNow - 400);
    // prev_close is set on the row directly because quote() never fills it.
    m.quotes["AAPL"].prev_close = 188.00;
    // MSFT gets no last, so its row has no tick direction.
    m.apply(event::PriceUpdate{quote("MSFT", 410.00, 410.50, std::nullopt)}, kNow - 400);
    m.apply(event::PriceUpdate{quote("TSLA", 240.00, 240.20, 241.5, 99000)}, kNow - 400);
    // The TSLA last falls from 241.5 to 240.1, a down tick.
    m.apply(event::PriceUpdate{quote("TSLA", std::nullopt, std::nullopt, 240.1)}, kNow - 400);
    // Each side is given worst first; the model keeps each side best first, so bids start at
    // 190.10 and asks at 190.12.
    m.apply(event::MarketDepth{"AAPL",
                               {DepthLevel{190.09, 500, {}},
                                DepthLevel{190.10, 300, {{"NSDQ", 100}, {"ARCA", 200}}}},
                               {DepthLevel{190.13, 400, {}}, DepthLevel{190.12, 200, {{"EDGX", 200}}}}},
            kNow - 400);
    // Prints go in oldest first and the model keeps them newest first, so the 12.5-share print
    // with no exchange leads.
    m.apply(event::TimeAndSale{"AAPL", "NSDQ", kNow - 3000, 190.10, 100}, kNow - 400);
    m.apply(event::TimeAndSale{"AAPL", "ARCA", kNow - 2000, 190.12, 50}, kNow - 400);
    m.apply(event::TimeAndSale{"AAPL", "", kNow - 1000, 190.11, 12.5}, kNow - 400);
    return m;
}

inline UiState ui() {
    UiState u;
    u.watchlist = {"AAPL", "MSFT", "SPY"};
    u.link = Link::Connected;
    u.broker = "dxtrade";
    return u;
}

}  // namespace corvax::tui::testing
