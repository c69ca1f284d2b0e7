/*
 * Reads one incoming message field by field, with typed readers that share a single position and
 * remember the first failure reason. view hands out the next field, or fails once the fields run
 * out. The integer, boolean, double and count readers are built on view, and after a failure they
 * return an empty or zero value without moving. parse_double accepts only decimal notation and
 * Java's infinities, and parses in the "C" locale.
 */
#include "field_cursor.hpp"

#include <locale.h>
#include <cfloat>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>

namespace corvax::tws {
namespace {

// Takes the whole text or nothing. One leading '+' is dropped because from_chars rejects it, and
// trailing characters, overflow or empty text give nothing: "+12" gives 12, "12x" gives nothing.
template <class Int>
std::optional<Int> parse_int(std::string_view text) {
    Int value{};
    const char* first = text.data();
    const char* last = text.data() + text.size();
    if (first != last && *first == '+') ++first;
    const auto [end, ec] = std::from_chars(first, last, value);
    if (ec != std::errc{} || end != last) return std::nullopt;
    return value;
}

// The text must match exactly, so "2147483647.0" is parsed as an ordinary number.
bool is_unset_decimal_literal(std::string_view text) {
    return text == "2147483647" || text == "9223372036854775807" || text == "-9223372036854775808";
}

}  // namespace

namespace {

// Decimal notation only, as Java prints numbers: [-+]digits[.digits][(e|E)[-+]digits] with a
// digit on one side of the point. strtod would also take hexadecimal, "inf" and "nan".
bool is_decimal_notation(std::string_view text) {
    std::size_t i = 0;
    // Moves the shared index i past a run of digits and returns how many it consumed.
    const auto digits = [&] {
        const std::size_t from = i;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
        return i - from;
    };
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) ++i;
    std::size_t mantissa = digits();
    if (i < text.size() && text[i] == '.') {
        ++i;
        mantissa += digits();
    }
    // There must be a digit on at least one side of the point: "." and "-" fail, while ".5" and
    // "5." pass.
    if (mantissa == 0) return false;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '-' || text[i] == '+')) ++i;
        // An exponent marker needs digits after it, so "1e" and "1e+" fail.
        if (digits() == 0) return false;
    }
    return i == text.size();
}

}  // namespace

std::optional<double> parse_double(std::string_view text) {
    // Java's renderings of the infinities; both are "no value" to every reader here.
    if (text == "Infinity" || text == "+Infinity") return HUGE_VAL;
    if (text == "-Infinity") return -HUGE_VAL;
    // The 64-character cap keeps the copy inside the 65-byte buffer, leaving room for the
    // terminator.
    if (text.empty() || text.size() > 64 || !is_decimal_notation(text)) return std::nullopt;
    // strtod honours the process locale; TWS always writes '.', so parse in "C".
    static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    char buffer[65];
    text.copy(buffer, text.size());
    buffer[text.size()] = '\0';
    char* end = nullptr;
    const double value = strtod_l(buffer, &end, c_locale);
    // The end check rejects a partial parse. Text that overflows, such as "1e400", gives HUGE_VAL,
    // which the optional readers then treat as absent.
    if (end != buffer + text.size() || std::isnan(value)) return std::nullopt;
    return value;
}

void FieldCursor::fail(std::string why) {
    // Only the first reason is kept; later failures only keep ok_ false.
    if (ok_) failure_ = std::move(why);
    ok_ = false;
}

std::string_view FieldCursor::view() {
    // Once failed, returns empty without advancing, so every reader produces its neutral value.
    if (!ok_) return {};
    if (pos_ >= fields_.size()) {
        fail("message too short");
        return {};
    }
    return fields_[pos_++];
}

void FieldCursor::fail_not_a_number() {
    // The field's text stays out of the reason: it is the peer's and may hold anything.
    fail("field " + std::to_string(pos_) + " is not a number");
}

template <class Int>
Int FieldCursor::integer() {
    const auto text = view();
    // Empty reads as 0, including the empty view a failed cursor returns.
    if (text.empty()) return Int{};
    const auto value = parse_int<Int>(text);
    if (!value) {
        fail_not_a_number();
        return Int{};
    }
    return *value;
}

std::int32_t FieldCursor::i32() {
    return integer<std::int32_t>();
}

std::int64_t FieldCursor::i64() {
    return integer<std::int64_t>();
}

bool FieldCursor::boolean() {
    const auto text = view();
    if (text == "true") return true;
    if (text == "false") return false;
    if (text.empty()) return false;
    // Any integer counts, and only zero is false: "2" and "-1" read as true.
    const auto value = parse_int<std::int64_t>(text);
    if (!value) {
        fail_not_a_number();
        return false;
    }
    return *value != 0;
}

double FieldCursor::f64() {
    return opt_f64().value_or(0.0);
}

std::optional<double> FieldCursor::opt_f64() {
    const auto text = view();
    if (text.empty()) return std::nullopt;
    const auto value = parse_double(text);
    if (!value) {
        fail_not_a_number();
        return std::nullopt;
    }
    // Infinities and overflowing values such as HUGE_VAL or a printed DBL_MAX read as absent, not
    // as failures.
    if (!std::isfinite(*value) || std::abs(*value) >= DBL_MAX) return std::nullopt;
    return value;
}

double FieldCursor::dec() {
    return opt_dec().value_or(0.0);
}

std::optional<double> FieldCursor::opt_dec() {
    const auto text = view();
    // The int and long limit literals are caught as text before parsing, since as doubles they
    // would pass as large ordinary numbers.
    if (text.empty() || is_unset_decimal_literal(text)) return std::nullopt;
    const auto value = parse_double(text);
    if (!value) {
        fail_not_a_number();
        return std::nullopt;
    }
    if (!std::isfinite(*value) || std::abs(*value) >= DBL_MAX) return std::nullopt;
    return value;
}

std::size_t FieldCursor::count(std::size_t per_item) {
    const auto text = view();
    // A cursor that was already failed, or fails on this read, gives 0 without recording a second
    // reason.
    if (!ok_) return 0;
    if (text.empty()) return 0;
    std::int64_t n = -1;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    // Unlike parse_int, this does not drop a leading '+', so "+3" fails here.
    if (ec != std::errc{} || end != text.data() + text.size() || n < 0) {
        fail("count is not a non-negative number");
        return 0;
    }
    const std::size_t left = fields_.size() - pos_;
    // Divides rather than multiplying, so n times per_item cannot overflow. With 10 fields left
    // and per_item 3, a count of 3 passes and 4 fails. When per_item is 0, the bound is skipped.
    if (per_item > 0 && static_cast<std::uint64_t>(n) > left / per_item) {
        fail("count " + std::to_string(n) + " exceeds the message");
        return 0;
    }
    return static_cast<std::size_t>(n);
}

void FieldCursor::skip(std::size_t n) {
    // Stops at the first failure. skip fails only when the message runs out, never because of what
    // a field holds.
    for (std::size_t i = 0; i < n && ok_; ++i) view();
}

}  // namespace corvax::tws
