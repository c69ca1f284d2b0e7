#pragma once
// Network steps of the doctor, each under its own time limit: reading the base URL,
// resolving a name, connecting over TCP, and a TLS handshake that reports what the
// certificate says instead of stopping at the first problem.

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sys/socket.h>

#include "tcp_connect.hpp"

namespace corvax::doctor {

/// What the connection needs from a base URL.
struct BaseUrl {
    bool tls = false;  ///< https (else http)
    std::string host;  ///< without IPv6 brackets
    std::string port;  ///< explicit, or the scheme's default
};

/// Reads an http:// or https:// URL; the error says what is wrong with it.
std::expected<BaseUrl, std::string> parse_base_url(std::string_view url);

/// An owned socket descriptor.
class Fd {
  public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    Fd& operator=(Fd&&) = delete;
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd();
    int get() const { return fd_; }

  private:
    int fd_;
};

/// A connected socket and the address that answered.
struct Connected {
    Fd socket;
    std::string address;
};

/// Connects to the first address that accepts within `limit` (for all of them together).
std::expected<Connected, std::string> connect_first(const std::vector<Address>& addresses,
                                                    std::chrono::milliseconds limit);

/// What a TLS handshake showed about the server's certificate.
struct TlsFindings {
    std::optional<std::string> handshake_error;  ///< the handshake itself failed
    long verify_result = 0;                      ///< X509_V_OK (0) when the chain and name verify
    std::string verify_text;                     ///< the verifier's text for a non-zero result
    bool host_mismatch = false;                  ///< the certificate does not name the host
    bool untrusted = false;                      ///< the issuer is not in the trust store
    bool expired = false;
    bool not_yet_valid = false;
    std::string subject;  ///< RFC 2253 form; empty without a certificate
    std::string issuer;
    std::vector<std::string> names;  ///< DNS and IP subject alternative names
    std::string not_after;           ///< "YYYY-MM-DD HH:MM:SS UTC"
    std::optional<int> days_left;
};

/// Runs a TLS handshake for `host` on the connected `socket` against the default trust
/// store (which honours SSL_CERT_FILE and SSL_CERT_DIR) with host-name checking, then
/// closes without sending any data. The verdict is in the findings, never in a throw.
TlsFindings probe_tls(const Fd& socket, const std::string& host, std::chrono::milliseconds limit);

}  // namespace corvax::doctor
