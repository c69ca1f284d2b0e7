// Each pane's view drawn from fixed states and compared with the text grid kept in
// snapshots/NAME.txt. CORVAX_UPDATE_SNAPSHOTS=1 rewrites the files (review the diff).
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>

#include <gtest/gtest.h>

#include "fixture.hpp"
#include "views.hpp"

namespace corvax::tui {
namespace {

using testing::kNow;

std::string snapshot_path(const std::string& name) {
    return std::string(CORVAX_TUI_SNAPSHOTS) + "/" + name + ".txt";
}

// With CORVAX_UPDATE_SNAPSHOTS set to any non-empty value, the grid's text overwrites the snapshot
// and nothing is compared; set but empty counts as unset.
void expect_snapshot(const std::string& name, const Grid& grid) {
    const std::string actual = grid.text();
    if (const char* update = std::getenv("CORVAX_UPDATE_SNAPSHOTS"); update && *update) {
        // Binary mode keeps the bytes exactly as text() makes them, so a file compares byte for
        // byte.
        std::ofstream(snapshot_path(name), std::ios::binary) << actual;
        return;
    }
    std::ifstream in(snapshot_path(name), std::ios::binary);
    // A missing file fails the case and prints the actual grid.
    ASSERT_TRUE(in) << "no snapshot " << snapshot_path(name) << "; actual:\n" << actual;
    std::stringstream expected;
    expected << in.rdbuf();
    EXPECT_EQ(actual, expected.str()) << "snapshot " << name;
}

// One pane case: a name that is also its snapshot file name, a grid size, a change to fresh
// fixture state, and the pane's draw function.
struct Case {
    std::string name;
    int width;
    int height;
    std::function<void(MarketModel&, UiState&)> change;
    void (*draw)(Grid&, Rect, const ViewInput&);
};

TEST(Views, PanesMatchTheirSnapshots) {
    // Each pane draws into a grid of exactly its case's size at Rect{0, 0, width, height}. In
    // ladder_no_book, selected 1 is MSFT, which the fixture gives no book.
    const Case cases[] = {
        {"watchlist", 80, 5, [](MarketModel&, UiState&) {}, draw_watchlist},
        {"watchlist_focus_elsewhere", 80, 5, [](MarketModel&, UiState& u) { u.focus = Pane::Positions; },
         draw_watchlist},
        {"watchlist_scrolls_to_cursor", 80, 3, [](MarketModel&, UiState& u) { u.selected = 2; },
         draw_watchlist},
        {"watchlist_empty", 80, 3, [](MarketModel&, UiState& u) { u.watchlist.clear(); }, draw_watchlist},
        {"watchlist_precision_delayed", 80, 3,
         [](MarketModel& m, UiState& u) {
             u.watchlist = {"EVIL"};
             Instrument evil;
             evil.symbol = "EVIL";
             evil.precision = 4;
             m.account.instruments.push_back(evil);
             m.apply(event::PriceUpdate{testing::quote("EVIL", 1.5, 1.75, 1.625)}, kNow);
             // Marked delayed after apply, since the quote factory never sets it.
             m.quotes["EVIL"].delayed = true;
         },
         draw_watchlist},
        {"ladder", 40, 8, [](MarketModel&, UiState&) {}, draw_ladder},
        {"ladder_exchanges", 40, 8, [](MarketModel&, UiState& u) { u.show_exchanges = true; }, draw_ladder},
        {"ladder_short", 40, 4, [](MarketModel&, UiState&) {}, draw_ladder},
        {"ladder_no_book", 40, 4, [](MarketModel&, UiState& u) { u.selected = 1; }, draw_ladder},
        {"ladder_cursor", 40, 8,
         [](MarketModel&, UiState& u) {
             u.focus = Pane::Ladder;
             // 190.09 is the second bid level in the fixture's AAPL book.
             u.ladder_price = 190.09;
         },
         draw_ladder},
        {"prints", 40, 6, [](MarketModel&, UiState&) {}, draw_prints},
        {"positions", 80, 4, [](MarketModel&, UiState&) {}, draw_positions},
        {"positions_cursor", 80, 4,
         [](MarketModel&, UiState& u) {
             u.focus = Pane::Positions;
             // p2 is the fixture's TSLA short.
             u.position_cursor = "p2";
         },
         draw_positions},
        {"orders", 80, 3, [](MarketModel&, UiState&) {}, draw_orders},
        {"orders_none", 80, 3, [](MarketModel& m, UiState&) { m.account.orders.clear(); }, draw_orders},
        // This session's orders below the broker's: one the broker works on (its row moves
        // below, with the broker's later word), one sent, one of unknown fate.
        {"orders_session", 100, 5,
         [](MarketModel& m, UiState& u) {
             m.account.orders.push_back(testing::order("9101", "AAPL", "BUY", 1, 190.12, "CANCELED"));
             OrderDraft d;
             d.symbol = "AAPL";
             d.kind = OrderKind::Limit;
             d.quantity = 1;
             d.limit_price = 190.12;
             // The third row is the only one whose last field is true, the one with unknown fate.
             u.session_orders = {{"#1", "9101", d, "working", false},
                                 {"#2", std::nullopt, d, "sent", false},
                                 {"#3", "9103", d, "unknown: check before resending", true}};
             u.focus = Pane::Orders;
             u.order_cursor = "#2";
         },
         draw_orders},
        {"status_armed", 80, 1, [](MarketModel&, UiState& u) { u.armed = true; }, draw_status},
        {"status", 80, 1, [](MarketModel&, UiState&) {}, draw_status},
        {"status_live_stream_ended", 80, 1,
         [](MarketModel& m, UiState& u) {
             m.account.current_account->paper_money = false;
             u.link = Link::StreamEnded;
             // 125'000 ms puts the last update two minutes and five seconds before kNow.
             m.last_update_ms = kNow - 125'000;
         },
         draw_status},
        {"message_problem", 80, 1,
         [](MarketModel&, UiState& u) {
             u.message = "Subscription failed: HTTP error: 503";
             u.message_is_problem = true;
         },
         draw_message},
        {"message_input", 80, 1, [](MarketModel&, UiState& u) { u.input = "NVD"; }, draw_message},
        {"ticket", 76, 16,
         [](MarketModel&, UiState& u) {
             TicketForm t;
             t.symbol = "AAPL";
             t.side = OrderSide::Sell;
             t.quantity = "5";
             t.kind = OrderKind::StopLimit;
             t.limit = "189.5";
             t.field = TicketForm::Field::Stop;
             t.problem = "STOP_LIMIT needs a stop price above zero";
             u.ticket = t;
         },
         draw_ticket},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from fresh fixture state, so one case's change never carries into the
        // next.
        MarketModel model = testing::market();
        UiState ui = testing::ui();
        c.change(model, ui);
        Grid grid(c.width, c.height);
        c.draw(grid, Rect{0, 0, c.width, c.height}, ViewInput{model, ui, kNow});
        expect_snapshot(c.name, grid);
    }
}

TEST(Views, WholeScreensMatchTheirSnapshots) {
    const std::pair<int, int> sizes[] = {{80, 24}, {100, 30}, {40, 10}};
    for (const auto& [width, height] : sizes) {
        // Each size is kept as screen_WIDTHxHEIGHT, from 40x10 up to 100x30.
        const std::string name = "screen_" + std::to_string(width) + "x" + std::to_string(height);
        SCOPED_TRACE(name);
        const MarketModel model = testing::market();
        const UiState ui = testing::ui();
        Grid grid(width, height);
        render(grid, ViewInput{model, ui, kNow});
        expect_snapshot(name, grid);
    }
    MarketModel model = testing::market();
    UiState ui = testing::ui();
    // The help screen is checked once, at 80x24.
    ui.show_help = true;
    Grid grid(80, 24);
    render(grid, ViewInput{model, ui, kNow});
    expect_snapshot("screen_help", grid);
}

TEST(Views, PeerTextReachesTheGridEscaped) {
    MarketModel model = testing::market();
    // Control bytes in broker-supplied text, namely ESC, BEL and CR, must reach the grid as
    // visible escapes; the checks below find none of the raw bytes.
    model.account.current_account->account_code = "A\x1b[2J\x07";
    model.account.orders.push_back(testing::order("X\x1b]0;t\x07", "MSFT", "BUY", 1, 1, "NEW\r"));
    UiState ui = testing::ui();
    Grid grid(100, 30);
    render(grid, ViewInput{model, ui, kNow});
    const std::string text = grid.text();
    EXPECT_EQ(text.find('\x1b'), std::string::npos);
    EXPECT_EQ(text.find('\x07'), std::string::npos);
    EXPECT_EQ(text.find('\r'), std::string::npos);
    // Escapes are written as \x with two lower-case hex digits, so CR shows as \x0d.
    EXPECT_NE(text.find("A\\x1b[2J\\x07"), std::string::npos) << text;
    EXPECT_NE(text.find("NEW\\x0d"), std::string::npos) << text;
}

TEST(Views, LayoutGivesEveryPaneItsShareAndFitsTheScreen) {
    // At 80x24 with 3 symbols, status and message take one row each and the watchlist takes 4
    // rows, the symbols plus one. Ladder and prints share rows 5 to 13 with a one-column gap at
    // column 40. Positions take 5 rows and orders 4, ending just above the message on row 23.
    EXPECT_EQ(layout_for(80, 24, 3), (Layout{.status = {0, 0, 80, 1},
                                             .watchlist = {1, 0, 80, 4},
                                             .ladder = {5, 0, 40, 9},
                                             .prints = {5, 41, 39, 9},
                                             .positions = {14, 0, 80, 5},
                                             .orders = {19, 0, 80, 4},
                                             .message = {23, 0, 80, 1}}));
    // Twenty symbols on 80x50 all show.
    EXPECT_EQ(layout_for(80, 50, 20).watchlist.height, 21);
    // At every height from kMinHeight up, the orders pane must end at or above h - 1, which leaves
    // the last row to the message; std::max keeps that bound at 1 or more.
    for (int h = kMinHeight; h < 60; ++h) {
        const Layout l = layout_for(80, h, 20);
        EXPECT_LE(l.orders.row + l.orders.height, std::max(1, h - 1)) << h;
    }
}

}  // namespace
}  // namespace corvax::tui
