#pragma once
/// Number formatting shared by the JSON writer, the debug form and the text views.

#include <string>

namespace corvax {

/// Shortest text that reads back as the same double, laid out as a JSON writer of
/// the shortest-round-trip kind does: "1.0", "0.1", "1e21", "1.5e-7", "100000000000000000000.0".
/// Only for finite values.
std::string format_json_double(double value);

/// Debug form of a double: shortest round-trip, whole numbers with ".0", exponent form
/// outside [1e-4, 1e16) ("1e16", "1e-5"); "NaN", "inf", "-inf" for the rest.
std::string format_debug_double(double value);

/// Display form: shortest round-trip in plain decimal, no forced fraction ("1", "0.01").
std::string format_display_double(double value);

}  // namespace corvax
