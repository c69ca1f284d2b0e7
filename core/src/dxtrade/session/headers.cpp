/*
 * Builds ordered lists of request headers that resemble a browser's for DXtrade requests: a
 * navigation set for the login page, an API family, and a short set for the settings fallback. The
 * API family comes from one private builder, where a null pointer for the CSRF token or the
 * tracking id leaves that header out. The login, switch and request sets therefore differ only in
 * those two headers. Every list is appended in a fixed order.
 */
#include "dxtrade/session/headers.hpp"

namespace corvax::dxtrade {

namespace {

constexpr std::string_view kAcceptPage =
    "text/html,application/xhtml+xml,application/xml;q=0.9,image/avif,image/webp,image/apng,*/*;q=0.8";
constexpr std::string_view kAcceptLanguage = "en-US,en;q=0.9";
constexpr std::string_view kAcceptEncoding = "gzip, deflate, br, zstd";
constexpr std::string_view kContentType = "application/json; charset=UTF-8";
constexpr std::string_view kSecChUa = R"("Not(A:Brand";v="99", "Google Chrome";v="133", "Chromium";v="133")";
constexpr std::string_view kPlatform = R"("Linux")";

// Both views are copied into owned strings, so the list never points into the caller's buffers.
void add(HeaderList& list, std::string_view name, std::string_view value) {
    list.emplace_back(std::string(name), std::string(value));
}

/// Builds the API header family; `csrf_token`/`tracking_id` absent leave their header out.
HeaderList api_headers(std::string_view base_url, const std::string_view* csrf_token,
                       const std::string_view* tracking_id, std::string cookie) {
    HeaderList list;
    // Sixteen is the count with both optional headers present.
    list.reserve(16);
    add(list, "Content-Type", kContentType);
    add(list, "Accept", "*/*");
    add(list, "Accept-Language", kAcceptLanguage);
    add(list, "Accept-Encoding", kAcceptEncoding);
    add(list, "X-Requested-With", "XMLHttpRequest");
    if (csrf_token != nullptr) add(list, "X-CSRF-Token", *csrf_token);
    if (tracking_id != nullptr) add(list, "X-Atmosphere-tracking-id", *tracking_id);
    add(list, "Sec-CH-UA", kSecChUa);
    add(list, "Sec-CH-UA-Mobile", "?0");
    add(list, "Sec-CH-UA-Platform", kPlatform);
    add(list, "Sec-Fetch-Dest", "empty");
    add(list, "Sec-Fetch-Mode", "cors");
    add(list, "Sec-Fetch-Site", "same-origin");
    add(list, "Origin", base_url);
    // Referer is Origin with a trailing slash, and the cookie string is moved in last; an empty
    // cookie still yields a Cookie entry.
    list.emplace_back("Referer", std::string(base_url) + "/");
    list.emplace_back("Cookie", std::move(cookie));
    return list;
}

}  // namespace

// The Sec-Fetch values here are those of a user-started page load, not the cors fetch of the API
// family.
HeaderList page_headers() {
    HeaderList list;
    add(list, "Accept", kAcceptPage);
    add(list, "Accept-Language", kAcceptLanguage);
    add(list, "Accept-Encoding", kAcceptEncoding);
    add(list, "Sec-CH-UA", kSecChUa);
    add(list, "Sec-CH-UA-Mobile", "?0");
    add(list, "Sec-CH-UA-Platform", kPlatform);
    add(list, "Sec-Fetch-Dest", "document");
    add(list, "Sec-Fetch-Mode", "navigate");
    add(list, "Sec-Fetch-Site", "none");
    add(list, "Sec-Fetch-User", "?1");
    add(list, "Upgrade-Insecure-Requests", "1");
    return list;
}

HeaderList login_headers(std::string_view base_url, std::string cookie) {
    // The pointers to parameters are only read within the call, since api_headers copies their
    // values into the list.
    return api_headers(base_url, nullptr, nullptr, std::move(cookie));
}

HeaderList switch_headers(std::string_view base_url, std::string_view csrf_token, std::string cookie) {
    return api_headers(base_url, &csrf_token, nullptr, std::move(cookie));
}

HeaderList request_headers(std::string_view base_url, std::string_view csrf_token,
                           std::string_view tracking_id, std::string cookie) {
    return api_headers(base_url, &csrf_token, &tracking_id, std::move(cookie));
}

// Only three headers, with none of the browser hints, Origin or Referer.
HeaderList settings_headers(std::string_view csrf_token, std::string cookie) {
    HeaderList list;
    add(list, "Content-Type", kContentType);
    add(list, "X-CSRF-Token", csrf_token);
    list.emplace_back("Cookie", std::move(cookie));
    return list;
}

}  // namespace corvax::dxtrade
