#pragma once
/// The HTTP client of a DXtrade session (libcurl behind a plain interface).
///
/// TLS always verifies the peer certificate and host name. The trust store is the
/// system's, or the file/directory named by OpenSSL's standard SSL_CERT_FILE /
/// SSL_CERT_DIR environment variables when they are set (used to trust a test CA).

#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "corvax/error.hpp"

namespace corvax::dxtrade {

/// Header name/value pairs, set on a request in list order.
using HeaderList = std::vector<std::pair<std::string, std::string>>;

/// The browser User-Agent sent on every DXtrade request.
inline constexpr std::string_view kUserAgent =
    "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/133.0.0.0 Safari/537.36";

/// Settings of one HTTP client.
struct HttpSettings {
    std::string user_agent{kUserAgent};
    std::chrono::milliseconds timeout{30000};                  ///< whole request, answer included
    std::optional<std::chrono::milliseconds> connect_timeout;  ///< absent: the library default
    long max_redirects = 5;                                    ///< 0: redirects are not followed
    bool decode_gzip = true;                                   ///< decode gzip-encoded bodies
};

/// The DXtrade session client: browser User-Agent, 30 s limits, 5 redirects, gzip decoding.
HttpSettings session_settings();

enum class HttpMethod { Get, Post, Put, Delete };

/// One answer as received (after redirects).
struct HttpResponse {
    long status = 0;
    std::string final_url;
    HeaderList headers;  ///< headers of the final answer, in arrival order
    std::string body;

    /// Every value of header `name` (compared without regard to case), in order.
    std::vector<std::string> header_values(std::string_view name) const;
};

/// A failed request: `response` is present for an answer with status >= 400, absent
/// for a failure without an answer (resolution, connection, TLS, time limit).
struct HttpFailure {
    std::string description;  ///< the client's own text
    std::optional<HttpResponse> response;

    /// The `Http` error: "HTTP {status} from {url}: {body}" or the client's text.
    Error to_error() const;
};

/// A successful answer (status < 400) or the failure.
using HttpResult = std::expected<HttpResponse, HttpFailure>;

/// A reusable client; `send` may be called from several threads at once.
class HttpClient {
  public:
    explicit HttpClient(HttpSettings settings);
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    /// Sends one request; `body` absent sends none. Blocks until the answer or failure.
    /// An answer whose decoded body passes 16 MiB (or headers 1 MiB) is a failure without
    /// a response: "{url}: response body larger than 16 MiB".
    HttpResult send(HttpMethod method, const std::string& url, const HeaderList& headers,
                    std::optional<std::string_view> body = std::nullopt) const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace corvax::dxtrade
