/*
 * Draws a whole trading screen from one market snapshot and UI state into a Grid of styled cells.
 * render blanks the grid and asks layout_for to split the screen into seven rectangles. It then
 * calls each pane's draw function with the same ViewInput, so every pane reads the same model, UI
 * state and clock, and it draws the ticket and help boxes last so they cover the panes. Helpers in
 * the anonymous namespace turn optional numbers into text, with "--" for missing or non-finite
 * values, pick styles by sign or tick, and clip each write to its pane. Scrolling lists use
 * scroll_start to keep their cursor row in view.
 */
#include "views.hpp"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "corvax/peer_text.hpp"

namespace corvax::tui {

namespace {

// A broker's text made safe for the terminal and short enough for a column.
std::string safe(std::string_view text, std::size_t max_chars = 40) {
    // The default cap is 40 characters; callers pass smaller caps so the text fits their
    // fixed-width columns.
    return peer_text(text, max_chars);
}

// Uses the instrument's own decimal places only when given and within 0..8, else 2: a precision of
// 12 or -1 both give 2.
int precision_of(const MarketModel& model, const std::string& symbol) {
    if (const Instrument* i = model.instrument(symbol);
        i && i->precision && *i->precision >= 0 && *i->precision <= 8)
        return *i->precision;
    return 2;
}

std::string price_text(std::optional<double> value, int precision) {
    // Missing, NaN and infinite values all show as "--"; otherwise 101.5 at precision 2 gives
    // "101.50".
    if (!value || !std::isfinite(*value)) return "--";
    return fmt::format("{:.{}f}", *value, precision);
}

std::string signed_text(std::optional<double> value, int precision, std::string_view suffix = "") {
    if (!value || !std::isfinite(*value)) return "--";
    // The + flag forces a sign, so 1.5 at 2 decimals with suffix "%" reads "+1.50%".
    return fmt::format("{:+.{}f}{}", *value, precision, suffix);
}

// Whole quantities without decimals, fractional ones with up to four.
std::string quantity_text(std::optional<double> value) {
    if (!value || !std::isfinite(*value)) return "--";
    // Whole values below 1e15 in magnitude print through long long, so 100.0 gives "100"; the
    // bound keeps the cast within range.
    if (*value == std::floor(*value) && std::fabs(*value) < 1e15)
        return fmt::format("{}", static_cast<long long>(*value));
    // Fractional values print with four decimals and lose trailing zeros: 0.25 gives "0.2500",
    // then "0.25".
    std::string text = fmt::format("{:.4f}", *value);
    while (text.back() == '0') text.pop_back();
    return text;
}

std::string volume_text(std::optional<std::int64_t> value) {
    if (!value) return "--";
    const double v = static_cast<double>(*value);
    // A billion or more gets a B suffix and a million or more an M, both with two decimals:
    // 2,500,000 gives "2.50M". Smaller volumes print in full.
    if (std::fabs(v) >= 1e9) return fmt::format("{:.2f}B", v / 1e9);
    if (std::fabs(v) >= 1e6) return fmt::format("{:.2f}M", v / 1e6);
    return fmt::format("{}", *value);
}

Style tick_style(Tick tick) {
    return tick == Tick::Up ? Style::Up : tick == Tick::Down ? Style::Down : Style::Normal;
}

Style sign_style(std::optional<double> value) {
    // Zero and missing both stay Normal, so an unchanged value is not coloured.
    if (!value || *value == 0.0) return Style::Normal;
    return *value > 0 ? Style::Up : Style::Down;
}

char tick_mark(Tick tick) {
    return tick == Tick::Up ? '+' : tick == Tick::Down ? '-' : ' ';
}

// The first row shown of a list of `count` rows with the cursor at `cursor`, `visible` rows high.
std::size_t scroll_start(std::size_t cursor, std::size_t count, int visible) {
    // Starts at 0 when every row fits. Otherwise the cursor row sits at the bottom once it passes
    // the first screen, capped so the last screen stays full: cursor 12, 20 rows and 5 visible
    // give min(8, 15) = 8, showing rows 8..12.
    if (visible <= 0 || count <= static_cast<std::size_t>(visible)) return 0;
    const auto v = static_cast<std::size_t>(visible);
    return cursor < v ? 0 : std::min(cursor + 1 - v, count - v);
}

void header(Grid& grid, Rect area, int row, const std::string& text) {
    // The whole row is painted first so the header style runs past the end of the text to the
    // pane's edge.
    grid.paint(area.row + row, area.col, area.width, Style::Header);
    grid.put(area.row + row, area.col, text, Style::Header, area.width);
}

void line(Grid& grid, Rect area, int row, const std::string& text, Style style = Style::Normal) {
    // Rows past the pane's height are dropped, so callers may loop without checking the bottom
    // edge.
    if (row >= area.height) return;
    grid.put(area.row + row, area.col, text, style, area.width);
}

// Styles `count` cells starting at column `col` of a pane row (clipped to the pane).
void paint(Grid& grid, Rect area, int row, int col, int count, Style style) {
    if (row >= area.height || col >= area.width) return;
    // The count is clipped to the columns left: column 30 with count 11 in a 35-wide pane paints 5
    // cells.
    grid.paint(area.row + row, area.col + col, std::min(count, area.width - col), style);
}

std::string_view link_text(Link link) {
    switch (link) {
        case Link::Connecting:
            return "Connecting";
        case Link::Connected:
            return "Connected";
        case Link::StreamEnded:
            return "Stream ended";
        case Link::Failed:
            return "Connection failed";
    }
    // Reached only for a value outside the enumerators.
    return "?";
}

// A broker's final status word as the session's rows say it.
std::string final_word(std::string_view status) {
    // Several broker spellings collapse into one lower-case word. Any other word is shown as the
    // broker's text, cut to 20 characters.
    if (status == "CANCELED" || status == "CANCELLED" || status == "Cancelled") return "cancelled";
    if (status == "FILLED" || status == "COMPLETED" || status == "Filled") return "filled";
    if (status == "REJECTED" || status == "Inactive") return "rejected";
    if (status == "EXPIRED") return "expired";
    return safe(status, 20);
}

std::string age_text(std::int64_t age_ms) {
    // Negative ages clamp to zero.
    if (age_ms < 0) age_ms = 0;
    // Under a minute shows tenths of a second, so 4,300 ms gives "4.3s". From a minute on it shows
    // minutes and zero-padded seconds, so 125,000 ms gives "2m05s".
    if (age_ms < 60'000) return fmt::format("{:.1f}s", static_cast<double>(age_ms) / 1000.0);
    return fmt::format("{}m{:02}s", age_ms / 60'000, (age_ms / 1000) % 60);
}

}  // namespace

std::string UiState::selected_symbol() const {
    // An out-of-range selection, such as any index into an empty watchlist, yields an empty
    // symbol; the panes test for it.
    return selected < watchlist.size() ? watchlist[selected] : std::string();
}

std::string clock_time(std::int64_t epoch_ms) {
    // Integer division drops the milliseconds before the conversion to local time.
    const std::time_t seconds = static_cast<std::time_t>(epoch_ms / 1000);
    std::tm local{};
    // If localtime_r fails, a placeholder of the same width keeps the column aligned.
    if (localtime_r(&seconds, &local) == nullptr) return "--:--:--";
    return fmt::format("{:02}:{:02}:{:02}", local.tm_hour, local.tm_min, local.tm_sec);
}

// On an 80x24 screen with 5 symbols: body 22, watch 6, rest 16, middle 8, positions 4, orders 4.
// That gives the ladder {7,0,40,8}, prints {7,41,39,8}, positions {15,0,80,4}, orders {19,0,80,4}
// and message {23,0,80,1}.
Layout layout_for(int width, int height, std::size_t symbols) {
    Layout l;
    // The body excludes the status row at the top and the message row at the bottom.
    const int body = std::max(0, height - 2);
    // One header row plus one row per symbol; capping the count at 1000 keeps the conversion to
    // int small.
    const int wanted = static_cast<int>(std::min<std::size_t>(symbols, 1000)) + 1;
    // The watchlist wants room for every symbol but takes at most 45% of the body. It never drops
    // below 2 rows, a header and one symbol.
    const int watch = std::min(std::max(2, wanted), std::max(2, body * 45 / 100));
    const int rest = std::max(0, body - watch);
    const int middle = rest * 55 / 100;
    // Rounding up gives positions the extra row when the remainder is odd.
    const int positions = (rest - middle + 1) / 2;
    const int orders = rest - middle - positions;
    const int left = width / 2;
    l.status = {0, 0, width, std::min(1, height)};
    l.watchlist = {1, 0, width, watch};
    l.ladder = {1 + watch, 0, left, middle};
    // Starting one column past the ladder leaves a blank column between the two panes.
    l.prints = {1 + watch, left + 1, std::max(0, width - left - 1), middle};
    l.positions = {1 + watch + middle, 0, width, positions};
    l.orders = {1 + watch + middle + positions, 0, width, orders};
    // The message row exists only on screens at least 2 rows high, so it never overlaps the status
    // row.
    l.message = {std::max(0, height - 1), 0, width, height >= 2 ? 1 : 0};
    return l;
}

void draw_status(Grid& grid, Rect area, const ViewInput& in) {
    if (area.height <= 0) return;
    const auto& account = in.model.account.current_account;
    int col = area.col;
    auto put = [&](std::string_view text, Style style = Style::Normal) {
        // Each write is limited to the cells left before the pane's right edge, and col advances
        // by the value grid.put returns.
        col += grid.put(area.row, col, text, style, std::max(0, area.col + area.width - col));
    };
    put(" corvax  ");
    if (account) {
        // Shows the account code when present, else the id.
        put(safe(account->account_code.value_or(account->id), 20));
        put(" ");
        // paper_money has three states: true and false choose PAPER or LIVE, and an unset value
        // shows UNKNOWN in the live style.
        if (account->paper_money == true)
            put(" PAPER ", Style::Paper);
        else if (account->paper_money == false)
            put(" LIVE ", Style::Live);
        else
            put(" UNKNOWN ", Style::Live);
    } else {
        put("no account");
    }
    if (in.ui.armed) {
        put(" ");
        put(" ARMED ", Style::Live);
    }
    put(fmt::format("  {}  {}", in.ui.broker, link_text(in.ui.link)));
    if (in.model.last_update_ms)
        put(fmt::format("  updated {} ago", age_text(in.now_ms - *in.model.last_update_ms)));
    constexpr std::string_view kHint = "? help  q quit ";
    const int hint_col = area.col + area.width - static_cast<int>(kHint.size());
    // The hint sits at the right edge only when at least one blank column would separate it from
    // the status text.
    if (hint_col > col + 1) grid.put(area.row, hint_col, kHint, Style::Dim);
}

void draw_watchlist(Grid& grid, Rect area, const ViewInput& in) {
    if (area.height <= 0) return;
    header(grid, area, 0,
           fmt::format("  {:<8}{:>10}{:>10}{:>11}{:>9}{:>9}{:>11}", "SYMBOL", "BID", "ASK", "LAST", "CHG",
                       "CHG%", "VOLUME"));
    const auto& list = in.ui.watchlist;
    if (list.empty()) {
        line(grid, area, 1, "  No symbols: press a to add one", Style::Dim);
        return;
    }
    // One row of the pane goes to the header.
    const int visible = area.height - 1;
    const std::size_t first = scroll_start(in.ui.selected, list.size(), visible);
    for (int r = 0; r < visible && first + static_cast<std::size_t>(r) < list.size(); ++r) {
        const std::size_t index = first + static_cast<std::size_t>(r);
        const std::string& symbol = list[index];
        const int prec = precision_of(in.model, symbol);
        const auto found = in.model.quotes.find(symbol);
        const QuoteRow* q = found == in.model.quotes.end() ? nullptr : &found->second;
        std::optional<double> change;
        std::optional<double> change_pct;
        // Change needs a last price and a non-zero previous close: last 105 against a close of 100
        // gives +5.00 and +5.00%.
        if (q && q->quote.last && q->prev_close && *q->prev_close != 0.0) {
            change = *q->quote.last - *q->prev_close;
            change_pct = *change / *q->prev_close * 100.0;
        }
        const bool cursor = index == in.ui.selected;
        // The selected row shows '>' while the watchlist has focus, and '*' otherwise so the
        // selection stays visible.
        const char mark = !cursor ? ' ' : in.ui.focus == Pane::Watchlist ? '>' : '*';
        std::string text = fmt::format(
            "{} {:<8.8}{:>10}{:>10}{:>10}{}{:>9}{:>9}{:>11}{}", mark, safe(symbol, 8),
            price_text(q ? q->quote.bid : std::nullopt, prec),
            price_text(q ? q->quote.ask : std::nullopt, prec),
            price_text(q ? q->quote.last : std::nullopt, prec), tick_mark(q ? q->tick : Tick::None),
            signed_text(change, prec), signed_text(change_pct, 2, "%"),
            volume_text(q ? q->quote.volume : std::nullopt), q && q->delayed ? " delayed" : "");
        const int row = 1 + r;
        line(grid, area, row, text);
        // Column 30 spans 11 cells: the 10-wide LAST column plus the tick mark at column 40, both
        // coloured by the last tick.
        if (q) paint(grid, area, row, 30, 11, tick_style(q->tick));
        // Columns 41..58 hold the 9-wide CHG and CHG% columns, coloured by the sign of the change.
        paint(grid, area, row, 41, 18, sign_style(change));
        // The cursor style is painted last so it overrides the tick and sign colours across the
        // row.
        if (cursor && in.ui.focus == Pane::Watchlist) paint(grid, area, row, 0, area.width, Style::Cursor);
    }
}

void draw_ladder(Grid& grid, Rect area, const ViewInput& in) {
    if (area.height <= 0) return;
    const std::string symbol = in.ui.selected_symbol();
    header(grid, area, 0, symbol.empty() ? std::string("Depth") : fmt::format("Depth {}", safe(symbol, 20)));
    // The two header rows need a height of at least 2 before any level can be drawn.
    if (area.height <= 1) return;
    header(grid, area, 1, fmt::format("  {:>9} {:>10} {:>8}", "BID SZ", "PRICE", "ASK SZ"));
    const auto found = in.model.books.find(symbol);
    if (found == in.model.books.end() || (found->second.bids.empty() && found->second.asks.empty())) {
        line(grid, area, 2, symbol.empty() ? "  No symbol selected" : "  No depth yet", Style::Dim);
        return;
    }
    const Book& book = found->second;
    const int prec = precision_of(in.model, symbol);
    const int rows = area.height - 2;
    // Bids start with half the rows, asks take what bids leave, then bids take what asks leave.
    // With 10 rows, 20 bids and 1 ask: bids 5, asks 1, bids_shown 9.
    const int bids = std::min<int>(static_cast<int>(book.bids.size()), rows / 2);
    const int asks = std::min<int>(static_cast<int>(book.asks.size()), rows - bids);
    const int bids_shown = std::min<int>(static_cast<int>(book.bids.size()), rows - asks);
    auto exchanges = [&](const DepthLevel& level) {
        std::string text;
        if (!in.ui.show_exchanges) return text;
        for (const auto& [code, size] : level.exchanges) text += fmt::format(" {} {}", safe(code, 8), size);
        return text;
    };
    // The ladder's cursor: a '*' beside its price while the ladder has the focus.
    const bool focused = in.ui.focus == Pane::Ladder;
    auto cursor_at = [&](int row, double price) {
        // The cursor matches a level only on exact equality of ladder_price and the level's price.
        if (!focused || in.ui.ladder_price != price) return;
        grid.put(area.row + row, area.col + 1, "*", Style::Cursor, 1);
        paint(grid, area, row, 0, 31, Style::Cursor);
    };
    int row = 2;
    // Asks are drawn in reverse so asks[0] sits directly above bids[0]; both inside levels get '>'
    // and the Inside style.
    for (int i = asks - 1; i >= 0; --i, ++row) {
        const DepthLevel& level = book.asks[static_cast<std::size_t>(i)];
        line(grid, area, row,
             fmt::format("{} {:>9} {:>10} {:>8}{}", i == 0 ? '>' : ' ', "", price_text(level.price, prec),
                         level.size, exchanges(level)));
        // Cells 22..30 are the space and the 8-wide ask-size column; 31 is the width of the fixed
        // columns.
        paint(grid, area, row, 22, 9, Style::Down);
        if (i == 0) paint(grid, area, row, 0, 31, Style::Inside);
        cursor_at(row, level.price);
    }
    for (int i = 0; i < bids_shown; ++i, ++row) {
        const DepthLevel& level = book.bids[static_cast<std::size_t>(i)];
        line(grid, area, row,
             fmt::format("{} {:>9} {:>10} {:>8}{}", i == 0 ? '>' : ' ', level.size,
                         price_text(level.price, prec), "", exchanges(level)));
        // Cells 2..10 are the 9-wide bid-size column.
        paint(grid, area, row, 2, 9, Style::Up);
        if (i == 0) paint(grid, area, row, 0, 31, Style::Inside);
        cursor_at(row, level.price);
    }
}

void draw_prints(Grid& grid, Rect area, const ViewInput& in) {
    if (area.height <= 0) return;
    const std::string symbol = in.ui.selected_symbol();
    header(grid, area, 0,
           symbol.empty() ? std::string("Time & sales") : fmt::format("Time & sales {}", safe(symbol, 20)));
    if (area.height <= 1) return;
    header(grid, area, 1, fmt::format("{:<8} {:>10} {:>8} {}", "TIME", "PRICE", "SIZE", "EXCH"));
    const auto found = in.model.prints.find(symbol);
    if (found == in.model.prints.end() || found->second.empty()) {
        line(grid, area, 2, symbol.empty() ? "No symbol selected" : "No trades yet", Style::Dim);
        return;
    }
    const int prec = precision_of(in.model, symbol);
    int row = 2;
    for (const Print& p : found->second) {
        // Prints are drawn in their stored order until the pane is full; the rest are not shown.
        if (row >= area.height) break;
        line(grid, area, row,
             fmt::format("{:<8} {:>10} {:>8} {}", clock_time(p.time), price_text(p.price, prec),
                         quantity_text(p.size), safe(p.exchange, 8)));
        // Cells 9..18 are the 10-wide PRICE column, after the 8-wide time and a space.
        paint(grid, area, row, 9, 10, tick_style(p.tick));
        ++row;
    }
}

void draw_positions(Grid& grid, Rect area, const ViewInput& in) {
    if (area.height <= 0) return;
    header(
        grid, area, 0,
        fmt::format("  {:<10}{:>10}{:>12}{:>12}{:>14}", "POSITION", "QTY", "AVG COST", "LAST", "OPEN P&L"));
    const auto rows = in.model.positions_in_order();
    if (rows.empty()) {
        line(grid, area, 1, "  No open positions", Style::Dim);
        return;
    }
    std::size_t cursor = 0;
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (position_key(*rows[i]) == in.ui.position_cursor) cursor = i;
    const int visible = area.height - 1;
    const std::size_t first = scroll_start(cursor, rows.size(), visible);
    for (int r = 0; r < visible && first + static_cast<std::size_t>(r) < rows.size(); ++r) {
        const std::size_t index = first + static_cast<std::size_t>(r);
        const Position& p = *rows[index];
        const std::string symbol = in.model.position_symbol(p);
        const auto quote = in.model.quotes.find(symbol);
        // Without a quote the mark is empty, and open_pnl receives the empty mark.
        const std::optional<double> mark =
            quote == in.model.quotes.end() ? std::nullopt : mark_price(quote->second.quote);
        const Instrument* instrument = in.model.instrument(symbol);
        // A missing or non-positive multiplier counts as 1.
        const double multiplier = instrument && instrument->multiplier && *instrument->multiplier > 0
                                      ? *instrument->multiplier
                                      : 1.0;
        const auto pnl = open_pnl(p, mark, multiplier);
        const int prec = precision_of(in.model, symbol);
        const bool cursor_here = in.ui.focus == Pane::Positions && index == cursor;
        const int row = 1 + r;
        line(grid, area, row,
             fmt::format("{} {:<10.10}{:>10}{:>12}{:>12}{:>14}", cursor_here ? '>' : ' ', safe(symbol, 10),
                         quantity_text(p.quantity), price_text(average_cost(p), prec), price_text(mark, prec),
                         signed_text(pnl, 2)));
        // Cells 46..59 are the 14-wide OPEN P&L column.
        paint(grid, area, row, 46, 14, sign_style(pnl));
        if (cursor_here) paint(grid, area, row, 0, area.width, Style::Cursor);
    }
}

std::vector<OrderRow> order_rows(const MarketModel& model, const UiState& ui) {
    std::vector<OrderRow> rows;
    const auto working = model.working_orders();  // the broker's, in their stable order
    // A session order without an order_id never matches, so it cannot hide a broker row.
    auto sent_here = [&](const std::string& key) {
        return std::any_of(ui.session_orders.begin(), ui.session_orders.end(),
                           [&](const SessionOrderRow& s) { return s.order_id == key; });
    };
    for (const Order* o : working)
        if (!sent_here(order_key(*o))) rows.push_back(OrderRow{order_key(*o), o, nullptr});
    for (const SessionOrderRow& s : ui.session_orders) {
        const Order* record = nullptr;
        // The record is searched among all the account's orders, not only the working ones, so a
        // filled or cancelled order still pairs with its session row.
        for (const Order& o : model.account.orders)
            if (s.order_id && order_key(o) == *s.order_id) record = &o;
        // A session row is keyed by its own key and keeps a null record until the broker reports
        // one with its id.
        rows.push_back(OrderRow{s.key, record, &s});
    }
    return rows;
}

void draw_orders(Grid& grid, Rect area, const ViewInput& in) {
    if (area.height <= 0) return;
    header(grid, area, 0,
           fmt::format("  {:<10} {:<8} {:<5} {:<8}{:>9}{:>10}{:>8}  {}", "ORDER", "SYMBOL", "SIDE", "TYPE",
                       "QTY", "PRICE", "FILLED", "STATUS"));
    const auto rows = order_rows(in.model, in.ui);
    if (rows.empty()) {
        line(grid, area, 1, "  No working orders", Style::Dim);
        return;
    }
    std::size_t cursor = 0;
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (rows[i].key == in.ui.order_cursor) cursor = i;
    const int visible = area.height - 1;
    const std::size_t first = scroll_start(cursor, rows.size(), visible);
    for (int r = 0; r < visible && first + static_cast<std::size_t>(r) < rows.size(); ++r) {
        const std::size_t index = first + static_cast<std::size_t>(r);
        const OrderRow& row = rows[index];
        const bool cursor_here = in.ui.focus == Pane::Orders && index == cursor;
        std::string text;
        if (row.session) {
            // This session's order: what was sent, with the desk's word for its fate.
            const SessionOrderRow& s = *row.session;
            const OrderDraft& d = s.order;
            const Order* o = row.order;
            std::optional<double> filled;
            if (o) filled = o->filled_quantity;
            // Once working, what became of the order later (a cancel, a fill) is the broker's word.
            std::string status = s.status;
            // A broker status of "CANCELED" on an order this session still calls working becomes
            // "cancelled". Other session statuses show as they are.
            if (o && s.status == "working" && !is_working(*o)) status = final_word(o->status.value_or("?"));
            text = fmt::format(
                "{} {:<10.10} {:<8.8} {:<5.5} {:<8.8}{:>9}{:>10}{:>8}  {}", cursor_here ? '>' : ' ',
                safe(s.order_id.value_or(s.key), 10), safe(d.symbol, 8), to_string(d.side), to_string(d.kind),
                quantity_text(d.quantity),
                price_text(d.limit_price ? d.limit_price : d.stop_price, precision_of(in.model, d.symbol)),
                quantity_text(filled.value_or(0.0)), status);
            line(grid, area, 1 + r, text);
            // Column 65 is where STATUS starts, after 2+10+1+8+1+5+1+8+9+10+8+2 cells; paint clips
            // the count to the pane.
            if (s.problem) paint(grid, area, 1 + r, 65, area.width, Style::Warning);
        } else {
            const Order& o = *row.order;
            const std::string symbol = o.instrument.value_or("?");
            const OrderLeg* leg = o.legs && !o.legs->empty() ? &o.legs->front() : nullptr;
            // A multi-leg order carries its figures on its first leg.
            std::optional<double> quantity = o.quantity;
            std::optional<double> price = o.limit_price;
            std::optional<double> filled = o.filled_quantity;
            // Each figure falls back to the leg only when the order itself lacks it.
            if (leg) {
                if (!quantity) quantity = leg->quantity;
                if (!price) price = leg->price;
                if (!filled) filled = leg->filled_quantity;
            }
            line(grid, area, 1 + r,
                 fmt::format("{} {:<10.10} {:<8.8} {:<5.5} {:<8.8}{:>9}{:>10}{:>8}  {}",
                             cursor_here ? '>' : ' ', safe(order_key(o), 10), safe(symbol, 8),
                             safe(o.side.value_or("?"), 5), safe(o.type.value_or("?"), 8),
                             quantity_text(quantity), price_text(price, precision_of(in.model, symbol)),
                             quantity_text(filled.value_or(0.0)), safe(o.status.value_or("?"), 20)));
        }
        if (cursor_here) paint(grid, area, 1 + r, 0, area.width, Style::Cursor);
    }
}

void draw_message(Grid& grid, Rect area, const ViewInput& in) {
    if (area.height <= 0) return;
    const int width = grid.width();
    const int height = grid.height();
    // An open input prompt takes precedence over the size warning, and the warning over the status
    // message.
    if (in.ui.input) {
        grid.put(area.row, area.col, fmt::format("Add symbol: {}_", *in.ui.input), Style::Normal, area.width);
    } else if (width < kMinWidth || height < kMinHeight) {
        grid.put(area.row, area.col,
                 fmt::format("Terminal {}x{} is smaller than {}x{}: showing what fits", width, height,
                             kMinWidth, kMinHeight),
                 Style::Warning, area.width);
    } else {
        grid.put(area.row, area.col, in.ui.message, in.ui.message_is_problem ? Style::Warning : Style::Dim,
                 area.width);
    }
}

namespace {

// A framed box of `lines`, centred in `area` (clipped to it); the first line is its title.
void draw_box(Grid& grid, Rect area, const std::vector<std::string>& lines, int width) {
    width = std::min(width, area.width);
    // A box taller than the area is cut, and the lines past its last inner row are dropped.
    const int height = std::min(static_cast<int>(lines.size()) + 2, area.height);
    if (width < 4 || height < 2) return;
    // Centres the box: a 15-row box in a 22-row area starts 3 rows down.
    const int top = area.row + std::max(0, (area.height - height) / 2);
    const int left = area.col + std::max(0, (area.width - width) / 2);
    for (int r = 0; r < height; ++r) {
        // Filling every cell first blanks whatever the panes drew beneath the box.
        for (int c = 0; c < width; ++c) grid.set(top + r, left + c, Cell{U' ', Style::Header});
        const bool edge = r == 0 || r == height - 1;
        grid.put(top + r, left, edge ? std::string(static_cast<std::size_t>(width), '-') : "|",
                 Style::Header);
        if (edge) continue;
        grid.put(top + r, left + width - 1, "|", Style::Header);
        // Text starts two columns in and is limited to width - 4 cells, so it never reaches the
        // right bar.
        grid.put(top + r, left + 2, lines[static_cast<std::size_t>(r - 1)], Style::Header, width - 4);
    }
}

}  // namespace

void draw_help(Grid& grid, Rect area, const UiState& ui) {
    std::vector<std::string> lines = {
        "Keys",
        "",
        "Up/Down, k/j    move within the pane",
        "Tab, Shift-Tab  next or previous pane (the ladder last)",
        "a               add a symbol to the watchlist",
        "d, Delete       remove the selected symbol",
        "x               per-exchange sizes on the ladder",
        "A / D           arm / disarm trading",
        "t               order ticket for the selected symbol",
        "c               cancel the order under the cursor",
        "K               cancel all working orders of the symbol",
        "?               show or hide this help",
        "q, Ctrl-C       quit",
    };
    if (!ui.hotkey_help.empty()) {
        lines.emplace_back("");
        lines.emplace_back("Hotkeys (when armed)");
        // Hotkey lines are cut to 60 characters, the text width of the 64-wide box.
        for (const std::string& h : ui.hotkey_help) lines.push_back(safe(h, 60));
    }
    draw_box(grid, area, lines, 64);
}

void draw_ticket(Grid& grid, Rect area, const ViewInput& in) {
    if (!in.ui.ticket) return;
    const TicketForm& t = *in.ui.ticket;
    using F = TicketForm::Field;
    auto field = [&](F f, std::string_view label, const std::string& value, bool editable) {
        const bool here = t.field == f;
        // '>' marks the current field; the '_' input cursor shows only on fields typed into, not
        // on those cycled with Space.
        return fmt::format("{} {:<10}{}{}", here ? '>' : ' ', label, value, here && editable ? "_" : "");
    };
    std::vector<std::string> lines = {
        fmt::format("Order ticket  {}", safe(t.symbol, 20)),
        "",
        field(F::Side, "Side", std::string(to_string(t.side)), false),
        field(F::Quantity, "Quantity", t.quantity, true),
        field(F::Type, "Type", std::string(to_string(t.kind)), false),
        field(F::Limit, "Limit", t.limit, true),
        field(F::Stop, "Stop", t.stop, true),
        field(F::Tif, "TIF", std::string(to_string(t.tif)), false),
    };
    const auto found = in.model.quotes.find(t.symbol);
    // The quote line appears only when the ticket's symbol has a quote.
    if (found != in.model.quotes.end()) {
        const PriceQuote& q = found->second.quote;
        const int prec = precision_of(in.model, t.symbol);
        lines.push_back(fmt::format("  {:<10}bid {} / ask {} / last {}", "Quote", price_text(q.bid, prec),
                                    price_text(q.ask, prec), price_text(q.last, prec)));
    }
    lines.emplace_back("");
    for (const std::string& p : t.preview) lines.push_back(p);
    if (!t.problem.empty()) lines.push_back(t.problem);
    // The key hint changes once a preview is ready.
    lines.emplace_back(t.preview_ready ? "Enter: send   Esc: close"
                                       : "Up/Down: field   Space: change   Enter: preview   Esc: close");
    draw_box(grid, area, lines, 72);
}

void render(Grid& grid, const ViewInput& in) {
    // Resetting at the grid's own size blanks the previous frame before any pane draws.
    grid.reset(grid.width(), grid.height());
    const Layout l = layout_for(grid.width(), grid.height(), in.ui.watchlist.size());
    draw_status(grid, l.status, in);
    draw_watchlist(grid, l.watchlist, in);
    draw_ladder(grid, l.ladder, in);
    draw_prints(grid, l.prints, in);
    draw_positions(grid, l.positions, in);
    draw_orders(grid, l.orders, in);
    draw_message(grid, l.message, in);
    // The overlay spans every row between the status and message rows: on a 24-row grid it is
    // {1,0,width,22}.
    const Rect overlay{1, 0, grid.width(), std::max(0, grid.height() - 2)};
    if (in.ui.ticket) draw_ticket(grid, overlay, in);
    // Help is drawn after the ticket, so it covers the ticket when both are open.
    if (in.ui.show_help) draw_help(grid, overlay, in.ui);
}

}  // namespace corvax::tui
