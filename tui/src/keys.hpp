#pragma once
/// Keys as the front end sees them, independent of the terminal library.

#include <optional>
#include <string>
#include <string_view>

namespace corvax::tui {

struct Key {
    enum class Kind {
        Char,
        Up,
        Down,
        Left,
        Right,
        Home,
        End,
        Tab,
        BackTab,
        Enter,
        Escape,
        Backspace,
        Delete,
        CtrlC
    };
    Kind kind = Kind::Char;
    char32_t ch = 0;  ///< the character for `Char`

    friend bool operator==(const Key&, const Key&) = default;
};

/// A printable character key.
constexpr Key char_key(char32_t ch) {
    return Key{Key::Kind::Char, ch};
}

/// The key a script names: one printable character, or "Up", "Down", "Left", "Right",
/// "Home", "End", "Tab", "BackTab", "Enter", "Escape", "Backspace", "Delete", "C-c".
std::optional<Key> key_from_name(std::string_view name);

}  // namespace corvax::tui
