#pragma once
// Debug-form rendering used by trace lines: None / Some(...), quoted texts,
// lists in brackets and maps in braces.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvax::debug_form {

/// A text in double quotes with quote, backslash and control characters escaped.
std::string quoted(std::string_view text);
/// A double: shortest round-trip, ".0" on whole numbers.
std::string number(double value);

std::string of(const std::optional<std::string>& value);
std::string of(const std::optional<double>& value);
std::string of(const std::vector<std::string>& list);
std::string of(const std::map<std::string, std::string>& map);
std::string of(const std::map<std::string, std::map<std::string, std::string>>& map);
std::string of(const std::optional<std::map<std::string, std::string>>& map);

}  // namespace corvax::debug_form
