// Pure parts of the DXtrade HTTP session: URLs, cookies, header sets and error bodies.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "dxtrade/session/cookie_jar.hpp"
#include "dxtrade/session/handle.hpp"
#include "dxtrade/session/headers.hpp"
#include "dxtrade/session/url.hpp"
#include "dxtrade/session/ws.hpp"

namespace corvax::dxtrade {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;
using testing::MatchesRegex;

// Unreserved characters pass unchanged, and every other byte becomes %XX in upper-case hex of its
// UTF-8 encoding. So é becomes %C3%A9, and &, = and # cannot start a new parameter or a fragment.
TEST(Url, QueryValuesArePercentEncodedSoInputCannotAddParametersOrAFragment) {
    EXPECT_EQ(percent_encode("AZaz09-._~"), "AZaz09-._~");
    EXPECT_EQ(percent_encode("A1&accountId=B2#x y/é"), "A1%26accountId%3DB2%23x%20y%2F%C3%A9");
    EXPECT_EQ(api_url("https://h", "/api/accounts/switch", {{"accountId", "A1&x=1"}}),
              "https://h/api/accounts/switch?accountId=A1%26x%3D1");
    // Parameters keep their given order joined by &. An empty value still writes "b=", and with no
    // parameters no "?" is added.
    EXPECT_EQ(api_url("https://h", "/p", {{"a", "1"}, {"b", ""}}), "https://h/p?a=1&b=");
    EXPECT_EQ(api_url("https://h", "/api/auth/login"), "https://h/api/auth/login");
    // Every trailing slash is removed, not just one.
    EXPECT_EQ(trim_base_url("https://h/base///"), "https://h/base");
}

TEST(Url, WebSocketUrlAndHostHeader) {
    const std::string query =
        "/client/connector?X-Atmosphere-tracking-id=0&X-Atmosphere-Framework=2.3.2-javascript"
        "&X-Atmosphere-Transport=websocket&X-Atmosphere-TrackMessageSize=true"
        "&Content-Type=text%2Fx-gwt-rpc%3B+charset%3DUTF-8&X-atmo-protocol=true&sessionState=dx-new&guest-"
        "mode=false";
    struct Case {
        const char* base;
        std::string url;
        const char* host;
    };
    const Case cases[] = {
        {"https://trade.example.test:8443", "wss://trade.example.test:8443" + query,
         "trade.example.test:8443"},
        {"http://127.0.0.1:8080", "ws://127.0.0.1:8080" + query, "127.0.0.1:8080"},
        {"https://h.test/platform/x", "wss://h.test/platform/x" + query, "h.test"},
        // Every occurrence is rewritten and the host stops at a second "://".
        {"https://a.test/r=https://b", "wss://a.test/r=wss://b" + query, "a.test"},
        {"hostonly:81", "hostonly:81" + query, "hostonly:81"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ws_connector_url(c.base), c.url) << c.base;
        EXPECT_EQ(ws_host_header(c.base), c.host) << c.base;
    }
}

// parse_ws_url drops the fragment but keeps the query in target, strips IPv6 brackets and defaults
// ws to port 80. The bad inputs cover another scheme, an empty host, a port over 65535, userinfo
// and a missing scheme.
TEST(Url, ParseWsUrl) {
    auto ep = parse_ws_url("wss://h.test:8443/p/client?x=1#frag");
    ASSERT_TRUE(ep);
    EXPECT_TRUE(ep->tls);
    EXPECT_EQ(ep->host, "h.test");
    EXPECT_EQ(ep->port, "8443");
    EXPECT_EQ(ep->target, "/p/client?x=1");
    auto v6 = parse_ws_url("ws://[::1]/c");
    ASSERT_TRUE(v6);
    EXPECT_EQ(v6->host, "::1");
    EXPECT_EQ(v6->port, "80");
    for (const char* bad : {"ftp://h/", "ws://:80/", "ws://h:99999/", "ws://user@h/", "hostonly:81/c"}) {
        EXPECT_FALSE(parse_ws_url(bad)) << bad;
    }
    // A base without a scheme is reported as a WebSocket error with this prefix instead of
    // producing a request.
    auto no_scheme = build_upgrade_request("hostonly:81", "");
    ASSERT_FALSE(no_scheme);
    EXPECT_THAT(no_scheme.error().display(), HasSubstr("WebSocket error: Failed to build WS request: "));
}

HttpResponse with_cookies(std::vector<std::string> set_cookies) {
    HttpResponse response{200, "https://h/", {{"Content-Type", "text/plain"}}, ""};
    // The mixed-case "set-COOKIE" name shows that headers are matched regardless of case.
    for (auto& value : set_cookies) response.headers.emplace_back("set-COOKIE", std::move(value));
    return response;
}

// Each value keeps only the part before the first ';', and name and value are trimmed while inner
// spaces stay. The value splits at the first '=', and an entry without '=' adds nothing. Max-Age=0
// is stored as an empty value rather than deleting, and a repeated name keeps its last value.
TEST(CookieJar, MergeRules) {
    CookieJar jar;
    jar.merge_from_response(with_cookies({"SESSION=abc; Path=/; HttpOnly", " token = x y ; Secure",
                                          "noequals; a=b", "a=b=c", "gone=; Max-Age=0", "dup=1", "dup=2"}));
    EXPECT_EQ(jar.entries(),
              (std::map<std::string, std::string>{
                  {"SESSION", "abc"}, {"token", "x y"}, {"a", "b=c"}, {"gone", ""}, {"dup", "2"}}));
    jar.merge_set_cookie("SESSION=def");
    EXPECT_EQ(jar.entries().at("SESSION"), "def");
    // The header string lists entries sorted by name and joined with "; ", and it is empty for an
    // empty jar.
    EXPECT_EQ(jar.to_header_string(), "SESSION=def; a=b=c; dup=2; gone=; token=x y");
    EXPECT_EQ(CookieJar{}.to_header_string(), "");
}

TEST(CookieJar, LogCookieKeys) {
    CookieJar jar;
    testing::internal::CaptureStderr();
    DxTradeHandle::log_cookie_keys(jar);
    jar.merge_set_cookie("A=1");
    jar.merge_set_cookie("B=xyz");
    DxTradeHandle::log_cookie_keys(jar);
    const std::string err = testing::internal::GetCapturedStderr();
    // Each line has a timestamp and the [sls] tag, and an empty jar still prints one empty key.
    // len=10 matches the length of the Cookie header text "A=1; B=xyz".
    EXPECT_THAT(err,
                MatchesRegex("\\[[0-9: .-]+\\] \\[sls\\] Cookie keys: \\[\"\"\\] \\(len=0\\)\n"
                             "\\[[0-9: .-]+\\] \\[sls\\] Cookie keys: \\[\"A\", \"B\"\\] \\(len=10\\)\n"));
}

// A message is produced only when "error" is a string. A non-empty string message wins, otherwise
// the error text is used. A non-string or missing error, a non-object or an unparsable body gives
// nothing.
TEST(Handle, ParseSlsError) {
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {R"({"error":"E","message":"M"})", "REJECTED: M"},
        {R"({"error":"E","message":""})", "REJECTED: E"},
        {R"({"error":"E","message":5})", "REJECTED: E"},
        {R"({"error":42})", std::nullopt},
        {R"({"message":null})", std::nullopt},
        {R"(["message"])", std::nullopt},
        {"not json", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [body, expected] : cases)
        EXPECT_EQ(DxTradeHandle::parse_sls_error(body), expected) << body;
}

// Numeric ids become text, a null id becomes nullopt, and unknown members such as "other" are
// ignored. A missing suggests member gives an empty list.
TEST(Handle, SearchAnswerReadsObjectsOnly) {
    auto hits = read_search_answer(Json::parse(R"({"suggests":[{"id":12345,"name":"AAPL","tickSize":0.01},
                                                               {"id":null,"exchange":"ARCA"}],"other":1})"));
    ASSERT_TRUE(hits.has_value()) << hits.error().text();
    ASSERT_EQ(hits->size(), 2u);
    EXPECT_EQ((*hits)[0].id, "12345");
    EXPECT_EQ((*hits)[0].tick_size, 0.01);
    EXPECT_EQ((*hits)[1].id, std::nullopt);
    EXPECT_EQ((*hits)[1].exchange, "ARCA");
    EXPECT_EQ(read_search_answer(Json::parse("{}")).value(), std::vector<SymbolSuggest>{});

