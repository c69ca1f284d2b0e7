/*
 * Holds a fixed-size screen of styled cells, writes UTF-8 text into it one cell per code point,
 * and finds the runs of cells that differ between two grids. Malformed bytes decode to U+FFFD, and
 * any code point outside the single-width ranges becomes '?', so each written code point fills
 * exactly one cell. Writes outside the grid are dropped rather than wrapped. `diff` emits each
 * maximal run of changed cells per row, and a size change makes every cell of the new grid a
 * change.
 */
#include "grid.hpp"

namespace corvax::tui {

namespace {

// Decodes one UTF-8 sequence at `i`; malformed input yields U+FFFD and moves one byte on.
char32_t next_code_point(std::string_view s, std::size_t& i) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    // The length comes from the lead byte: 0xC3 gives 2 and 0xE2 gives 3, while a continuation
    // byte or 0xF8 and above gives 0. A sequence that would run past the end also yields U+FFFD.
    int len = b0 < 0x80 ? 1 : (b0 >> 5) == 0x6 ? 2 : (b0 >> 4) == 0xE ? 3 : (b0 >> 3) == 0x1E ? 4 : 0;
    if (len == 0 || i + static_cast<std::size_t>(len) > s.size()) {
        ++i;
        return U'\uFFFD';
    }
    // Masks off the length marker; for a 2-byte lead, 0x7F >> 2 keeps the low 5 bits.
    char32_t cp = len == 1 ? b0 : b0 & (0x7F >> len);
    for (int k = 1; k < len; ++k) {
        const auto b = static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]);
        // A bad continuation byte consumes only the lead byte, so the next call resynchronises on
        // the byte after it.
        if ((b & 0xC0) != 0x80) {
            ++i;
            return U'\uFFFD';
        }
        cp = (cp << 6) | (b & 0x3F);
    }
    i += static_cast<std::size_t>(len);
    return cp;
}

// Printable code points whose width is one cell in every terminal we draw on: ASCII,
// Latin-1, Latin Extended-A/B, Greek, Cyrillic, general punctuation, box drawing and the
// geometric shapes. Everything else (controls, combining marks, wide scripts) is '?'.
bool single_width(char32_t cp) {
    return (cp >= 0x20 && cp < 0x7F) || (cp >= 0xA0 && cp < 0x300) || (cp >= 0x370 && cp < 0x530) ||
           (cp >= 0x2010 && cp < 0x2028) || (cp >= 0x2190 && cp < 0x2200) || (cp >= 0x2500 && cp < 0x25A0);
}

}  // namespace

Grid::Grid(int width, int height) {
    reset(width, height);
}

void Grid::reset(int width, int height) {
    width_ = width < 0 ? 0 : width;
    height_ = height < 0 ? 0 : height;
    cells_.assign(static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_), Cell{});
}

void Grid::set(int row, int col, Cell cell) {
    if (row < 0 || col < 0 || row >= height_ || col >= width_) return;
    cells_[static_cast<std::size_t>(row * width_ + col)] = cell;
}

// Counts code points, not bytes, and still counts cells that fall off the grid; "é!" returns 2. A
// negative max_cols means no limit.
int Grid::put(int row, int col, std::string_view text, Style style, int max_cols) {
    int written = 0;
    std::size_t i = 0;
    while (i < text.size() && (max_cols < 0 || written < max_cols)) {
        char32_t cp = next_code_point(text, i);
        if (!single_width(cp)) cp = U'?';
        set(row, col + written, Cell{cp, style});
        ++written;
    }
    return written;
}

// Columns left of zero are skipped but still use up count, so col -2 with count 5 paints columns 0
// to 2.
void Grid::paint(int row, int col, int count, Style style) {
    if (row < 0 || row >= height_) return;
    for (int c = col < 0 ? 0 : col; c < col + count && c < width_; ++c)
        cells_[static_cast<std::size_t>(row * width_ + c)].style = style;
}

std::string Grid::row_text(int row) const {
    std::string out;
    int end = width_;
    while (end > 0 && at(row, end - 1).ch == U' ') --end;
    for (int c = 0; c < end; ++c) append_utf8(out, at(row, c).ch);
    return out;
}

std::string Grid::text() const {
    std::string out;
    for (int r = 0; r < height_; ++r) {
        out += row_text(r);
        out += '\n';
    }
    return out;
}

std::vector<Change> diff(const Grid& before, const Grid& after) {
    std::vector<Change> changes;
    const bool same_size = before.width() == after.width() && before.height() == after.height();
    for (int r = 0; r < after.height(); ++r) {
        int c = 0;
        while (c < after.width()) {
            if (same_size && before.at(r, c) == after.at(r, c)) {
                ++c;
                continue;
            }
            Change change{r, c, {}};
            // A run ends at the first unchanged cell or at the row's end, so runs never span rows.
            while (c < after.width() && !(same_size && before.at(r, c) == after.at(r, c))) {
                change.cells.push_back(after.at(r, c));
                ++c;
            }
            changes.push_back(std::move(change));
        }
    }
    return changes;
}

// Encodes as 1 to 4 bytes by range; for example, U+00E9 becomes 0xC3 0xA9.
void append_utf8(std::string& out, char32_t ch) {
    if (ch < 0x80) {
        out += static_cast<char>(ch);
    } else if (ch < 0x800) {
        out += static_cast<char>(0xC0 | (ch >> 6));
        out += static_cast<char>(0x80 | (ch & 0x3F));
    } else if (ch < 0x10000) {
        out += static_cast<char>(0xE0 | (ch >> 12));
        out += static_cast<char>(0x80 | ((ch >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (ch & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (ch >> 18));
        out += static_cast<char>(0x80 | ((ch >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((ch >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (ch & 0x3F));
    }
}

}  // namespace corvax::tui
