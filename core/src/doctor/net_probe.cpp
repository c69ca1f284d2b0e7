/*
 * Implements the doctor's network probes on top of libcurl's URL parser, POSIX sockets and
 * OpenSSL. parse_base_url turns the configured URL into scheme, host and port. connect_first tries
 * resolved addresses in turn under one shared deadline and hands back an owning Fd. probe_tls then
 * runs a non-aborting handshake on that socket and fills TlsFindings from the peer certificate and
 * the verify result. The file-local helpers copy libcurl and OpenSSL strings into std::string and
 * release the library allocations.
 */
#include "doctor/net_probe.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include <curl/curl.h>
#include <fmt/format.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include "tcp_connect.hpp"

namespace corvax::doctor {
namespace {

using Clock = std::chrono::steady_clock;

struct CurlUrlFree {
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
struct CurlFree {
    void operator()(char* p) const { curl_free(p); }
};

// Copies one URL component and frees libcurl's buffer through the unique_ptr; any error or missing
// part gives nullopt.
std::optional<std::string> url_part(CURLU* url, CURLUPart part, unsigned flags = 0) {
    char* raw = nullptr;
    if (curl_url_get(url, part, &raw, flags) != CURLUE_OK || raw == nullptr) return std::nullopt;
    std::unique_ptr<char, CurlFree> owned(raw);
    return std::string(raw);
}

std::string bio_text(BIO* bio) {
    char* data = nullptr;
    // Memory BIO data is not NUL-terminated, so the string is built from the returned length.
    const long n = BIO_get_mem_data(bio, &data);
    return n > 0 ? std::string(data, static_cast<std::size_t>(n)) : std::string();
}

std::string name_text(const X509_NAME* name) {
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
    if (!bio || name == nullptr) return {};
    // Uses RFC 2253 order and escaping, but with ESC_MSB cleared so that UTF-8 bytes in names are
    // printed as they are instead of as escapes.
    X509_NAME_print_ex(bio.get(), name, 0, XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB);
    return bio_text(bio.get());
}

std::vector<std::string> alt_names(X509* cert) {
    std::vector<std::string> names;
    auto* list = static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr));
    if (list == nullptr) return names;
    for (int i = 0; i < sk_GENERAL_NAME_num(list); ++i) {
        const GENERAL_NAME* gn = sk_GENERAL_NAME_value(list, i);
        // Only DNS and IP entries are kept; e-mail, URI and other name types are skipped.
        if (gn->type == GEN_DNS) {
            const auto* s = gn->d.dNSName;
            names.emplace_back(reinterpret_cast<const char*>(ASN1_STRING_get0_data(s)),
                               static_cast<std::size_t>(ASN1_STRING_length(s)));
        } else if (gn->type == GEN_IPADD) {
            const auto* s = gn->d.iPAddress;
            const int len = ASN1_STRING_length(s);
            char buffer[INET6_ADDRSTRLEN] = {};
            // An IP entry holds the raw address bytes: 4 means IPv4, 16 means IPv6, and any other
            // length is dropped.
            const int family = len == 4 ? AF_INET : len == 16 ? AF_INET6 : 0;
            if (family != 0 &&
                ::inet_ntop(family, ASN1_STRING_get0_data(s), buffer, sizeof buffer) != nullptr) {
                names.emplace_back(buffer);
            }
        }
    }
    // Frees the stack and every GENERAL_NAME in it; the strings in names are already copies.
    GENERAL_NAMES_free(list);
    return names;
}

std::string openssl_error_text() {
    // Formats only the oldest queued error and then empties the queue, so the next call starts
    // clean; an empty queue gives an empty string.
    const unsigned long code = ERR_get_error();
    if (code == 0) return {};
    char buffer[256];
    ERR_error_string_n(code, buffer, sizeof buffer);
    ERR_clear_error();
    return buffer;
}

}  // namespace

