/*
 * Builds the text of the URLs and headers the session sends: REST URLs whose query values are
 * percent-encoded, the WebSocket address made from the HTTP base by swapping schemes, and the Host
 * value of the upgrade request. The functions are pure and independent, except that
 * ws_connector_url chains ws_base_url with the fixed connector query. api_url and ws_connector_url
 * append to the base as given, so callers pass a base without a trailing "/", as trim_base_url
 * returns it.
 */
#include "dxtrade/session/url.hpp"

namespace corvax::dxtrade {

namespace {

constexpr std::string_view kConnectorQuery =
    "/client/connector?X-Atmosphere-tracking-id=0&X-Atmosphere-Framework=2.3.2-javascript"
    "&X-Atmosphere-Transport=websocket&X-Atmosphere-TrackMessageSize=true"
    "&Content-Type=text%2Fx-gwt-rpc%3B+charset%3DUTF-8&X-atmo-protocol=true"
    "&sessionState=dx-new&guest-mode=false";

// Takes the byte as unsigned char, so every byte of a multi-byte UTF-8 character (0x80 and up)
// fails these tests and gets encoded.
bool is_unreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
    std::string::size_type pos = 0;
    // Searching resumes after the inserted text, so the replacement is never itself searched
    // again.
    while ((pos = text.find(from, pos)) != std::string::npos) {
        text.replace(pos, from.size(), to);
        pos += to.size();
    }
    return text;
}

}  // namespace

std::string percent_encode(std::string_view value) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(value.size());
    for (const char ch : value) {
        const auto c = static_cast<unsigned char>(ch);
        if (is_unreserved(c)) {
            out.push_back(ch);
        } else {
            out.push_back('%');
            // The high nibble comes first, then the low one: a space (0x20) becomes "%20" and the
            // byte 0xC3 becomes "%C3".
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0x0F]);
        }
    }
    return out;
}

std::string trim_base_url(std::string_view base_url) {
    while (!base_url.empty() && base_url.back() == '/') base_url.remove_suffix(1);
    return std::string(base_url);
}

std::string api_url(std::string_view base_url, std::string_view path, const std::vector<QueryParam>& query) {
    std::string url;
    url.reserve(base_url.size() + path.size() + 32);
    url.append(base_url).append(path);
    // The first parameter gets '?' and each later one gets '&'. An empty query leaves base + path
    // unchanged, and {{"q","a b"}} adds "?q=a%20b".
    char sep = '?';
    for (const auto& [name, value] : query) {
        url.push_back(sep);
        url.append(name).push_back('=');
        url.append(percent_encode(value));
        sep = '&';
    }
    return url;
}

std::string ws_base_url(std::string_view base_url) {
    // Each occurrence anywhere in the text is replaced, not only the leading scheme.
    return replace_all(replace_all(std::string(base_url), "https://", "wss://"), "http://", "ws://");
}

std::string ws_connector_url(std::string_view base_url) {
    return ws_base_url(base_url).append(kConnectorQuery);
}

std::string ws_host_header(std::string_view base_url) {
    std::string_view host = base_url;
    if (const auto start = base_url.find("://"); start != std::string_view::npos) {
        host = base_url.substr(start + 3);
        if (const auto end = host.find("://"); end != std::string_view::npos) host = host.substr(0, end);
    }
    if (const auto slash = host.find('/'); slash != std::string_view::npos) host = host.substr(0, slash);
    return std::string(host);
}

}  // namespace corvax::dxtrade
