#pragma once
// TWS escapes non-ASCII characters of some text fields as Java-style \uXXXX.

#include <string>
#include <string_view>

namespace corvax::tws {

/// Replaces every exact "\uXXXX" (four hex digits) with its UTF-8 encoding; other
/// backslashes are left alone. Surrogate pairs are joined; a lone surrogate becomes U+FFFD.
std::string unescape_java_unicode(std::string_view text);

}  // namespace corvax::tws
