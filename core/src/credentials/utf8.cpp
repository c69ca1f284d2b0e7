#include "credentials/utf8.hpp"

#include "utf8_validate.hpp"

namespace corvax {

bool is_utf8_text(std::string_view text) {
    // libdbus refuses embedded NULs as it refuses malformed UTF-8.
    return text.find('\0') == std::string_view::npos && is_valid_utf8(text);
}

}  // namespace corvax
