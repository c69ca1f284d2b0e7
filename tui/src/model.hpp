#pragma once
/// The market picture the screen is drawn from: the core's account state plus the
/// quotes with their tick direction, the books and the prints, folded from broker events.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "corvax/events.hpp"
#include "corvax/state.hpp"
#include "corvax/types.hpp"

namespace corvax::tui {

/// Most symbols the model keeps quotes, books or prints for; later symbols are ignored.
inline constexpr std::size_t kMaxSymbols = 1000;
/// Most price levels kept per side of a book.
inline constexpr std::size_t kMaxLevels = 50;
/// Most prints kept per symbol (the newest).
inline constexpr std::size_t kMaxPrints = 200;
/// Most orders in a final state kept (the latest); working orders are all kept.
inline constexpr std::size_t kMaxFinalOrders = 200;

/// Direction of the last change of a price.
enum class Tick { None, Up, Down };

/// One symbol's quote, merged field by field from partial updates.
struct QuoteRow {
    PriceQuote quote;
    std::optional<double> bid_size;
    std::optional<double> ask_size;
    std::optional<double> last_size;
    std::optional<double> prev_close;  ///< the previous session's close, when the broker gives it
    bool delayed = false;              ///< the broker sends delayed data for this symbol
    Tick tick = Tick::None;            ///< direction of the last change of `last`
};

/// One symbol's order book as last sent: bids best (highest) first, asks best (lowest) first.
struct Book {
    std::vector<DepthLevel> bids;
    std::vector<DepthLevel> asks;
};

/// One trade of time and sales.
struct Print {
    std::int64_t time = 0;  ///< epoch milliseconds
    double price = 0.0;
    double size = 0.0;
    std::string exchange;
    Tick tick = Tick::None;  ///< against the print before it
};

/// A plain value owned by the UI thread; events reach it over the channel, never from
/// another thread directly.
class MarketModel {
  public:
    /// Accounts, positions, orders and instruments, reconciled by the core's own rules.
    AppState account;
    std::map<std::string, QuoteRow> quotes;
    std::map<std::string, Book> books;
    std::map<std::string, std::deque<Print>> prints;  ///< newest first
    /// Position and order keys in the order first seen: rows are listed in this order so
    /// that an update never moves a row.
    std::vector<std::string> position_order;
    std::vector<std::string> order_order;
    std::optional<std::int64_t> last_update_ms;  ///< wall clock of the last event with data
    std::uint64_t events = 0;                    ///< events folded so far

    /// Starts from the state a connect built.
    void seed(AppState state, std::int64_t now_ms);
    /// Folds one event in; never fails.
    void apply(BrokerEvent event, std::int64_t now_ms);

    /// The positions in their stable order.
    std::vector<const Position*> positions_in_order() const;
    /// The working orders (not in a final state) in their stable order.
    std::vector<const Order*> working_orders() const;
    /// The symbol a position is held in: its symbol or the symbol of its instrument id.
    std::optional<std::string> traded_symbol(const Position& position) const;
    /// The position's name on screen: its traded symbol, else its position code, else "?".
    std::string position_symbol(const Position& position) const;
    /// The instrument of `symbol`, when the broker listed it.
    const Instrument* instrument(const std::string& symbol) const;

  private:
    void fold_quote(PriceQuote&& quote);
    void fold_orders(event::Orders&& orders);
    void drop_old_final_orders();
    void fold_depth(event::MarketDepth&& depth);
    void fold_print(event::TimeAndSale&& sale);
    void note_keys();
};

/// The key a position keeps across updates: uid, else position code, else symbol.
std::string position_key(const Position& position);
/// The key an order keeps across updates: order id, else chain id, else client order id.
std::string order_key(const Order& order);
/// Whether an order is still working (not filled, cancelled, rejected or expired).
bool is_working(const Order& order);

/// The price a position is valued at: last, else the mid of bid and ask.
std::optional<double> mark_price(const PriceQuote& quote);
/// Average cost per unit: cost basis, else cost divided by quantity.
std::optional<double> average_cost(const Position& position);
/// Open profit or loss at `mark`: (mark - average cost) x quantity x multiplier.
std::optional<double> open_pnl(const Position& position, std::optional<double> mark, double multiplier);

}  // namespace corvax::tui
