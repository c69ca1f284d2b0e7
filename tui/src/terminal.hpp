#pragma once
/// The terminal the interactive front end draws on: keys in, grid changes out.

#include <memory>
#include <optional>
#include <vector>

#include "corvax/error.hpp"
#include "grid.hpp"
#include "keys.hpp"

namespace corvax::tui {

/// What reading the keyboard gave.
struct Input {
    std::optional<Key> key;  ///< a key, when one was pressed
    bool resized = false;    ///< the terminal changed size
};

class Terminal {
  public:
    virtual ~Terminal() = default;
    /// Columns and rows.
    virtual std::pair<int, int> size() = 0;
    /// Waits at most `timeout_ms` for a key or a resize.
    virtual Input read(int timeout_ms) = 0;
    /// Writes the changed cells; `whole` first clears the screen (after a resize).
    virtual Result<void> draw(const std::vector<Change>& changes, bool whole) = 0;
    /// Gives the terminal back as it was found (idempotent; the destructor calls it too).
    virtual void restore() = 0;
};

/// Takes over the terminal on standard input and output (alternate screen, no echo, keys
/// raw); colours unless `NO_COLOR` is set or the terminal has none. Fails with an `Io`
/// error when standard input or output is not a terminal.
Result<std::unique_ptr<Terminal>> open_terminal();

}  // namespace corvax::tui
