#pragma once
/// URL building for every DXtrade request: REST paths, query values and the WebSocket endpoint.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvax::dxtrade {

/// One query parameter: a fixed name and a value taken from outside input.
using QueryParam = std::pair<std::string_view, std::string_view>;

/// Percent-encodes `value` for a URL query: RFC 3986 unreserved characters
/// (letters, digits, "-", ".", "_", "~") stay, every other byte becomes "%XX".
std::string percent_encode(std::string_view value);

/// The configured base URL with every trailing "/" removed.
std::string trim_base_url(std::string_view base_url);

/// `base_url` + `path`, then "?name=value&..." with every value percent-encoded
/// (names are fixed literals and go in unchanged); the one builder of REST URLs.
std::string api_url(std::string_view base_url, std::string_view path,
                    const std::vector<QueryParam>& query = {});

/// The WebSocket base: every "https://" replaced by "wss://", then every "http://" by "ws://".
std::string ws_base_url(std::string_view base_url);

/// The Atmosphere connector URL with its fixed query (tracking id "0").
std::string ws_connector_url(std::string_view base_url);

/// The Host header of the upgrade request: the text after the first "://" (up to a
/// further "://", if any), cut before its first "/"; the whole URL when it has no "://".
std::string ws_host_header(std::string_view base_url);

}  // namespace corvax::dxtrade
