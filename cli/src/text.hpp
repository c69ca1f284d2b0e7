#pragma once
// Small text helpers shared by the command bodies.

#include <string>
#include <string_view>

namespace corvax::cli {

/// Unicode upper-casing of UTF-8 text (ß becomes SS); invalid bytes pass through.
std::string to_upper(std::string_view text);

/// Whether two texts are equal ignoring ASCII case.
bool equals_ignore_ascii_case(std::string_view a, std::string_view b);

/// The first `n` characters (code points) of UTF-8 text.
std::string first_chars(std::string_view text, std::size_t n);

}  // namespace corvax::cli
