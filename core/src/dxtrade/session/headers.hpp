#pragma once
/// The five browser-like header sets of DXtrade requests, each in its fixed order.

#include <string>
#include <string_view>

#include "dxtrade/session/http.hpp"

namespace corvax::dxtrade {

/// Login page fetch: the navigation headers, no Cookie, Origin or Referer.
HeaderList page_headers();

/// Login post: the API headers with Origin, Referer and Cookie.
HeaderList login_headers(std::string_view base_url, std::string cookie);

/// Account switch: the login headers with X-CSRF-Token after X-Requested-With.
HeaderList switch_headers(std::string_view base_url, std::string_view csrf_token, std::string cookie);

/// Every REST operation (16 headers): the switch headers with X-Atmosphere-tracking-id after X-CSRF-Token.
HeaderList request_headers(std::string_view base_url, std::string_view csrf_token,
                           std::string_view tracking_id, std::string cookie);

/// Default-route REST fallback: Content-Type, X-CSRF-Token, Cookie.
HeaderList settings_headers(std::string_view csrf_token, std::string cookie);

}  // namespace corvax::dxtrade
