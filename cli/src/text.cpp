/*
 * UTF-8 helpers: to_upper decodes each code point, upper-cases ASCII by hand, maps ß to SS and
 * passes the rest through towupper_l in a C.UTF-8 locale made once, then re-encodes; a byte that
 * does not decode is copied as it is. first_chars counts code points from lead bytes alone, and
 * equals_ignore_ascii_case folds only A to Z.
 */
#include "text.hpp"

#include <locale.h>
#include <wctype.h>

#include <cstdint>

namespace corvax::cli {

namespace {

/// Decodes one UTF-8 sequence at `i`; returns its length (0 for an invalid sequence).
std::size_t decode(std::string_view s, std::size_t i, char32_t& cp) {
    const auto c = static_cast<unsigned char>(s[i]);
    // The lead byte gives the length: 0xxxxxxx is 1, 110xxxxx is 2, 1110xxxx is 3, 11110xxx is 4,
    // and a continuation or any other byte gives 0.
    const std::size_t len = c < 0x80           ? 1
                            : (c >> 5) == 0x6  ? 2
                            : (c >> 4) == 0xE  ? 3
                            : (c >> 3) == 0x1E ? 4
                                               : 0;
    // A sequence cut short by the end of the text is invalid, as is one with a non-continuation
    // byte inside; for "é" (C3 A9) the lead gives 0x03 and the loop makes (0x03 << 6) | 0x29 =
    // 0xE9.
    if (len == 0 || i + len > s.size()) return 0;
    cp = len == 1 ? c : len == 2 ? (c & 0x1Fu) : len == 3 ? (c & 0x0Fu) : (c & 0x07u);
    for (std::size_t k = 1; k < len; ++k) {
        const auto cc = static_cast<unsigned char>(s[i + k]);
        if ((cc & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (cc & 0x3Fu);
    }
    return len;
}

void encode(char32_t cp, std::string& out) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

locale_t utf8_locale() {
    // Made on first use and kept; if newlocale fails it stays null and to_upper leaves non-ASCII
    // code points unchanged.
    static const locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    return loc;
}

}  // namespace

std::string to_upper(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    const locale_t loc = utf8_locale();
    for (std::size_t i = 0; i < text.size();) {
        char32_t cp = 0;
        const std::size_t len = decode(text, i, cp);
        if (len == 0) {
            // An undecodable byte is copied and skipped alone, so decoding resumes at the very
            // next byte.
            out += text[i++];
            continue;
        }
        i += len;
        if (cp < 0x80) {
            out += static_cast<char>(cp >= 'a' && cp <= 'z' ? cp - 32 : cp);
        } else if (cp == U'\u00DF') {
            out += "SS";  // the one common mapping to two letters
        } else {
            encode(loc ? static_cast<char32_t>(towupper_l(static_cast<wint_t>(cp), loc)) : cp, out);
        }
    }
    return out;
}

bool equals_ignore_ascii_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

std::string first_chars(std::string_view text, std::size_t n) {
    std::size_t i = 0, count = 0;
    while (i < text.size() && count < n) {
        const auto c = static_cast<unsigned char>(text[i]);
        // A byte that cannot start a sequence counts as one one-byte character; the min below
        // keeps a multi-byte lead near the end from reaching past the text.
        i += c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 1;
        ++count;
    }
    return std::string(text.substr(0, std::min(i, text.size())));
}

}  // namespace corvax::cli
