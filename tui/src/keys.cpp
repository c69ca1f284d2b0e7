#include "keys.hpp"

#include <array>
#include <utility>

namespace corvax::tui {

std::optional<Key> key_from_name(std::string_view name) {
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
    if (name.size() == 1 && name[0] > ' ' && name[0] < 0x7F) return char_key(static_cast<char32_t>(name[0]));
    return std::nullopt;
}

}  // namespace corvax::tui
