/*
 * Makes text from peers bounded and printable. peer_text escapes invalid UTF-8 bytes and control
 * characters as \xNN. bounded_text only cuts at character boundaries. Both stop after max_chars
 * characters and append a note with the number of bytes dropped. parse_peer_json rejects JSON
 * nested deeper than max_depth before parsing, and passes parser messages through peer_text.
 */
#include "corvax/peer_text.hpp"

#include <algorithm>
#include <cstdint>

#include <fmt/format.h>

#include "utf8_validate.hpp"

namespace corvax {

namespace {

bool is_control(std::uint32_t cp) {
    // Covers C0 controls except tab (so newline is escaped), DEL and the C1 range 0x80 to 0x9F.
    return (cp < 0x20 && cp != '\t') || (cp >= 0x7F && cp <= 0x9F);
}

}  // namespace

std::string peer_text(std::string_view text, std::size_t max_chars) {
    std::string out;
    // At most 4 bytes per kept character, plus room for the truncation note.
    out.reserve(std::min(text.size(), max_chars * 4) + 32);
    std::size_t i = 0;
    for (std::size_t chars = 0; i < text.size() && chars < max_chars; ++chars) {
        std::uint32_t cp = 0;
        const std::size_t n = utf8_sequence_at(text.substr(i), cp);
        // A length of 0 means no valid sequence starts here. That single byte is escaped and the
        // scan moves on by one byte.
        if (n == 0) {
            out += fmt::format("\\x{:02x}", static_cast<std::uint8_t>(text[i]));
            ++i;
        } else if (is_control(cp)) {
            // Every control code point is below 0xA0, so two hex digits always suffice. For
            // example, a newline gives "\x0a".
            out += fmt::format("\\x{:02x}", cp);
            i += n;
        } else {
            out.append(text.substr(i, n));
            i += n;
        }
    }
    // The note counts the input bytes that were not read, not characters.
    if (i < text.size()) out += fmt::format("…[truncated {} bytes]", text.size() - i);
    return out;
}

std::string bounded_text(std::string_view text, std::size_t max_chars) {
    std::size_t i = 0;
    for (std::size_t chars = 0; i < text.size() && chars < max_chars; ++chars) {
        // Counts one character per lead byte without checking validity. For example, "é" (C3 A9)
        // with max_chars 1 keeps both bytes.
        ++i;
        // Continuation bytes belong to the character just counted.
        while (i < text.size() && (static_cast<std::uint8_t>(text[i]) & 0xC0) == 0x80) ++i;
    }
    std::string out(text.substr(0, i));
    if (i < text.size()) out += fmt::format("…[truncated {} bytes]", text.size() - i);
    return out;
}

namespace {

/// Whether arrays and objects in `text` nest deeper than `max_depth`, strings skipped.
bool json_too_deep(std::string_view text, std::size_t max_depth) {
    std::size_t depth = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            // A backslash skips the next character, so \" does not end the string.
            if (c == '\\')
                ++i;
            else if (c == '"')
                in_string = false;
            continue;
        }
        switch (c) {
            case '"':
                in_string = true;
                break;
            case '[':
            case '{':
                // Example: with max_depth 2, the third "[" in "[[[" gives depth 3 and returns
                // true.
                if (++depth > max_depth) return true;
                break;
            case ']':
            case '}':
                // A stray closer never drives the depth below zero.
                if (depth > 0) --depth;
                break;
            default:
                break;
        }
    }
    return false;
}

}  // namespace

std::expected<Json, std::string> parse_peer_json(std::string_view text, std::size_t max_depth) {
    // This check runs before the parser is called, so deep nesting never reaches it.
    if (json_too_deep(text, max_depth)) {
        return std::unexpected(fmt::format("JSON nested deeper than {} levels", max_depth));
    }
    try {
        // Uses nlohmann's parse; a parse failure throws and is handled below.
        return Json::parse(text);
    } catch (const Json::exception& e) {
        // The parser's text quotes the last token it read, which may be long or hold controls.
        return std::unexpected(peer_text(e.what()));
    }
}

}  // namespace corvax
