#pragma once
// UTF-8 decoding shared by the configuration, the debug switch, the credential store and
// the quoting of peer text; it reads the text in place, so secrets are never copied.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace corvax {

/// The length of the well-formed UTF-8 sequence at the start of `text`, with its code
/// point in `cp`; 0 when `text` is empty or does not start with one (overlong forms,
/// surrogates and values past U+10FFFF are not well-formed).
std::size_t utf8_sequence_at(std::string_view text, std::uint32_t& cp);

/// True when `text` is well-formed UTF-8: no overlong forms, surrogates or values past U+10FFFF.
bool is_valid_utf8(std::string_view text);

}  // namespace corvax
