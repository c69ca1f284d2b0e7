/*
 * Formats doubles as text in three styles: JSON output, debug output and display output.
 * shortest_digits turns the magnitude into its shortest round-trip digits and a decimal point
 * position, with value = 0.d1d2... × 10^point. exponent_form and plain_form then lay those digits
 * out in scientific or positional form. The three public formatters handle zero, NaN and infinity
 * themselves, because shortest_digits has no digits for them. They differ only in where they
 * switch to an exponent and in whether a whole number gets ".0".
 */
#include "corvax/json_number.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string_view>

namespace corvax {

namespace {

/// Shortest round-trip digits of a finite, non-zero |value| and its decimal exponent:
/// value = 0.d1d2d3... * 10^point.
struct Digits {
    std::string digits;
    int point = 0;
};

// std::to_chars with the scientific format and no precision gives the shortest text that reads
// back as the same double. For example, 1234.5 gives "1.2345e+03", which yields digits "12345" and
// point 3 + 1 = 4.
Digits shortest_digits(double value) {
    std::array<char, 64> buf{};
    auto [end, ec] =
        std::to_chars(buf.data(), buf.data() + buf.size(), std::fabs(value), std::chars_format::scientific);
    (void)ec;
    const std::string_view text(buf.data(), static_cast<std::size_t>(end - buf.data()));
    const auto e_pos = text.find('e');
    Digits d;
    for (char c : text.substr(0, e_pos)) {
        if (c != '.') d.digits.push_back(c);
    }
    while (d.digits.size() > 1 && d.digits.back() == '0') d.digits.pop_back();
    // atoi reads the signed exponent after 'e', so "+03" gives 3 and "-05" gives -5. The +1 moves
    // from d.ddd form to 0.ddd form.
    d.point = std::atoi(std::string(text.substr(e_pos + 1)).c_str()) + 1;
    return d;
}

// Gives the mantissa as d or d.ddd, followed by the exponent point - 1. For example, digits "1"
// with point 22 gives "1e21".
std::string exponent_form(const Digits& d, bool negative) {
    std::string out = negative ? "-" : "";
    out += d.digits[0];
    if (d.digits.size() > 1) {
        out += '.';
        out.append(d.digits, 1);
    }
    out += 'e';
    out += std::to_string(d.point - 1);
    return out;
}

// The point can fall in three places. With point ≤ 0, the result is "0.", then -point zeros, then
// the digits: digits "1" with point -5 gives "0.000001". With point at or past the last digit,
// zeros pad to the point: digits "1" with point 3 gives "100", or "100.0" when force_fraction is
// set. Otherwise the point splits the digits: "12345" with point 4 gives "1234.5".
std::string plain_form(const Digits& d, bool negative, bool force_fraction) {
    std::string out = negative ? "-" : "";
    const int n = static_cast<int>(d.digits.size());
    if (d.point <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-d.point), '0');
        out += d.digits;
    } else if (d.point >= n) {
        out += d.digits;
        out.append(static_cast<std::size_t>(d.point - n), '0');
        if (force_fraction) out += ".0";
    } else {
        out.append(d.digits, 0, static_cast<std::size_t>(d.point));
        out += '.';
        out.append(d.digits, static_cast<std::size_t>(d.point));
    }
    return out;
}

}  // namespace

std::string format_json_double(double value) {
    // Zero is handled here, before shortest_digits, and the sign of -0.0 is kept.
    if (value == 0.0) return std::signbit(value) ? "-0.0" : "0.0";
    const Digits d = shortest_digits(value);
    const bool negative = value < 0;
    // Plain notation while the decimal point lies within 21 digits to the right of
    // the first digit or at most 5 zeros after "0."; exponent form otherwise.
    if (d.point > 21 || d.point <= -6) return exponent_form(d, negative);
    return plain_form(d, negative, true);
}

std::string format_debug_double(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    if (value == 0.0) return std::signbit(value) ? "-0.0" : "0.0";
    const double magnitude = std::fabs(value);
    const Digits d = shortest_digits(value);
    // The switch is decided on magnitude, not on the point. So 1e16 prints as "1e16" and 0.00005
    // prints as "5e-5".
    if (magnitude < 1e-4 || magnitude >= 1e16) return exponent_form(d, value < 0);
    return plain_form(d, value < 0, true);
}

std::string format_display_double(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    if (value == 0.0) return std::signbit(value) ? "-0" : "0";
    // Never uses an exponent and adds no ".0". So 100 gives "100", and very large values are
    // written out with every trailing zero.
    return plain_form(shortest_digits(value), value < 0, false);
}

}  // namespace corvax
