#pragma once
// One symbol's depth book kept from TWS's row operations (insert, update, delete at a
// position of a side). Pure: no I/O, no threads.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "corvax/events.hpp"

namespace corvax::ibkr {

/// Why a row operation was not applied.
enum class BookFault { None, BadSide, BadOperation, MissingRow };

class OrderBook {
  public:
    /// Most rows kept per side; an insert beyond it pushes the last row out.
    static constexpr std::size_t kMaxRows = 64;

    /// Applies one row operation: `side` 0 ask, 1 bid; `operation` 0 insert at `position`
    /// (rows at and below move down), 1 update the row, 2 delete the row (rows below move up).
    /// An insert past the end, or an update or delete of a row the book does not have, is
    /// refused and leaves the book unchanged.
    BookFault apply(std::int32_t side, std::int32_t operation, std::int32_t position, double price,
                    double size);
    /// Empties both sides (TWS's reset notice).
    void clear();

    /// The best `n` rows of each side.
    std::vector<DepthLevel> top_bids(std::size_t n) const;
    std::vector<DepthLevel> top_asks(std::size_t n) const;

  private:
    std::vector<DepthLevel> bids_;
    std::vector<DepthLevel> asks_;
};

/// A readable name for a fault ("missing row", ...); empty for None.
std::string_view describe(BookFault fault);

}  // namespace corvax::ibkr
