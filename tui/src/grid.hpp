#pragma once
/// The cell grid the views draw into, and the difference between two frames.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace corvax::tui {

/// How a cell is shown; the terminal back end maps these to attributes and colours.
enum class Style : std::uint8_t {
    Normal,
    Header,   ///< column headings and pane titles
    Cursor,   ///< the selected row of the focused pane
    Up,       ///< a rise (last tick up, positive P&L)
    Down,     ///< a fall
    Inside,   ///< the inside market of the ladder
    Live,     ///< the LIVE badge
    Paper,    ///< the PAPER badge
    Warning,  ///< the message line when it reports a problem
    Dim,      ///< stale or secondary text
};

/// One character cell: a Unicode code point of display width one and its style.
struct Cell {
    char32_t ch = U' ';
    Style style = Style::Normal;

    friend bool operator==(const Cell&, const Cell&) = default;
};

/// A rectangle of cells, row-major; writes outside it are clipped.
class Grid {
  public:
    Grid() = default;
    Grid(int width, int height);

    int width() const { return width_; }
    int height() const { return height_; }

    /// Resizes to `width` x `height` and blanks every cell.
    void reset(int width, int height);
    /// The cell at (`row`, `col`); both must be inside the grid.
    const Cell& at(int row, int col) const { return cells_[static_cast<std::size_t>(row * width_ + col)]; }
    /// Sets one cell; outside the grid it does nothing.
    void set(int row, int col, Cell cell);
    /// Writes UTF-8 `text` from (`row`, `col`) in `style`, at most `max_cols` cells (all
    /// that fit when negative); returns the number of cells written. Code points that are
    /// not known to be one cell wide are shown as '?', so the columns stay aligned.
    int put(int row, int col, std::string_view text, Style style = Style::Normal, int max_cols = -1);
    /// Gives the cells [`col`, `col` + `count`) of `row` the style `style`, keeping their characters.
    void paint(int row, int col, int count, Style style);
    /// Row `row` as UTF-8 text with trailing blanks removed.
    std::string row_text(int row) const;
    /// The whole grid as text, one line per row ending in '\n', trailing blanks removed.
    std::string text() const;

    friend bool operator==(const Grid&, const Grid&) = default;

  private:
    int width_ = 0;
    int height_ = 0;
    std::vector<Cell> cells_;
};

/// A run of changed cells on one row, starting at `col`.
struct Change {
    int row = 0;
    int col = 0;
    std::vector<Cell> cells;
};

/// The runs of cells that differ between `before` and `after`; when the sizes differ,
/// every row of `after` in full.
std::vector<Change> diff(const Grid& before, const Grid& after);

/// Appends the UTF-8 form of `ch` to `out`.
void append_utf8(std::string& out, char32_t ch);

}  // namespace corvax::tui
