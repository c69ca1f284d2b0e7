// The only translation unit that includes Boost.Beast (it is slow to compile).
//
// Reads are timed by keeping one async_read outstanding across calls and running the
// io_context only up to the read deadline: a timeout leaves both the socket and the
// WebSocket state untouched, and the next read() picks the same pending read up again.
#include "dxtrade/session/ws_transport.hpp"

#include <unistd.h>

#include <optional>

#include <fmt/format.h>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/ssl/host_name_verification.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "tcp_connect.hpp"

namespace corvax::dxtrade {

namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
namespace ssl = net::ssl;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;

constexpr auto kConnectLimit = std::chrono::seconds(30);
constexpr auto kWriteLimit = std::chrono::seconds(10);
constexpr auto kCloseLimit = std::chrono::seconds(2);
/// The largest text or binary message the platform may send, and the most read at a time.
constexpr std::size_t kMessageLimit = 16 * 1024 * 1024;
constexpr std::size_t kReadPiece = 64 * 1024;

/// Owns the io_context (and the TLS context) so that they outlive the stream built on them.
struct IoBase {
    net::io_context ioc{1};
    std::optional<ssl::context> tls;
};

template <class Next>
class BeastWebSocket final : private IoBase, public WebSocket {
  public:
    explicit BeastWebSocket(bool tls_layer) : ws_(make_stream(tls_layer)) {
        ws_.read_message_max(0);  // read_more() applies kMessageLimit itself
    }

    Result<void> open(const WsUpgradeRequest& request) {
        const WsEndpoint& ep = request.endpoint;
        auto& lowest = beast::get_lowest_layer(ws_);

        // The shared connect gives the system's own reason for a failure (too many open
        // files, refused, unreachable) where an asio resolver would report a cancellation.
        beast::error_code ec;
        bool done = false;
        const auto deadline = Clock::now() + kConnectLimit;
        auto addresses = resolve(ep.host, ep.port, kConnectLimit);
        if (!addresses) return fail(Error::websocket(addresses.error()));
        std::string last = "no address";
        bool connected = false;
        for (const Address& address : *addresses) {
            auto fd =
                connect_until(reinterpret_cast<const sockaddr*>(&address.storage), address.length, deadline);
            if (!fd) {
                if (fd.error().timed_out)
                    return fail(Error::websocket(fmt::format("connect to {} port {} timed out after {} s",
                                                             address.text, ep.port, kConnectLimit.count())));
                last = os_error_text(fd.error().error);
                continue;
            }
            const tcp protocol = address.storage.ss_family == AF_INET6 ? tcp::v6() : tcp::v4();
            lowest.socket().assign(protocol, *fd, ec);
            if (ec) {
                ::close(*fd);
                return fail(Error::websocket(ec.message()));
            }
            connected = true;
            break;
        }
        if (!connected) return fail(Error::websocket(last));
        lowest.socket().set_option(tcp::no_delay(true), ec);
        lowest.expires_after(kConnectLimit);  // the TLS and WebSocket handshakes

        if constexpr (kTls) {
            ws_.next_layer().set_verify_callback(ssl::host_name_verification(ep.host));
            beast::error_code ip_ec;
            static_cast<void>(net::ip::make_address(ep.host, ip_ec));
            // SNI carries host names only; an IP literal is verified against the IP SAN.
            if (ip_ec && SSL_ctrl(ws_.next_layer().native_handle(), SSL_CTRL_SET_TLSEXT_HOSTNAME,
                                  TLSEXT_NAMETYPE_host_name, const_cast<char*>(ep.host.c_str())) != 1) {
                return fail(Error::websocket("failed to set the TLS server name"));
            }
            done = false;
            ws_.next_layer().async_handshake(ssl::stream_base::client, [&](beast::error_code e) {
                ec = e;
                done = true;
            });
            run_until(done);
            if (ec) return fail(Error::websocket(ec.message()));
        }

        HeaderList headers = request.headers;
        ws_.set_option(websocket::stream_base::decorator([headers](websocket::request_type& req) {
            // Rebuild the field list so that exactly our headers go out, in our order,
            // keeping the key Beast generated (it checks the answer against it).
            const std::string key(req[http::field::sec_websocket_key]);
            req.clear();
            for (const auto& [name, value] : headers) req.insert(name, value);
            req.set(http::field::connection, "Upgrade");
            req.set(http::field::upgrade, "websocket");
            req.set(http::field::sec_websocket_version, "13");
            req.set(http::field::sec_websocket_key, key);
        }));
        std::string host_header = ep.host;
        for (const auto& [name, value] : headers) {
            if (name == "Host") host_header = value;
        }
        done = false;
        ws_.async_handshake(host_header, ep.target, [&](beast::error_code e) {
            ec = e;
            done = true;
        });
        run_until(done);
        if (ec) return fail(Error::websocket(ec.message()));
        lowest.expires_never();
        return {};
    }

