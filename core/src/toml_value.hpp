#pragma once
// The TOML value type used for reading and writing the configuration: tables keep
// insertion order so a rewritten file lists its keys in the documented order.

#include <vector>

#include <tsl/ordered_map.h>
#include <toml.hpp>

namespace corvax {
using TomlValue = toml::basic_value<toml::discard_comments, tsl::ordered_map, std::vector>;
}
