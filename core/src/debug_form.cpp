/*
 * Renders values in a debug form for trace lines. Texts are quoted with escapes, optionals become
 * Some(...) or None, vectors go in brackets and maps go in braces as "key": value pairs. Nested
 * maps reuse the flat map form, and doubles go through format_debug_double.
 */
#include "debug_form.hpp"

#include <fmt/format.h>

#include "corvax/json_number.hpp"

namespace corvax::debug_form {

std::string quoted(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\0':
                out += "\\0";
                break;
            default:
                if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
                    out += fmt::format("\\u{{{:x}}}", static_cast<unsigned>(static_cast<unsigned char>(c)));
                else
                    out += c;
        }
    }
    out += '"';
    return out;
}

std::string number(double value) {
    return format_debug_double(value);
}

// The calls below name debug_form::quoted: unqualified, a std::string argument would find
// std::quoted by argument-dependent lookup wherever <iomanip> is visible.
std::string of(const std::optional<std::string>& value) {
    return value ? "Some(" + debug_form::quoted(*value) + ")" : "None";
}

std::string of(const std::optional<double>& value) {
    return value ? "Some(" + number(*value) + ")" : "None";
}

std::string of(const std::vector<std::string>& list) {
    std::string out = "[";
    // A separator goes before every element but the first, and an empty list gives "[]".
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (i) out += ", ";
        out += debug_form::quoted(list[i]);
    }
    return out + "]";
}

std::string of(const std::map<std::string, std::string>& map) {
    std::string out = "{";
    bool first = true;
    // std::map iterates in key order, so the same contents always render the same text.
    for (const auto& [k, v] : map) {
        if (!first) out += ", ";
        first = false;
        out += debug_form::quoted(k) + ": " + debug_form::quoted(v);
    }
    return out + "}";
}

std::string of(const std::map<std::string, std::map<std::string, std::string>>& map) {
    std::string out = "{";
    bool first = true;
    for (const auto& [k, v] : map) {
        if (!first) out += ", ";
        first = false;
        // Inner maps use the flat form, giving e.g. {"a": {"b": "c"}}.
        out += debug_form::quoted(k) + ": " + of(v);
    }
    return out + "}";
}

std::string of(const std::optional<std::map<std::string, std::string>>& map) {
    return map ? "Some(" + of(*map) + ")" : "None";
}

}  // namespace corvax::debug_form
