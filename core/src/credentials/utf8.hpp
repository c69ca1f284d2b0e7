#pragma once
// UTF-8 validation without copying the text (it may be a secret).

#include <string_view>

namespace corvax {

/// True when `text` is well-formed UTF-8 (no overlongs, surrogates or values past U+10FFFF) without NUL
/// bytes.
bool is_utf8_text(std::string_view text);

}  // namespace corvax
