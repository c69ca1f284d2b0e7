#pragma once
/// The session cookies of a DXtrade login, kept by the client itself.

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dxtrade/session/http.hpp"

namespace corvax::dxtrade {

/// Cookie name → value; only names and values are kept, nothing is ever removed.
class CookieJar {
  public:
    /// Merges one Set-Cookie value: the text before the first ";" split at its first "=",
    /// both sides trimmed; a value without "=" is skipped; a later value for a name wins.
    void merge_set_cookie(std::string_view set_cookie);

    /// Merges every Set-Cookie value of `response` in order.
    void merge_from_response(const HttpResponse& response);

    /// "name=value; name=value" (empty text for an empty jar).
    std::string to_header_string() const;

    /// The stored cookies.
    const std::map<std::string, std::string>& entries() const { return cookies_; }

  private:
    std::map<std::string, std::string> cookies_;
};

/// The session's one jar, shared by the handle and the stream thread's refresher.
struct SharedCookieJar {
    std::mutex mutex;
    CookieJar jar;

    /// The header string, taken under the lock.
    std::string header_string() {
        std::lock_guard lock(mutex);
        return jar.to_header_string();
    }
    /// Merges an answer's cookies under the lock.
    void merge(const HttpResponse& response) {
        std::lock_guard lock(mutex);
        jar.merge_from_response(response);
    }
};

/// The session's current account, shared by the handle and the refresher.
struct SharedAccountId {
    std::mutex mutex;
    std::optional<std::string> id;

    /// A copy taken under the lock.
    std::optional<std::string> get() {
        std::lock_guard lock(mutex);
        return id;
    }
    /// Replaces the account under the lock.
    void set(std::optional<std::string> value) {
        std::lock_guard lock(mutex);
        id = std::move(value);
    }
};

/// The cookie names of a header string: each "; "-separated piece up to its first "=".
std::vector<std::string> cookie_names(std::string_view header_string);

}  // namespace corvax::dxtrade
