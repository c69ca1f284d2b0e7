/*
 * Keeps each side of a depth book as a vector ordered by position, index 0 being the best row, and
 * edits it in place with TWS's insert, update and delete operations. apply checks side, position
 * and operation before touching a vector, so a refused operation leaves both sides as they were;
 * top_bids and top_asks copy a prefix, and describe turns a fault into text.
 */
#include "order_book.hpp"

#include <algorithm>
#include <cmath>

namespace corvax::ibkr {

namespace {

DepthLevel level(double price, double size) {
    // Sizes arrive as doubles and are rounded to the nearest integer, e.g. 99.6 becomes 100; apply
    // has already forced NaN or out-of-range sizes to 0, so llround stays in range.
    return DepthLevel{.price = price, .size = static_cast<std::int64_t>(std::llround(size)), .exchanges = {}};
}

std::vector<DepthLevel> first(const std::vector<DepthLevel>& rows, std::size_t n) {
    // Copies at most n rows: asking for 10 from a side of 3 gives those 3, and n of 0 gives an
    // empty vector.
    return {rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(std::min(n, rows.size()))};
}

}  // namespace

BookFault OrderBook::apply(std::int32_t side, std::int32_t operation, std::int32_t position, double price,
                           double size) {
    if (side != 0 && side != 1) return BookFault::BadSide;
    // Side 1 is bids and 0 asks; every other value was refused just above.
    std::vector<DepthLevel>& rows = side == 1 ? bids_ : asks_;
    if (position < 0) return BookFault::MissingRow;
    const auto at = static_cast<std::size_t>(position);
    // Sizes beyond what an int64 holds are not real sizes.
    if (!(size >= 0.0 && size < 9.0e18)) size = 0.0;
    switch (operation) {
        case 0:
            // An insert may append at exactly rows.size(), e.g. position 3 into 3 rows, but
            // positions at or beyond kMaxRows are refused even when the side is shorter.
            if (at > rows.size() || at >= kMaxRows) return BookFault::MissingRow;
            rows.insert(rows.begin() + static_cast<std::ptrdiff_t>(at), level(price, size));
            // Inserting into a full side of 64 rows drops the last row, so neither side grows past
            // kMaxRows.
            if (rows.size() > kMaxRows) rows.pop_back();
            return BookFault::None;
        case 1:
            if (at >= rows.size()) return BookFault::MissingRow;
            rows[at] = level(price, size);
            return BookFault::None;
        case 2:
            if (at >= rows.size()) return BookFault::MissingRow;
            rows.erase(rows.begin() + static_cast<std::ptrdiff_t>(at));
            return BookFault::None;
        default:
            return BookFault::BadOperation;
    }
}

void OrderBook::clear() {
    bids_.clear();
    asks_.clear();
}

std::vector<DepthLevel> OrderBook::top_bids(std::size_t n) const {
    return first(bids_, n);
}

std::vector<DepthLevel> OrderBook::top_asks(std::size_t n) const {
    return first(asks_, n);
}

std::string_view describe(BookFault fault) {
    switch (fault) {
        case BookFault::None:
            return {};
        case BookFault::BadSide:
            return "bad side";
        case BookFault::BadOperation:
            return "bad operation";
        case BookFault::MissingRow:
            return "missing row";
    }
    return {};
}

}  // namespace corvax::ibkr
