/*
 * Reads typed values out of parsed JSON and builds the fault texts the record reader reports. The
 * read_value overloads check one value's kind and range and, on a mismatch, fill a ReadFault
 * through wrong_type. RecordReader walks a record's fields in declaration order, by key from an
 * object or by position from an array, and keeps only its first fault in error_. Once that fault
 * is set, next returns nothing, so every later read is skipped and finish reports the stored text.
 */
#include "record_reader.hpp"

#include <cstdlib>
#include <limits>

#include <fmt/format.h>

#include "corvax/peer_text.hpp"

namespace corvax {

namespace {

// What a fault text calls a JSON value: its kind, and the value itself for scalars.
// A string is shown as JSON (quoted, escaped) and then as peer text, so a hostile
// value can neither steer a terminal nor make the message long.
std::string describe(const Json& v) {
    switch (v.type()) {
        case Json::value_t::string:
            return "string " + peer_text(v.dump(-1, ' ', false, Json::error_handler_t::replace));
        case Json::value_t::boolean:
            return fmt::format("boolean `{}`", v.get<bool>() ? "true" : "false");
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned:
            return fmt::format("integer `{}`", v.dump());
        case Json::value_t::number_float:
            return fmt::format("floating point `{}`", v.dump());
        case Json::value_t::array:
            return "sequence";
        case Json::value_t::object:
            return "map";
        default:
            return "null";
    }
}

bool equals_ignore_case(std::string_view text, std::string_view lower) {
    if (text.size() != lower.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != lower[i]) return false;
    }
    return true;
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// The grammar of a decimal float literal as the platform's own number parser
// takes it: optional sign, then "inf", "infinity", "nan" (any case) or digits
// with an optional fraction and exponent, nothing around it.
bool is_float_literal(std::string_view text) {
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) text.remove_prefix(1);
    if (equals_ignore_case(text, "inf") || equals_ignore_case(text, "infinity") ||
        equals_ignore_case(text, "nan")) {
        return true;
    }
    // digits counts the digits on both sides of the point, so "1.", ".5" and "1.5" pass while "."
    // alone has none and fails.
    std::size_t i = 0;
    std::size_t digits = 0;
    while (i < text.size() && is_digit(text[i])) ++i, ++digits;
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && is_digit(text[i])) ++i, ++digits;
    }
    if (digits == 0) return false;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
        std::size_t exponent_digits = 0;
        while (i < text.size() && is_digit(text[i])) ++i, ++exponent_digits;
        if (exponent_digits == 0) return false;
    }
    // Anything left over rejects the text, so forms strtod would also take, such as leading spaces
    // or "0x10", never reach it.
    return i == text.size();
}

}  // namespace

std::string invalid_type_text(const Json& found, std::string_view expected) {
    return fmt::format("invalid type: {}, expected {}", describe(found), expected);
}

bool wrong_type(const Json& found, std::string_view expected, ReadFault& fault) {
    // Always returns false so a reader can return its call directly; e.g. an integer 7 where a
    // string is expected gives "invalid type: integer `7`, expected a string".
    fault = ReadFault{invalid_type_text(found, expected)};
    return false;
}

bool read_value(const Json& j, std::string& out, ReadFault& fault) {
    if (!j.is_string()) return wrong_type(j, "a string", fault);
    out = j.get_ref<const std::string&>();
    return true;
}

bool read_value(const Json& j, std::int64_t& out, ReadFault& fault) {
    // is_number_integer also holds for unsigned values, so those above the i64 maximum, such as
    // 9223372036854775808, are turned away here; floats fail the first test.
    if (!j.is_number_integer() ||
        (j.is_number_unsigned() &&
         j.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())))
        return wrong_type(j, "i64", fault);
    out = j.get<std::int64_t>();
    return true;
}

bool read_value(const Json& j, std::int32_t& out, ReadFault& fault) {
    // The unsigned case is tested first because is_number_integer is true for it too; 2147483648
    // fails the bound, -5 passes the signed branch, and floats reach wrong_type.
    if (j.is_number_unsigned()) {
        const auto u = j.get<std::uint64_t>();
        if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) {
            out = static_cast<std::int32_t>(u);
            return true;
        }
    } else if (j.is_number_integer()) {
        const auto s = j.get<std::int64_t>();
        if (s >= std::numeric_limits<std::int32_t>::min() && s <= std::numeric_limits<std::int32_t>::max()) {
            out = static_cast<std::int32_t>(s);
            return true;
        }
    }
    return wrong_type(j, "i32", fault);
}

