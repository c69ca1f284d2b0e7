#pragma once
/// The account switch request shared by connect and `DxTradeHandle::switch_account`.

#include <string_view>

#include "corvax/error.hpp"
#include "dxtrade/session/cookie_jar.hpp"
#include "dxtrade/session/http.hpp"

namespace corvax::dxtrade {

/// POSTs "/api/accounts/switch?accountId=…" (the id percent-encoded) and merges the answer's
/// cookies into `jar` (which the caller has locked). A refused switch (status >= 400) writes
/// "[auth] switch_account got …" to standard error and still succeeds; only a failure
/// without an answer is an `Http` error.
Result<void> switch_account(const HttpClient& client, std::string_view base_url, std::string_view csrf_token,
                            std::string_view account_id, CookieJar& jar);

}  // namespace corvax::dxtrade