std::expected<BaseUrl, std::string> parse_base_url(std::string_view text) {
    std::unique_ptr<CURLU, CurlUrlFree> url(curl_url());
    if (!url) return std::unexpected(std::string("out of memory"));
    // curl_url_set needs a NUL-terminated string, which a string_view does not guarantee.
    const std::string copy(text);
    if (const CURLUcode rc = curl_url_set(url.get(), CURLUPART_URL, copy.c_str(), 0); rc != CURLUE_OK) {
        return std::unexpected(fmt::format("not a URL ({})", curl_url_strerror(rc)));
    }
    BaseUrl out;
    const auto scheme = url_part(url.get(), CURLUPART_SCHEME);
    // A missing scheme compares unequal to both literals and so ends in the scheme error.
    if (scheme == "https")
        out.tls = true;
    else if (scheme != "http")
        return std::unexpected(std::string("the scheme is neither https nor http"));
    auto host = url_part(url.get(), CURLUPART_HOST);
    if (!host || host->empty()) return std::unexpected(std::string("no host name"));
    if (host->size() > 2 && host->front() == '[' && host->back() == ']')
        *host = host->substr(1, host->size() - 2);
    out.host = std::move(*host);
    // CURLU_DEFAULT_PORT makes libcurl fill in the scheme's port when none is written; value_or
    // covers the case where even that lookup fails.
    auto port = url_part(url.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
    out.port = port.value_or(out.tls ? "443" : "80");
    return out;
}

Fd::~Fd() {
    // A moved-from or default Fd holds -1 and closes nothing, so a descriptor is closed exactly
    // once.
    if (fd_ >= 0) ::close(fd_);
}

std::expected<Connected, std::string> connect_first(const std::vector<Address>& addresses,
                                                    std::chrono::milliseconds limit) {
    // One deadline covers the whole list, so a slow first address leaves less time for the rest.
    const auto deadline = Clock::now() + limit;
    std::string last = "no address";
    for (const Address& a : addresses) {
        auto fd = connect_until(reinterpret_cast<const sockaddr*>(&a.storage), a.length, deadline);
        if (!fd) {
            // A timeout means the shared deadline has passed, so later addresses are not tried.
            // Other errors move on to the next address, and only the last one is reported; an
            // empty list reports no address.
            if (fd.error().timed_out)
                return std::unexpected(fmt::format("{}: no answer within {} ms", a.text, limit.count()));
            last = fmt::format("{}: {}", a.text, os_error_text(fd.error().error));
            continue;
        }
        return Connected{Fd(*fd), a.text};
    }
    return std::unexpected(last);
}

TlsFindings probe_tls(const Fd& socket, const std::string& host, std::chrono::milliseconds limit) {
    TlsFindings found;
    // Leftover errors from earlier OpenSSL calls would otherwise be reported as this probe's.
    ERR_clear_error();
    std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> ctx(SSL_CTX_new(TLS_client_method()), &SSL_CTX_free);
    if (!ctx) {
        found.handshake_error = "cannot create a TLS context: " + openssl_error_text();
        return found;
    }
    SSL_CTX_set_min_proto_version(ctx.get(), TLS1_2_VERSION);
    // The same trust store the HTTP client uses: the system's, or SSL_CERT_FILE / SSL_CERT_DIR.
    SSL_CTX_set_default_verify_paths(ctx.get());
    std::unique_ptr<SSL, decltype(&SSL_free)> ssl(SSL_new(ctx.get()), &SSL_free);
    if (!ssl) {
        found.handshake_error = "cannot create a TLS session: " + openssl_error_text();
        return found;
    }
    in6_addr ip6{};
    in_addr ip4{};
    // IP literals are checked against IP subject names and get no SNI; names get SNI plus
    // host-name checking through SSL_set1_host.
    const bool is_ip =
        ::inet_pton(AF_INET, host.c_str(), &ip4) == 1 || ::inet_pton(AF_INET6, host.c_str(), &ip6) == 1;
    if (is_ip) {
        X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl.get()), host.c_str());
    } else {
        // The SNI macro hides an old-style cast; this is its expansion.
        SSL_ctrl(ssl.get(), SSL_CTRL_SET_TLSEXT_HOSTNAME, TLSEXT_NAMETYPE_host_name,
                 static_cast<void*>(const_cast<char*>(host.c_str())));
        SSL_set1_host(ssl.get(), host.c_str());
    }
    // The handshake runs to its end whatever the verifier finds, so that the certificate
    // can be described; the verdict is read from the verify result afterwards. No data is
    // ever sent on this connection.
    SSL_set_verify(ssl.get(), SSL_VERIFY_NONE, nullptr);
    SSL_set_fd(ssl.get(), socket.get());

    const auto deadline = Clock::now() + limit;
    // When SSL_connect asks to read or write, poll waits on the socket for the time left before
    // the deadline. An EINTR retries, and a poll result of 0 means the deadline ran out.
    for (;;) {
        const int rc = SSL_connect(ssl.get());
        if (rc == 1) break;
        const int err = SSL_get_error(ssl.get(), rc);
        if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE) {
            pollfd pfd{socket.get(), static_cast<short>(err == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT), 0};
            const int ready = ::poll(&pfd, 1, remaining_ms(deadline));
            if (ready == 0) {
                found.handshake_error = fmt::format("no TLS answer within {} ms", limit.count());
                return found;
            }
            if (ready < 0 && errno != EINTR) {
                found.handshake_error = os_error_text(errno);
                return found;
            }
            continue;
        }
        // A peer that closes (or resets) the connection mid-handshake shows up as an EOF in the
        // error queue or as a system error, depending on timing: both read the same.
        const int saved_errno = errno;
        // saved_errno was taken before these error-queue calls could change errno.
        const unsigned long code = ERR_peek_error();
        const bool closed = (code != 0 && ERR_GET_LIB(code) == ERR_LIB_SSL &&
                             ERR_GET_REASON(code) == SSL_R_UNEXPECTED_EOF_WHILE_READING) ||
                            (code == 0 && err == SSL_ERROR_SYSCALL &&
                             (saved_errno == 0 || saved_errno == ECONNRESET || saved_errno == EPIPE));
        std::string why = openssl_error_text();
        // The message is chosen in this order: a closed connection first, then OpenSSL's queued
        // text, then the errno text for a system error, else a generic line.
        if (closed)
            why = "the server closed the connection";
        else if (why.empty())
            why = err == SSL_ERROR_SYSCALL ? os_error_text(saved_errno) : "TLS handshake failed";
        found.handshake_error = why;
        return found;
    }

    // get1 takes a reference, which the unique_ptr drops.
    std::unique_ptr<X509, decltype(&X509_free)> cert(SSL_get1_peer_certificate(ssl.get()), &X509_free);
    if (cert) {
        found.subject = name_text(X509_get_subject_name(cert.get()));
        found.issuer = name_text(X509_get_issuer_name(cert.get()));
        found.names = alt_names(cert.get());
        const ASN1_TIME* end = X509_get0_notAfter(cert.get());
        std::tm tm{};
        if (end != nullptr && ASN1_TIME_to_tm(end, &tm) == 1) {
            char buffer[32];
            std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S UTC", &tm);
            found.not_after = buffer;
            int days = 0;
            int seconds = 0;
            // With a null start time the difference is measured from now, so days goes negative
            // once the certificate has expired; 36 hours left gives days 1 and seconds 43200.
            if (ASN1_TIME_diff(&days, &seconds, nullptr, end) == 1) found.days_left = days;
        }
    }
    found.verify_result = SSL_get_verify_result(ssl.get());
    // A handshake without a certificate would read X509_V_OK, so it is forced to a failure code
    // and never reported as verified.
    if (!cert && found.verify_result == X509_V_OK) found.verify_result = X509_V_ERR_UNSPECIFIED;
    if (found.verify_result != X509_V_OK) {
        found.verify_text = X509_verify_cert_error_string(found.verify_result);
        // Sorts the common failures into flags; any other code leaves every flag false and is
        // described only by verify_text.
        switch (found.verify_result) {
            case X509_V_ERR_HOSTNAME_MISMATCH:
            case X509_V_ERR_IP_ADDRESS_MISMATCH:
                found.host_mismatch = true;
                break;
            case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
            case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
            case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
            case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
            case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
            case X509_V_ERR_CERT_UNTRUSTED:
                found.untrusted = true;
                break;
            case X509_V_ERR_CERT_HAS_EXPIRED:
                found.expired = true;
                break;
            case X509_V_ERR_CERT_NOT_YET_VALID:
                found.not_yet_valid = true;
                break;
            default:
                break;
        }
    }
    return found;
}

}  // namespace corvax::doctor