bool read_value(const Json& j, double& out, ReadFault& fault) {
    if (!j.is_number()) return wrong_type(j, "f64", fault);
    out = j.get<double>();
    return true;
}

bool read_value(const Json& j, bool& out, ReadFault& fault) {
    if (!j.is_boolean()) return wrong_type(j, "a boolean", fault);
    out = j.get<bool>();
    return true;
}

bool read_value(const Json& j, Json& out, ReadFault& /*fault*/) {
    out = j;
    return true;
}

RecordReader::RecordReader(const Json& value, std::string_view record, Shape shape)
    : value_(value), record_(record) {
    // An object is always accepted, and an array only under ObjectOrArray. Anything else stores
    // the fault at once, e.g. "invalid type: string ..., expected struct Order", and every later
    // read is skipped.
    if (value.is_object() || (value.is_array() && shape == Shape::ObjectOrArray)) return;
    error_ = invalid_type_text(value, fmt::format("struct {}", record));
}

const Json* RecordReader::next(std::string_view key) {
    if (error_) return nullptr;
    if (value_.is_array()) {
        // next_ advances even past the end, so close can compare it with the array size; reads
        // beyond the last element get nullptr and count as missing.
        const std::size_t index = next_++;
        return index < value_.size() ? &value_[index] : nullptr;
    }
    const auto it = value_.find(key);
    return it == value_.end() ? nullptr : &*it;
}

void RecordReader::fail_at(std::string_view key, ReadFault fault) {
    // A plain value's fault gets the key and record appended. A nested fault already names its
    // record, so only its place is added, with "in" for a list element. This runs only while
    // error_ is empty, because next returns nullptr once a fault is set.
    if (!fault.located) {
        error_ = fmt::format("{} at \"{}\" of {}", fault.text, key, record_);
    } else {
        error_ = fmt::format("{} {} \"{}\"", fault.text, fault.in_list ? "in" : "at", key);
    }
}

void RecordReader::missing(std::string_view key) {
    // The guard keeps an earlier fault, because required calls this whenever next returned
    // nullptr, including after a fault.
    if (!error_) error_ = fmt::format("missing field \"{}\" of {}", key, record_);
}

bool RecordReader::close() {
    // In array form, fields left unread mean surplus elements: an array of 5 read for 3 fields
    // gives "invalid length 5, expected struct ... with 3 elements".
    if (!error_ && value_.is_array() && next_ < value_.size()) {
        error_ = fmt::format("invalid length {}, expected struct {} with {} elements", value_.size(), record_,
                             next_);
    }
    return !error_;
}

void RecordReader::nan_as_none(std::string_view key, std::optional<double>& out) {
    // The corvax:: qualification calls the free function of that name rather than this member; a
    // missing key leaves out unchanged.
    if (const Json* j = next(key)) out = corvax::nan_as_none(*j);
}

void RecordReader::string_or_number(std::string_view key, std::optional<std::string>& out) {
    if (const Json* j = next(key)) out = corvax::string_or_number(*j);
}

void RecordReader::nan_tolerant(std::string_view key, std::optional<double>& out) {
    const Json* j = next(key);
    if (j == nullptr || j->is_null()) return;
    if (j->is_number()) {
        out = j->get<double>();
        return;
    }
    if (!j->is_string()) {
        return fail_at(key, ReadFault{invalid_type_text(*j, "a float or the string \"NaN\"")});
    }
    const auto& text = j->get_ref<const std::string&>();
    // Only these two spellings mean absent; "NAN" passes is_float_literal and is stored as a NaN
    // value.
    if (text == "NaN" || text == "nan") return;
    // Strings outside the grammar, the empty string included, fail with a fixed text that does not
    // echo the value.
    if (!is_float_literal(text)) return fail_at(key, ReadFault{"invalid float literal"});
    // The literal is validated above, so strtod reads all of it; a leading "+"
    // and the inf/nan words are within what strtod accepts.
    out = std::strtod(text.c_str(), nullptr);
}

}  // namespace corvax
