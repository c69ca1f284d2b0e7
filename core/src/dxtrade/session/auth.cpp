/*
 * Holds the page-scraping and account-switch steps of the DXtrade login, both working on raw text
 * and the caller's cookie jar.
 */
#include "dxtrade/session/auth.hpp"

#include <fmt/format.h>

#include "corvax/debug.hpp"
#include "corvax/peer_text.hpp"
#include "dxtrade/session/headers.hpp"
#include "dxtrade/session/url.hpp"

namespace corvax::dxtrade {

// Finds the first name="csrf" marker, then the next content=" after it, and returns the text up to
// the closing quote; 11 and 9 are the lengths of those two markers. Any missing piece gives an
// empty string.
std::string scrape_csrf(std::string_view page) {
    const auto marker = page.find(R"(name="csrf")");
    if (marker == std::string_view::npos) return {};
    const auto content = page.find(R"(content=")", marker + 11);
    if (content == std::string_view::npos) return {};
    const auto start = content + 9;
    const auto end = page.find('"', start);
    if (end == std::string_view::npos) return {};
    return std::string(page.substr(start, end - start));
}

Result<void> switch_account(const HttpClient& client, std::string_view base_url, std::string_view csrf_token,
                            std::string_view account_id, CookieJar& jar) {
    const std::string url = api_url(base_url, "/api/accounts/switch", {{"accountId", account_id}});
    auto answer =
        client.send(HttpMethod::Post, url, switch_headers(base_url, csrf_token, jar.to_header_string()),
                    std::string_view{});
    // Cookies are merged from both accepted and refused answers. A refused switch is logged and
    // still reported as success, and only a failure without a response is returned as an error.
    if (answer) {
        jar.merge_from_response(*answer);
        return {};
    }
    if (!answer.error().response) return fail(answer.error().to_error());
    const HttpResponse& refused = *answer.error().response;
    jar.merge_from_response(refused);
    write_stderr(fmt::format("[auth] switch_account got {} for account {}: {}\n", refused.status, account_id,
                             peer_text(refused.body)));
    return {};
}

}  // namespace corvax::dxtrade
