#pragma once
/// The WebSocket client connection (Boost.Beast behind a plain interface, in one source file).
///
/// TLS (wss) always verifies the certificate chain and the host name and sends SNI; the
/// trust store is OpenSSL's default, which honours SSL_CERT_FILE / SSL_CERT_DIR, and is
/// loaded only when a wss connection is opened.

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "corvax/error.hpp"
#include "dxtrade/session/http.hpp"

namespace corvax::dxtrade {

/// Where a ws:// or wss:// URL points.
struct WsEndpoint {
    bool tls = false;
    std::string host;    ///< without brackets for an IPv6 literal
    std::string port;    ///< "80"/"443" when the URL names none
    std::string target;  ///< path and query, at least "/"
};

/// Splits a ws:// or wss:// URL; fails with a text naming what is wrong.
std::expected<WsEndpoint, std::string> parse_ws_url(std::string_view url);

/// A prepared upgrade request: the URL and the caller's headers (Host, Cookie, Origin, in
/// order); the transport appends Connection, Upgrade, Sec-WebSocket-Version and
/// Sec-WebSocket-Key and sends nothing else.
struct WsUpgradeRequest {
    WsEndpoint endpoint;
    HeaderList headers;
};

/// What one read returned.
struct WsRead {
    enum class Kind { Text, Binary, Close, TimedOut, Error };
    Kind kind = Kind::Error;
    /// The message for Text/Binary; the close reason for Close; the library's text for Error.
    std::string data;
};

/// One open WebSocket; used by one thread at a time. Pings are answered by the transport.
class WebSocket {
  public:
    virtual ~WebSocket() = default;
    /// Reads one message, waiting at most the read time limit (TimedOut leaves the connection intact).
    virtual WsRead read() = 0;
    /// Sets the read time limit used by `read`.
    virtual void set_read_timeout(std::chrono::milliseconds limit) = 0;
    /// Sends one text message; a `WebSocket` error with the library's text on failure.
    virtual Result<void> send_text(std::string_view text) = 0;
    /// Sends a close frame without a code and waits briefly for the peer; errors are ignored.
    virtual void close() = 0;
};

/// Connects (TCP with no-delay, TLS for wss) and upgrades; a `WebSocket` error with the library's text.
Result<std::unique_ptr<WebSocket>> open_websocket(const WsUpgradeRequest& request);

}  // namespace corvax::dxtrade