    // Type mismatches are reported, not skipped, and the text names the expected type, the member
    // and the enclosing struct. A null suggests fails, although a missing one does not.
    const std::pair<const char*, const char*> faults[] = {
        {R"({"suggests":null})", R"(invalid type: null, expected a sequence at "suggests" of SymbolSearch)"},
        {R"({"suggests":[{"tickSize":"0.01"}]})",
         R"(invalid type: string "0.01", expected f64 at "tickSize" of SymbolSuggest in "suggests")"},
        {R"({"suggests":[["1","AAPL"]]})",
         R"(invalid type: sequence, expected struct SymbolSuggest in "suggests")"},
        {R"([[]])", "invalid type: sequence, expected struct SymbolSearch"},
    };
    for (const auto& [json, expected] : faults) {
        auto r = read_search_answer(Json::parse(json));
        ASSERT_FALSE(r.has_value()) << json;
        EXPECT_EQ(r.error().text(), expected);
    }
}

TEST(Handle, ExtractErrorBodyMergesCookiesAndLogsAtMost500Characters) {
    SharedCookieJar jar;
    HttpResponse refused = with_cookies({"LOC=9"});
    refused.status = 403;
    refused.body = std::string(500, 'a') + "TAIL";
    testing::internal::CaptureStderr();
    // With a response, its Set-Cookie headers reach the shared jar and the full body is returned.
    // The log keeps only 500 characters and notes the 4 truncated bytes of "TAIL". Without a
    // response the body is empty and the message is logged as a non-HTTP error.
    const std::string body = DxTradeHandle::extract_error_body(HttpFailure{"refused", refused}, jar);
    const std::string none =
        DxTradeHandle::extract_error_body(HttpFailure{"Connection refused", std::nullopt}, jar);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(body, refused.body);
    EXPECT_EQ(none, "");
    EXPECT_EQ(jar.jar.entries().at("LOC"), "9");
    EXPECT_THAT(err, HasSubstr("] [sls] HTTP 403 response body: " + std::string(500, 'a') +
                               "…[truncated 4 bytes]\n"));
    EXPECT_THAT(err, HasSubstr("] [sls] Non-HTTP error (connection/timeout): Connection refused\n"));
}

