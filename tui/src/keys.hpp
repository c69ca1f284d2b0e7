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
        CtrlC,
        Ctrl,     ///< Ctrl with a letter (`ch`, lower case); Ctrl-C is `CtrlC`
        Function  ///< F1 to F12 (`ch` is the number)
    };
    Kind kind = Kind::Char;
    char32_t ch = 0;   ///< the character for `Char`, the letter for `Ctrl`, the number for `Function`
    bool alt = false;  ///< Alt (Meta) was held: the terminal sent Escape before the key

    friend bool operator==(const Key&, const Key&) = default;
};

/// A printable character key.
constexpr Key char_key(char32_t ch) {
    return Key{Key::Kind::Char, ch};
}

/// The key a script names: one printable character, "Up", "Down", "Left", "Right",
/// "Home", "End", "Tab", "BackTab", "Enter", "Escape", "Backspace", "Delete", "C-c", or a
/// hotkey name as the configuration writes it (see `parse_hotkey_name`).
std::optional<Key> key_from_name(std::string_view name);

/// A key as the configuration's "key" writes it: a printable character ("b", "!"),
/// "Shift+" and a letter or a shifted character ("Shift+C" is 'C', "Shift+!" is '!'),
/// "Alt+" and a printable character ("Alt+1"), "Ctrl+" and a letter ("Ctrl+B"), or "F1" to
/// "F12" (alone or after "Shift+"/"Alt+" as listed). Modifiers a terminal cannot tell apart
/// ("Shift+1", "Ctrl+1", "Shift+F1") are not keys.
std::optional<Key> parse_hotkey_name(std::string_view name);

/// The key's name as the configuration writes it ("Shift+!", "Alt+1", "F5", "b").
std::string hotkey_name(const Key& key);

}  // namespace corvax::tui
