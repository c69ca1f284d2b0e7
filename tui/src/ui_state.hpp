#pragma once
/// What the user has chosen on screen: the watchlist, the cursor, the focused pane and
/// the toggles. A plain value owned by the UI thread.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace corvax::tui {

/// The panes the cursor can be in.
enum class Pane { Watchlist, Positions, Orders };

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

    /// The symbol under the watchlist cursor, empty with an empty watchlist.
    std::string selected_symbol() const;
};

}  // namespace corvax::tui
