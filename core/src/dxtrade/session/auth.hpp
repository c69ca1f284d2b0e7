#pragma once
/// The login page's CSRF token, and the account switch request shared by connect and
/// `DxTradeHandle::switch_account`.

#include <string>
#include <string_view>

#include "corvax/error.hpp"
#include "dxtrade/session/cookie_jar.hpp"
#include "dxtrade/session/http.hpp"

namespace corvax::dxtrade {

/// The token after `name="csrf"` and then `content="`, up to the next `"`; empty when the
/// page holds none (the login then goes out without one).
std::string scrape_csrf(std::string_view page);

/// POSTs "/api/accounts/switch?accountId=…" (the id percent-encoded) and merges the answer's
/// cookies into `jar` (which the caller has locked). A refused switch (status >= 400) writes
/// "[auth] switch_account got …" to standard error and still succeeds; only a failure
/// without an answer is an `Http` error.
Result<void> switch_account(const HttpClient& client, std::string_view base_url, std::string_view csrf_token,
                            std::string_view account_id, CookieJar& jar);

}  // namespace corvax::dxtrade