    WsRead read() override {
        // A failed read leaves the stream unusable: every later read reports the same failure.
        if (failed_) return {WsRead::Kind::Error, read_ec_.message()};
        if (!read_pending_) start_read();
        pump_until([&] { return !read_pending_; }, Clock::now() + limit_);
        if (read_pending_) return {WsRead::Kind::TimedOut, "timed out"};
        if (read_ec_) {
            // Some peers tear the TCP connection down right after their close frame; the
            // close code still tells that the server closed.
            if (read_ec_ == websocket::error::closed || ws_.reason().code != websocket::close_code::none) {
                return {WsRead::Kind::Close, std::string(ws_.reason().reason.c_str())};
            }
            failed_ = true;
            return {WsRead::Kind::Error, read_ec_.message()};
        }
        WsRead out{ws_.got_text() ? WsRead::Kind::Text : WsRead::Kind::Binary,
                   beast::buffers_to_string(buffer_.data())};
        buffer_.consume(buffer_.size());
        return out;
    }

    void set_read_timeout(std::chrono::milliseconds limit) override { limit_ = limit; }

    Result<void> send_text(std::string_view text) override {
        if (write_pending_) return fail(Error::websocket("a previous write has not completed"));
        write_buf_.assign(text);
        ws_.text(true);
        write_pending_ = true;
        ws_.async_write(net::buffer(write_buf_), [this](beast::error_code e, std::size_t) {
            write_ec_ = e;
            write_pending_ = false;
        });
        pump_until([&] { return !write_pending_; }, Clock::now() + kWriteLimit);
        if (write_pending_) return fail(Error::websocket("write timed out"));
        if (write_ec_) return fail(Error::websocket(write_ec_.message()));
        return {};
    }

    void close() override {
        if (closing_) return;
        closing_ = true;
        bool done = false;
        ws_.async_close(websocket::close_reason(websocket::close_code::none),
                        [&done](beast::error_code) { done = true; });
        pump_until([&] { return done; }, Clock::now() + kCloseLimit);
        if (!done) {
            beast::error_code ignored;
            beast::get_lowest_layer(ws_).socket().close(ignored);
            pump_until([&] { return done; }, Clock::now() + kCloseLimit);
        }
    }

  private:
    static constexpr bool kTls = !std::is_same_v<Next, beast::tcp_stream>;

    websocket::stream<Next> make_stream(bool tls_layer) {
        if constexpr (kTls) {
            static_cast<void>(tls_layer);
            tls.emplace(ssl::context::tls_client);
            tls->set_verify_mode(ssl::verify_peer);
            beast::error_code ignored;
            tls->set_default_verify_paths(ignored);
            return websocket::stream<Next>(ioc, *tls);
        } else {
            static_cast<void>(tls_layer);
            return websocket::stream<Next>(ioc);
        }
    }

    void start_read() {
        read_pending_ = true;
        read_more();
    }

    /// Reads the current message a piece at a time. A message above the limit fails the read
    /// at once and drops the connection: a close handshake would wait for a peer that is
    /// still busy sending the rest of it.
    void read_more() {
        ws_.async_read_some(buffer_, kReadPiece, [this](beast::error_code e, std::size_t) {
            if (!e && buffer_.size() > kMessageLimit) {
                e = websocket::error::message_too_big;
                beast::error_code ignored;
                beast::get_lowest_layer(ws_).socket().close(ignored);
            }
            if (!e && !ws_.is_message_done()) return read_more();
            read_ec_ = e;
            read_pending_ = false;
        });
    }

    template <class Done>
    void pump_until(Done done, Clock::time_point deadline) {
        while (!done()) {
            if (ioc.stopped()) ioc.restart();
            if (ioc.run_one_until(deadline) == 0) return;
        }
    }

    /// Runs the io_context until `done` is set by a completion handler.
    void run_until(const bool& done) {
        while (!done) {
            if (ioc.stopped()) ioc.restart();
            if (ioc.run_one() == 0) break;
        }
    }

    websocket::stream<Next> ws_;
    beast::flat_buffer buffer_;
    std::chrono::milliseconds limit_{15000};
    bool read_pending_ = false;
    beast::error_code read_ec_;
    bool failed_ = false;
    std::string write_buf_;
    bool write_pending_ = false;
    beast::error_code write_ec_;
    bool closing_ = false;
};

template <class Next>
Result<std::unique_ptr<WebSocket>> open_with(const WsUpgradeRequest& request, bool tls) {
    auto socket = std::make_unique<BeastWebSocket<Next>>(tls);
    if (auto opened = socket->open(request); !opened) return fail(opened.error());
    return std::unique_ptr<WebSocket>(std::move(socket));
}

}  // namespace

Result<std::unique_ptr<WebSocket>> open_websocket(const WsUpgradeRequest& request) {
    try {
        if (request.endpoint.tls) return open_with<beast::ssl_stream<beast::tcp_stream>>(request, true);
        return open_with<beast::tcp_stream>(request, false);
    } catch (const std::exception& e) {
        // Beast reports through error codes; this guards allocation and option failures.
        return fail(Error::websocket(e.what()));
    }
}

}  // namespace corvax::dxtrade
