#pragma once
/// What the user has chosen on screen: the watchlist, the cursor, the focused pane and
/// the toggles, plus what trading shows (armed or not, this session's orders, the ticket).
/// A plain value owned by the UI thread.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "corvax/order_entry.hpp"

namespace corvax::tui {

/// The panes the cursor can be in.
enum class Pane { Watchlist, Positions, Orders, Ladder };

/// A text for the message line, already escaped; `problem` shows it as a warning.
struct Note {
    std::string text;
    bool problem = false;
};

/// One order this session sent, as the orders pane lists it below the broker's working orders.
struct SessionOrderRow {
    std::string key;                      ///< stable row key ("#1", "#2", ...)
    std::optional<std::string> order_id;  ///< the broker's id once known
    OrderDraft order;
    std::string status;  ///< "sending", "sent", "working", "filled 10", "rejected: ...", "unknown: ..."
    bool problem = false;
};

/// The order ticket being filled in: a side, a quantity, a type, prices and a time in force.
struct TicketForm {
    enum class Field { Side, Quantity, Type, Limit, Stop, Tif };
    std::string symbol;
    OrderSide side = OrderSide::Buy;
    std::string quantity;
    OrderKind kind = OrderKind::Limit;
    std::string limit;
    std::string stop;
    TimeInForce tif = TimeInForce::Day;
    Field field = Field::Quantity;
    std::uint64_t preview_id = 0;         ///< the preview asked for last (0: none)
    std::optional<OrderDraft> previewed;  ///< the order the preview lines are about
    bool preview_ready = false;           ///< the broker's preview arrived for `previewed`
    std::vector<std::string> preview;     ///< the preview's lines (already escaped)
    std::string problem;                  ///< why the ticket cannot go on (already escaped)
};

/// Where the session to the broker stands.
enum class Link { Connecting, Connected, StreamEnded, Failed };

/// Most symbols on the watchlist.
inline constexpr std::size_t kMaxWatchlist = 200;

struct UiState {
    std::vector<std::string> watchlist;  ///< in the order the user gave them
    std::size_t selected = 0;            ///< index into `watchlist`
    Pane focus = Pane::Watchlist;
    std::string position_cursor;  ///< key of the position under the cursor (empty: the first)
    std::string order_cursor;     ///< key of the order under the cursor (empty: the first)
    bool show_exchanges = false;  ///< per-exchange sizes beside the ladder's sizes
    bool show_help = false;
    std::optional<std::string> input;  ///< the symbol being typed after 'a'
    Link link = Link::Connecting;
    std::string broker;   ///< "dxtrade" or "ibkr"
    std::string message;  ///< the message line (already escaped)
    bool message_is_problem = false;
    bool armed = false;                           ///< trading keys send orders
    std::optional<double> ladder_price;           ///< the ladder's cursor (a price of the book)
    std::vector<SessionOrderRow> session_orders;  ///< this session's orders, oldest first
    std::optional<TicketForm> ticket;             ///< the order ticket, while open
    std::vector<std::string> hotkey_help;         ///< "Shift+!  limit_buy 1 (+0)" lines for the help

    /// The symbol under the watchlist cursor, empty with an empty watchlist.
    std::string selected_symbol() const;
};

}  // namespace corvax::tui
