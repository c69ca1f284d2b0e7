/*
 * Parses Set-Cookie values into a name-to-value map and renders it back as one Cookie header;
 * `cookie_names` splits such a header again for logging. Because the map is ordered, the header
 * lists cookies by name.
 */
#include "dxtrade/session/cookie_jar.hpp"

namespace corvax::dxtrade {

namespace {

std::string_view trim(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    // Text that is all whitespace or empty trims to an empty view.
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

}  // namespace

void CookieJar::merge_set_cookie(std::string_view set_cookie) {
    // Attributes after the first ";" are dropped and the split uses the first "=": " sid = a=b ;
    // Path=/" stores sid → "a=b".
    const std::string_view pair = set_cookie.substr(0, set_cookie.find(';'));
    const auto eq = pair.find('=');
    if (eq == std::string_view::npos) return;
    cookies_.insert_or_assign(std::string(trim(pair.substr(0, eq))), std::string(trim(pair.substr(eq + 1))));
}

void CookieJar::merge_from_response(const HttpResponse& response) {
    for (const auto& value : response.header_values("set-cookie")) merge_set_cookie(value);
}

std::string CookieJar::to_header_string() const {
    std::string out;
    for (const auto& [name, value] : cookies_) {
        if (!out.empty()) out.append("; ");
        out.append(name).append("=").append(value);
    }
    return out;
}

// An empty header yields one empty name, and a piece without "=" is kept whole.
std::vector<std::string> cookie_names(std::string_view header_string) {
    std::vector<std::string> names;
    std::string_view rest = header_string;
    while (true) {
        const auto sep = rest.find("; ");
        const std::string_view piece = rest.substr(0, sep);
        names.emplace_back(piece.substr(0, piece.find('=')));
        if (sep == std::string_view::npos) break;
        rest.remove_prefix(sep + 2);
    }
    return names;
}

}  // namespace corvax::dxtrade