TEST(Handle, AuthHeadersCarryTheSixteenRequestHeadersInOrder) {
    DxTradeHandle handle;
    handle.base_url = "https://h.test";
    handle.csrf_token = "tok";
    handle.tracking_id = "trk";
    handle.cookies = std::make_shared<SharedCookieJar>();
    handle.cookies->jar.merge_set_cookie("S=1");
    const HeaderList headers = handle.auth_headers();
    std::vector<std::string> names;
    for (const auto& [name, value] : headers) names.push_back(name);
    EXPECT_THAT(names, ElementsAre("Content-Type", "Accept", "Accept-Language", "Accept-Encoding",
                                   "X-Requested-With", "X-CSRF-Token", "X-Atmosphere-tracking-id",
                                   "Sec-CH-UA", "Sec-CH-UA-Mobile", "Sec-CH-UA-Platform", "Sec-Fetch-Dest",
                                   "Sec-Fetch-Mode", "Sec-Fetch-Site", "Origin", "Referer", "Cookie"));
    EXPECT_EQ(headers[5].second, "tok");
    EXPECT_EQ(headers[6].second, "trk");
    // The Sec-CH-UA value is checked only by its length of 65 characters.
    EXPECT_EQ(headers[7].second.size(), 65u);
    EXPECT_EQ(headers[9].second, "\"Linux\"");
    // Referer is the base URL with a trailing "/", and Cookie is the jar's header string.
    EXPECT_EQ(headers[14].second, "https://h.test/");
    EXPECT_EQ(headers[15].second, "S=1");
    // settings_headers returns a set of just three headers, even when its second argument is
    // empty.
    EXPECT_EQ(settings_headers("tok", "").size(), 3u);
}

// With a response, the error text uses its status, URL and body and ignores the failure message.
// Without one, only the message is shown.
TEST(HttpFailure, ConvertsToHttpErrors) {
    HttpResponse answer{401, "https://h.test/api/x", {}, "denied"};
    EXPECT_EQ((HttpFailure{"ignored", answer}.to_error().display()),
              "HTTP error: HTTP 401 from https://h.test/api/x: denied");
    EXPECT_EQ((HttpFailure{"Could not connect", std::nullopt}.to_error().display()),
              "HTTP error: Could not connect");
}

}  // namespace
}  // namespace corvax::dxtrade
