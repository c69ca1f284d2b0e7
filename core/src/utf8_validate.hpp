#pragma once
// UTF-8 validation shared by the configuration, the debug switch and the credential
// store; it reads the text in place, so secrets are never copied.

#include <string_view>

namespace corvax {

/// True when `text` is well-formed UTF-8: no overlong forms, surrogates or values past U+10FFFF.
bool is_valid_utf8(std::string_view text);

}  // namespace corvax
