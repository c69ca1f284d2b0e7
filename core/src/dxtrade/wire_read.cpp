/*
 * Implements the non-template parts of RecordReader and the helpers its field reads share. The
 * constructor accepts an object, or an array no longer than the field count, and get looks a field
 * up by key or by position to match. error prefixes the kept message with the record name, and
 * add_field appends the failing key to it. type_name and set_invalid_type build the "invalid type"
 * texts that the leaf decoders also use. nan_tolerant accepts a number, one of two NaN spellings,
 * or a string that is_float_literal passes before strtod converts it.
 */
#include "dxtrade/wire_read.hpp"

#include <cerrno>
#include <cstdlib>

namespace corvax::dxtrade::wire {

namespace {

// Only ASCII A to Z in text is folded. lower is compared as given, so a pattern holding a capital
// letter never matches.
bool equals_ignore_case(std::string_view text, std::string_view lower) {
    if (text.size() != lower.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != lower[i]) return false;
    }
    return true;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The grammar of a decimal float literal as the platform's own number parser
// takes it: optional sign, then "inf", "infinity", "nan" (any case) or digits
// with an optional fraction and exponent, nothing around it.
bool is_float_literal(std::string_view text) {
    // Example: "-Infinity" loses its sign here and then matches "infinity"; "+.5" leaves ".5",
    // which has one digit and passes.
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) text.remove_prefix(1);
    if (equals_ignore_case(text, "inf") || equals_ignore_case(text, "infinity") ||
        equals_ignore_case(text, "nan")) {
        return true;
    }
    std::size_t i = 0;
    std::size_t digits = 0;
    while (i < text.size() && is_digit(text[i])) ++i, ++digits;
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && is_digit(text[i])) ++i, ++digits;
    }
    // An empty text or a lone "." has no digits and fails here; "5." and ".5" both pass.
    if (digits == 0) return false;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
        std::size_t exponent_digits = 0;
        while (i < text.size() && is_digit(text[i])) ++i, ++exponent_digits;
        // An exponent marker needs digits: "1e" and "1e+" fail, while "1e5" passes.
        if (exponent_digits == 0) return false;
    }
    // Trailing text such as a space or "1.5x" leaves i short of the end and fails.
    return i == text.size();
}

}  // namespace

// Signed and unsigned integers give the same name; binary and discarded fall through to the
// generic "value".
std::string_view type_name(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null: return "null";
        case Json::value_t::boolean: return "boolean";
        case Json::value_t::string: return "string";
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned: return "integer";
        case Json::value_t::number_float: return "floating point";
        case Json::value_t::array: return "sequence";
        case Json::value_t::object: return "map";
        case Json::value_t::binary:
        case Json::value_t::discarded: break;
    }
    return "value";
}

void set_invalid_type(std::string& error, const Json& found, std::string_view expected) {
    error = "invalid type: ";
    error.append(type_name(found)).append(", expected ").append(expected);
}

RecordReader::RecordReader(const Json& value, std::size_t field_count, std::string_view record)
    : value_(&value), record_(record) {
    // An object needs no size check, because get looks keys up by name and never visits the
    // others.
    if (value.is_object()) return;
    if (!value.is_array()) {
        set_invalid_type(error_, value, "a record");
        return;
    }
    // Example: with field_count 6, a 7-element array sets "invalid length 7, expected at most 6
    // elements". Shorter arrays pass, and their missing tail reads as absent in get.
    if (value.size() > field_count) {
        error_ = "invalid length " + std::to_string(value.size()) + ", expected at most " +
                 std::to_string(field_count) + " elements";
    }
}

// Example: record "DxTradeAccount" with "missing field `id`" gives "DxTradeAccount: missing field
// `id`" as a Json-kind Error.
Error RecordReader::error() const {
    std::string text(record_);
    text.append(": ").append(error_);
    return Error::json(std::move(text));
}

const Json* RecordReader::get(std::size_t index, std::string_view key) const {
    if (value_->is_object()) {
        const auto it = value_->find(key);
        return it == value_->end() ? nullptr : &*it;
    }
    // An index past the end counts as missing, which leaves the trailing fields of a short array
    // absent.
    if (value_->is_array() && index < value_->size()) return &(*value_)[index];
    return nullptr;
}

// Runs after a decode has set error_, so the key comes last, as in "invalid type: string, expected
// i64 at `size`".
void RecordReader::add_field(std::string_view key) { error_.append(" at `").append(key).append("`"); }

void RecordReader::nan_tolerant(std::size_t index, std::string_view key, std::optional<double>& out) {
    // Skips once an earlier field has failed, so the first message is kept.
    if (!ok()) return;
    const Json* j = get(index, key);
    if (j == nullptr || j->is_null()) return;
    // Any JSON number, integers included, converts to double here.
    if (j->is_number()) {
        out = j->get<double>();
        return;
    }
    if (!j->is_string()) {
        set_invalid_type(error_, *j, "a float or the string \"NaN\"");
        return add_field(key);
    }
    const auto& text = j->get_ref<const std::string&>();
    // Only these two exact spellings leave out empty. Others such as "NAN" pass is_float_literal
    // and reach strtod, so out then holds a NaN value.
    if (text == "NaN" || text == "nan") return;
    if (!is_float_literal(text)) {
        error_ = "invalid float literal";
        return add_field(key);
    }
    // The literal is validated above, so strtod reads all of it; a leading "+"
    // and the inf/nan words are within what strtod accepts.
    out = std::strtod(text.c_str(), nullptr);
}

}  // namespace corvax::dxtrade::wire
