/*
 * Converts between key names in text and Key values. parse_hotkey_name reads the configuration's
 * names: one printable character, F1 to F12, or Shift, Alt or Ctrl followed by a key, and refuses
 * combinations a terminal would deliver as another key. key_from_name first matches a fixed list
 * of navigation names used by scripts, then falls back to parse_hotkey_name. hotkey_name maps
 * Char, Function, Ctrl and CtrlC keys back to that text. The character helpers handle ASCII only.
 */
#include "keys.hpp"

#include <array>
#include <charconv>
#include <utility>

#include <fmt/format.h>

namespace corvax::tui {

namespace {

// Space, control characters, DEL and all non-ASCII bytes are excluded, so " " alone is not a key
// name.
bool printable(char c) {
    return c > ' ' && c < 0x7F;
}

bool letter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

char upper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::optional<Key> function_key(std::string_view name) {
    // Only "F" plus one or two characters can be a function key.
    if (name.size() < 2 || name.size() > 3 || name[0] != 'F') return std::nullopt;
    int number = 0;
    const auto [end, ec] = std::from_chars(name.data() + 1, name.data() + name.size(), number);
    // Any trailing text, a number outside 1 to 12 ("F13") or a leading zero ("F05") is rejected.
    if (ec != std::errc() || end != name.data() + name.size() || number < 1 || number > 12 || name[1] == '0')
        return std::nullopt;
    return Key{Key::Kind::Function, static_cast<char32_t>(number)};
}

}  // namespace

std::optional<Key> key_from_name(std::string_view name) {
    // Exact, case-sensitive matches; each gives its kind with ch 0.
    static constexpr std::array<std::pair<std::string_view, Key::Kind>, 13> kNames = {{
        {"Up", Key::Kind::Up},
        {"Down", Key::Kind::Down},
        {"Left", Key::Kind::Left},
        {"Right", Key::Kind::Right},
        {"Home", Key::Kind::Home},
        {"End", Key::Kind::End},
        {"Tab", Key::Kind::Tab},
        {"BackTab", Key::Kind::BackTab},
        {"Enter", Key::Kind::Enter},
        {"Escape", Key::Kind::Escape},
        {"Backspace", Key::Kind::Backspace},
        {"Delete", Key::Kind::Delete},
        {"C-c", Key::Kind::CtrlC},
    }};
    for (const auto& [text, kind] : kNames)
        if (name == text) return Key{kind, 0};
    return parse_hotkey_name(name);
}

std::optional<Key> parse_hotkey_name(std::string_view name) {
    // Single characters are handled first, so "+" is the plus key and "F" is the letter F, not a
    // function key.
    if (name.size() == 1) {
        if (!printable(name[0])) return std::nullopt;
        return char_key(static_cast<char32_t>(name[0]));
    }
    // Function keys are tried before looking for a '+'.
    if (auto f = function_key(name)) return f;
    const auto plus = name.find('+');
    // "Alt++" names Alt with '+'; a '+' anywhere else before the last character splits.
    if (plus == std::string_view::npos || plus + 1 >= name.size()) return std::nullopt;
    const std::string_view modifier = name.substr(0, plus);
    const std::string_view rest = name.substr(plus + 1);
    if (modifier == "Shift") {
        if (rest.size() != 1 || !printable(rest[0])) return std::nullopt;
        // "Shift+c" and "Shift+C" both give the Char 'C', the same key as plain "C".
        if (letter(rest[0])) return char_key(static_cast<char32_t>(upper(rest[0])));
        // A digit or another unshifted character: the terminal sees the shifted character instead.
        if ((rest[0] >= '0' && rest[0] <= '9') ||
            std::string_view("`-=[]\\;',./").find(rest[0]) != std::string_view::npos)
            return std::nullopt;
        return char_key(static_cast<char32_t>(rest[0]));
    }
    if (modifier == "Alt") {
        // "Alt+F5" gives Function 5 with alt set. "Alt+Shift+X" fails here and on the size check
        // below.
        if (auto f = function_key(rest)) {
            f->alt = true;
            return f;
        }
        if (rest.size() != 1 || !printable(rest[0])) return std::nullopt;
        Key key = char_key(static_cast<char32_t>(rest[0]));
        key.alt = true;
        return key;
    }
    if (modifier == "Ctrl") {
        if (rest.size() != 1 || !letter(rest[0])) return std::nullopt;
        // Lower-cased, so "Ctrl+B" and "Ctrl+b" are one key. Ctrl+C becomes the CtrlC kind, which
        // is among the built-in keys.
        const char c = lower(rest[0]);
        if (c == 'c') return Key{Key::Kind::CtrlC, 0};
        // Ctrl-H, Ctrl-I, Ctrl-J and Ctrl-M reach us as Backspace, Tab and Enter.
        if (c == 'h' || c == 'i' || c == 'j' || c == 'm') return std::nullopt;
        return Key{Key::Kind::Ctrl, static_cast<char32_t>(c)};
    }
    // Any other modifier word is not a key.
    return std::nullopt;
}

// Gives the name parse_hotkey_name reads back as the same key; kinds other than Char, Function,
// Ctrl and CtrlC give "?".
std::string hotkey_name(const Key& key) {
    std::string base;
    switch (key.kind) {
        case Key::Kind::Char:
            base = std::string(1, static_cast<char>(key.ch));
            // An upper-case letter without Alt is named "Shift+" plus the letter, matching how
            // parse maps Shift+letter. With Alt it stays "Alt+C", and non-letters such as '!' stay
            // bare.
            if (!key.alt && letter(base[0]) && base[0] == upper(base[0])) return "Shift+" + base;
            break;
        case Key::Kind::Function:
            base = fmt::format("F{}", static_cast<unsigned>(key.ch));
            break;
        case Key::Kind::Ctrl:
            return fmt::format("Ctrl+{}", upper(static_cast<char>(key.ch)));
        case Key::Kind::CtrlC:
            return "Ctrl+C";
        default:
            return "?";
    }
    return key.alt ? "Alt+" + base : base;
}

}  // namespace corvax::tui
