#pragma once
/// The headless mode's script: keys, waits and screen dumps, one command a line.
///
///   size W H          the screen size before the first frame (default 80 24)
///   resize W H        a new screen size
///   key NAME          one key (see `key_from_name`; hotkey names too: "Shift+!", "Alt+1", "F5")
///   type TEXT         each character of TEXT as a key
///   wait MS           lets MS milliseconds of events arrive
///   wait_for TEXT     waits until the screen shows TEXT (at most the timeout)
///   timeout MS        the limit of later wait_for commands (default 10000)
///   dump NAME         writes the screen to DIR/NAME.txt (NAME: letters, digits, '-', '_')
///   quit              ends the script (so does its end)
/// Blank lines and lines starting with '#' are skipped.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "corvax/error.hpp"
#include "keys.hpp"

namespace corvax::tui {

/// The largest script file read, in bytes.
inline constexpr std::size_t kMaxScriptBytes = 1 << 20;

struct ScriptStep {
    enum class Kind { Size, Resize, Keys, Wait, WaitFor, Timeout, Dump, Quit };
    Kind kind = Kind::Quit;
    std::vector<Key> keys;  ///< for Keys
    int width = 0;          ///< for Size and Resize
    int height = 0;
    std::int64_t ms = 0;  ///< for Wait and Timeout
    std::string text;     ///< the text of WaitFor, the name of Dump
    int line = 0;         ///< where in the script
};

/// Reads a script; a line that does not read fails with "script line N: ..." (a `Config` error).
Result<std::vector<ScriptStep>> parse_script(std::string_view text);

/// Reads the script file at `path` (at most `kMaxScriptBytes`).
Result<std::vector<ScriptStep>> load_script(const std::string& path);

}  // namespace corvax::tui
