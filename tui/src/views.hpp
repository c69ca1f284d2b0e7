#pragma once
/// Pure view functions: each draws one pane of a snapshot into a rectangle of the grid.

#include <cstdint>
#include <string>
#include <vector>

#include "grid.hpp"
#include "model.hpp"
#include "ui_state.hpp"

namespace corvax::tui {

struct Rect {
    int row = 0;
    int col = 0;
    int width = 0;
    int height = 0;

    friend bool operator==(const Rect&, const Rect&) = default;
};

/// The smallest terminal the full layout fits in.
inline constexpr int kMinWidth = 60;
inline constexpr int kMinHeight = 16;

/// Where each pane goes on a `width` x `height` screen with `symbols` on the watchlist.
struct Layout {
    Rect status;
    Rect watchlist;
    Rect ladder;
    Rect prints;
    Rect positions;
    Rect orders;
    Rect message;

    friend bool operator==(const Layout&, const Layout&) = default;
};
Layout layout_for(int width, int height, std::size_t symbols);

/// Everything a frame is drawn from; `now_ms` is the wall clock (epoch milliseconds).
struct ViewInput {
    const MarketModel& model;
    const UiState& ui;
    std::int64_t now_ms = 0;
};

void draw_status(Grid& grid, Rect area, const ViewInput& in);
void draw_watchlist(Grid& grid, Rect area, const ViewInput& in);
void draw_ladder(Grid& grid, Rect area, const ViewInput& in);
void draw_prints(Grid& grid, Rect area, const ViewInput& in);
void draw_positions(Grid& grid, Rect area, const ViewInput& in);
void draw_orders(Grid& grid, Rect area, const ViewInput& in);
void draw_message(Grid& grid, Rect area, const ViewInput& in);
void draw_help(Grid& grid, Rect area, const UiState& ui);
void draw_ticket(Grid& grid, Rect area, const ViewInput& in);

/// One row of the orders pane: a broker's working order (not sent by this session), or an
/// order this session sent (with the broker's record once it is working).
struct OrderRow {
    std::string key;               ///< the row's stable key, for the cursor
    const Order* order = nullptr;  ///< the broker's record: working for its own rows, any state for ours
    const SessionOrderRow* session = nullptr;  ///< this session's order, when it is one
};
/// The orders pane's rows: the broker's working orders first, then this session's orders.
std::vector<OrderRow> order_rows(const MarketModel& model, const UiState& ui);

/// Blanks `grid` and draws the whole screen at the grid's size.
void render(Grid& grid, const ViewInput& in);

/// "12:34:56": the local time of day of `epoch_ms`.
std::string clock_time(std::int64_t epoch_ms);

}  // namespace corvax::tui
