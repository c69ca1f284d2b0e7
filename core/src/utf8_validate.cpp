/*
 * Decodes and checks UTF-8 strictly. utf8_sequence_at reads one sequence from the start of a view,
 * and is_valid_utf8 steps through the text by the lengths it returns, failing on the first 0.
 */
#include "utf8_validate.hpp"

namespace corvax {

std::size_t utf8_sequence_at(std::string_view text, std::uint32_t& cp) {
    if (text.empty()) return 0;
    const auto lead = static_cast<std::uint8_t>(text[0]);
    if (lead < 0x80) {
        cp = lead;
        return 1;
    }
    std::size_t extra = 0;
    std::uint32_t min = 0;
    if ((lead & 0xE0) == 0xC0) {
        extra = 1, cp = lead & 0x1Fu, min = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        extra = 2, cp = lead & 0x0Fu, min = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        extra = 3, cp = lead & 0x07u, min = 0x10000;
    } else {
        return 0;
    }
    if (text.size() <= extra) return 0;
    for (std::size_t k = 1; k <= extra; ++k) {
        const auto cont = static_cast<std::uint8_t>(text[k]);
        if ((cont & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (cont & 0x3Fu);
    }
    // Rejects overlong forms by the minimum for the length: C0 80 decodes to 0, below 0x80. ED A0
    // 80 decodes to surrogate 0xD800 and is rejected too.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return extra + 1;
}

bool is_valid_utf8(std::string_view text) {
    std::uint32_t cp = 0;
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t n = utf8_sequence_at(text.substr(i), cp);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

}  // namespace corvax
