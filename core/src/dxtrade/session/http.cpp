#include "dxtrade/session/http.hpp"

#include <cstdlib>
#include <exception>
#include <mutex>
#include <optional>

#include <curl/curl.h>
#include <fmt/format.h>

namespace corvax::dxtrade {

namespace {

// The most of an answer that is kept: bodies decode (gzip) to at most this, as far as
// WebSocket messages go, and headers are far smaller in any honest answer.
constexpr std::size_t kMaxBodyBytes = std::size_t{16} << 20;
constexpr std::size_t kMaxHeaderBytes = std::size_t{1} << 20;

/// Where the answer of one transfer is collected; headers restart at every status line
/// so that only the final answer's headers survive redirects.
struct Sink {
    HeaderList headers;
    std::string body;
    std::size_t header_bytes = 0;
    /// Why the transfer was stopped from a callback, if it was.
    std::optional<std::string> stopped;
};

// Nothing may throw across libcurl's C frames: the callbacks catch everything, record why,
// and return a short count, which makes libcurl abort the transfer.
size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* sink = static_cast<Sink*>(user);
    const std::size_t n = size * count;
    if (n > kMaxBodyBytes - sink->body.size()) {
        sink->stopped = fmt::format("response body larger than {} MiB", kMaxBodyBytes >> 20);
        return 0;
    }
    try {
        sink->body.append(data, n);
    } catch (const std::exception&) {
        sink->stopped = "out of memory for the response body";
        return 0;
    }
    return n;
}

std::string_view trim(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto* sink = static_cast<Sink*>(user);
    const std::string_view line(data, size * count);
    // Headers of every answer in a redirect chain count together.
    sink->header_bytes += line.size();
    if (sink->header_bytes > kMaxHeaderBytes) {
        sink->stopped = fmt::format("response headers larger than {} KiB", kMaxHeaderBytes >> 10);
        return 0;
    }
    try {
        if (line.starts_with("HTTP/")) {
            sink->headers.clear();
        } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
            sink->headers.emplace_back(std::string(trim(line.substr(0, colon))),
                                       std::string(trim(line.substr(colon + 1))));
        }
    } catch (const std::exception&) {
        sink->stopped = "out of memory for the response headers";
        return 0;
    }
    return line.size();
}

bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::optional<std::string> env_text(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') return std::nullopt;
    return std::string(value);
}

struct SlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

}  // namespace

HttpSettings session_settings() {
    HttpSettings settings;
    settings.connect_timeout = std::chrono::milliseconds(30000);
    return settings;
}

std::vector<std::string> HttpResponse::header_values(std::string_view name) const {
    std::vector<std::string> values;
    for (const auto& [key, value] : headers) {
        if (iequals(key, name)) values.push_back(value);
    }
    return values;
}

Error HttpFailure::to_error() const {
    if (response) return Error::http_status(response->status, response->final_url, response->body);
    return Error::http(description);
}

/// Idle easy handles are kept for reuse so that requests share connections; a handle is
/// used by one request at a time.
struct HttpClient::Impl {
    HttpSettings settings;
    std::optional<std::string> ca_file = env_text("SSL_CERT_FILE");
    std::optional<std::string> ca_dir = env_text("SSL_CERT_DIR");
    mutable std::mutex pool_mutex;
    mutable std::vector<CURL*> idle;

    CURL* take() const {
        {
            std::lock_guard lock(pool_mutex);
            if (!idle.empty()) {
                CURL* handle = idle.back();
                idle.pop_back();
                curl_easy_reset(handle);
                return handle;
            }
        }
        return curl_easy_init();
    }
    void give_back(CURL* handle) const {
        std::lock_guard lock(pool_mutex);
        idle.push_back(handle);
    }
};

HttpClient::HttpClient(HttpSettings settings) : impl_(std::make_unique<Impl>()) {
    global_init();
    impl_->settings = std::move(settings);
}

HttpClient::~HttpClient() {
    for (CURL* handle : impl_->idle) curl_easy_cleanup(handle);
}

HttpResult HttpClient::send(HttpMethod method, const std::string& url, const HeaderList& headers,
                            std::optional<std::string_view> body) const {
    CURL* h = impl_->take();
    if (h == nullptr) return std::unexpected(HttpFailure{"failed to create an HTTP transfer", std::nullopt});
    const auto& s = impl_->settings;

    std::unique_ptr<curl_slist, SlistDeleter> list;
    auto append = [&](const std::string& line) {
        curl_slist* grown = curl_slist_append(list.get(), line.c_str());
        if (grown != nullptr) {
            static_cast<void>(list.release());
            list.reset(grown);
        }
    };
    for (const auto& [name, value] : headers) {
        // "Name;" is libcurl's way to send a header with an empty value ("Name:" would remove it).
        append(value.empty() ? name + ";" : name + ": " + value);
    }
    append("Expect:");

    Sink sink;
    char errbuf[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_USERAGENT, s.user_agent.c_str());
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(s.timeout.count()));
    if (s.connect_timeout)
        curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(s.connect_timeout->count()));
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, s.max_redirects > 0 ? 1L : 0L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, s.max_redirects);
    // An empty list lets libcurl decode every encoding it supports; the header we send
    // ourselves (when a header set has one) replaces libcurl's own.
    if (s.decode_gzip) curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    if (impl_->ca_file) curl_easy_setopt(h, CURLOPT_CAINFO, impl_->ca_file->c_str());
    if (impl_->ca_dir) curl_easy_setopt(h, CURLOPT_CAPATH, impl_->ca_dir->c_str());
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, list.get());
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &on_header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &sink);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);

    switch (method) {
        case HttpMethod::Get:
            curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
            break;
        case HttpMethod::Post:
            curl_easy_setopt(h, CURLOPT_POST, 1L);
            break;
        case HttpMethod::Put:
            curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, "PUT");
            break;
        case HttpMethod::Delete:
            curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, "DELETE");
            break;
    }
    const std::string_view payload = body.value_or(std::string_view{});
    if (method == HttpMethod::Post || body) {
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(payload.size()));
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, payload.data());
    }

    const CURLcode rc = curl_easy_perform(h);
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    const char* effective = nullptr;
    curl_easy_getinfo(h, CURLINFO_EFFECTIVE_URL, &effective);
    std::string final_url = effective != nullptr ? effective : url;
    // The request must not keep pointers to our buffers once it is back in the pool.
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, nullptr);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);
    impl_->give_back(h);

    if (sink.stopped)
        return std::unexpected(HttpFailure{fmt::format("{}: {}", final_url, *sink.stopped), std::nullopt});
    if (rc != CURLE_OK) {
        std::string text = errbuf[0] != '\0' ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
        return std::unexpected(HttpFailure{std::move(text), std::nullopt});
    }
    HttpResponse response{status, std::move(final_url), std::move(sink.headers), std::move(sink.body)};
    if (status >= 400) {
        std::string text = fmt::format("{}: status code {}", response.final_url, status);
        return std::unexpected(HttpFailure{std::move(text), std::move(response)});
    }
    return response;
}

}  // namespace corvax::dxtrade
