// The handshake and the stream thread against a scripted WebSocket peer on loopback.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <future>
#include <iterator>
#include <thread>

#include "dxtrade/session/ws.hpp"
#include "scripted_peer.hpp"

namespace corvax::dxtrade {
namespace {

using test::AwaitClientClose;
using test::AwaitClientText;
using test::AwaitSignal;
using test::CloseConnection;
using test::ResetConnection;
using test::ScriptedPeer;
using test::SendText;
using namespace std::chrono_literals;

// Three tracking ids for the greetings. kTracking2 is upper case, so comparing it with EXPECT_EQ
// checks that the id is kept exactly as sent.
constexpr const char* kTracking1 = "0f8fad5b-d9cb-469f-a165-70867728950e";
constexpr const char* kTracking2 = "7C9E6679-7425-40DE-944B-E07FC1F90AE7";
constexpr const char* kTracking3 = "a4d5e6f7-0000-4000-8000-000000000003";

// Prefixes a JSON message with its byte length and a pipe, the size-tracked form that the upgrade
// request asks for with X-Atmosphere-TrackMessageSize=true. For example, "{}" becomes "2|{}".
std::string framed(const std::string& json) {
    return std::to_string(json.size()) + "|" + json;
}

// Builds a greeting whose first field is the tracking id and frames it like framed(). A
// 36-character id plus the 17 characters that follow gives a body of 53, so the result starts with
// "53|".
std::string hello(const std::string& tracking_id) {
    const std::string body = tracking_id + "|1734336000000|X|";
    return std::to_string(body.size()) + "|" + body;
}

// Two accounts, the second with the numeric id 7, so the tests can check that a number id becomes
// the string "7". The current account is A1.
const std::string kAccounts = framed(
    R"({"type":"ACCOUNTS","body":{"availableAccounts":[{"id":"A1","paperMoney":true},{"id":7,"paperMoney":false}],)"
    R"("currentAccount":{"id":"A1","paperMoney":true}}})");
// Metrics for A1 with equity 5. The handshake tests expect it to be shown with or without a
// current account.
const std::string kMetrics =
    framed(R"({"type":"ACCOUNT_METRICS","accountId":"A1","body":{"allMetrics":{"equity":5}}})");
// One order for A1, sent by the stream test only after the peer has received the keepalive.
const std::string kOrders =
    framed(R"({"type":"ORDERS","accountId":"A1","body":[{"orderId":1,"instrument":"MSFT"}]})");

// The first frame joins a greeting and the accounts with "|", so one WebSocket text frame carries
// two messages. The second greeting arrives in the settle phase with a different id, which must
// not replace the first.
TEST(Handshake, TakesFirstTrackingIdAppliesSettleMessagesAndSendsExactUpgrade) {
    ScriptedPeer peer({SendText{hello(kTracking1) + "|" + kAccounts},
                       SendText{hello(kTracking2) + "|" + kMetrics}, AwaitClientClose{}});
    // The cookie "a=1; b=" ends in an empty value and must reach the Cookie header unchanged, as
    // the regex below requires.
    auto result = handshake(peer.base_url(), "a=1; b=");
    ASSERT_TRUE(result) << result.error().display();
    // Closing the socket lets the peer's final AwaitClientClose step complete.
    result->socket->close();

    EXPECT_EQ(result->tracking_id, kTracking1);  // the settle phase keeps an id already taken
    EXPECT_EQ(result->state.connection_status, "Connected");
    ASSERT_EQ(result->state.accounts.size(), 2u);
    EXPECT_EQ(result->state.accounts[1].id, "7");
    ASSERT_TRUE(result->state.current_account_id());
    EXPECT_EQ(*result->state.current_account_id(), "A1");
    ASSERT_TRUE(result->state.metrics);  // arrived during the settle phase
    EXPECT_EQ(result->state.metrics->equity, 5.0);

    const std::string port = std::to_string(peer.port());
    // The regex escapes ".", "?" and "+". The tracking id is 0 in the request because none is
    // known before the upgrade. The key is 22 base64 characters plus "==", the 24-character
    // encoding of a 16-byte nonce that RFC 6455 requires.
    const std::string expected(
        "GET /client/connector\\?X-Atmosphere-tracking-id=0&X-Atmosphere-Framework=2\\.3\\.2-javascript"
        "&X-Atmosphere-Transport=websocket&X-Atmosphere-TrackMessageSize=true"
        "&Content-Type=text%2Fx-gwt-rpc%3B\\+charset%3DUTF-8&X-atmo-protocol=true&sessionState=dx-new"
        "&guest-mode=false HTTP/1\\.1\r\n"
        "Host: 127\\.0\\.0\\.1:" +
        port +
        "\r\n"
        "Cookie: a=1; b=\r\n"
        "Origin: http://127\\.0\\.0\\.1:" +
        port +
        "\r\n"
        "Connection: Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Version: 13\r\n"
        "Sec-WebSocket-Key: [A-Za-z0-9+/]{22}==\r\n\r\n");
    EXPECT_THAT(peer.upgrade_request(), testing::MatchesRegex(expected));
}

// The accounts arrive before any greeting, so kTracking2 is the first id seen and is taken.
// kTracking3 comes after an id is known and is ignored.
TEST(Handshake, TakesTrackingIdInSettlePhaseOnlyWhileNoneIsKnown) {
    ScriptedPeer peer(
        {SendText{kAccounts}, SendText{hello(kTracking2)}, SendText{hello(kTracking3)}, AwaitClientClose{}});
    auto result = handshake(peer.base_url(), "");
    ASSERT_TRUE(result) << result.error().display();
    result->socket->close();
    EXPECT_EQ(result->tracking_id, kTracking2);
}

// The peer closes right after one metrics message. No greeting ever arrives, so the tracking id
// stays empty, yet the handshake still returns a value.
TEST(Handshake, CloseDuringHandshakeStillSucceedsWithWhatArrived) {
    ScriptedPeer peer({SendText{kMetrics}, CloseConnection{}});
    auto result = handshake(peer.base_url(), "");
    ASSERT_TRUE(result) << result.error().display();
    EXPECT_EQ(result->tracking_id, "");
    EXPECT_EQ(result->state.connection_status, "Connected");
    EXPECT_TRUE(result->state.accounts.empty());
    ASSERT_TRUE(result->state.metrics);  // no current account: every metrics message is shown
    EXPECT_EQ(result->state.metrics->equity, 5.0);
    // The stream thread then ends on its first read.
    EXPECT_EQ(result->socket->read().kind, WsRead::Kind::Close);
}

// A cookie containing CRLF is rejected while the request is built, before anything is sent. The
// second call expects a refused connection on port 1 of loopback, and the error text must say
// "refused".
TEST(Handshake, FailsOnlyWhenTheRequestCannotBeBuiltOrTheUpgradeFails) {
    auto bad_cookie = handshake("http://127.0.0.1:1", "a=1\r\nX-Injected: 1");
    ASSERT_FALSE(bad_cookie);
    EXPECT_EQ(bad_cookie.error().display(),
              "WebSocket error: Failed to build WS request: invalid HTTP header value for Cookie");

    auto refused = handshake("http://127.0.0.1:1", "");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), Error::Kind::WebSocket);
    EXPECT_THAT(refused.error().text(), testing::HasSubstr("refused"));
}

TEST(Stream, SendsEventsIdleTicksAndKeepaliveUntilTheServerCloses) {
    // Reads time out every 100 ms and the keepalive is due after 250 ms, so idle ticks come
    // before the keepalive, which the peer waits for.
    ScriptedPeer peer(
        {SendText{kAccounts + "|" + kMetrics}, AwaitClientText{"X"}, SendText{kOrders}, CloseConnection{}});
    // This test builds the request, opens the socket and sets the timeout itself instead of
    // calling handshake, so the accounts and metrics are the first messages the stream thread
    // reads.
    auto request = build_upgrade_request(peer.base_url(), "");
    ASSERT_TRUE(request);
    auto socket = open_websocket(*request);
    ASSERT_TRUE(socket) << socket.error().display();
    // With a 100 ms read timeout, each quiet read produces an idle tick. This happens while the
    // peer waits for the 250 ms keepalive.
    set_read_timeout(**socket, 100ms);
    StreamTiming timing;
    timing.keepalive = 250ms;

    auto [tx, rx] = make_channel<BrokerEvent>();
    testing::internal::CaptureStderr();
    // The thread takes the socket and the sender. std::nullopt means no session refresher. The
    // loop below ends when the channel closes or when 10 s pass without an event.
    std::thread thread(&stream, std::move(*socket), std::move(tx), std::nullopt, timing);
    std::vector<std::size_t> kinds;
    while (auto event = rx.recv_timeout(10s)) kinds.push_back(event->index());
    thread.join();
    const std::string err = testing::internal::GetCapturedStderr();

    // Accounts, metrics, idle ticks while the peer waits, then the orders.
    std::vector<std::size_t> data;
    // Drops variant index 14, which the test counts as the idle tick. The remaining indices must
    // be exactly 0, 2 and 3 in that order: accounts, metrics, orders.
    std::copy_if(kinds.begin(), kinds.end(), std::back_inserter(data),
                 [](std::size_t k) { return k != 14u; });
    EXPECT_THAT(data, testing::ElementsAre(0u, 2u, 3u));
    EXPECT_GE(std::count(kinds.begin(), kinds.end(), 14u), 1);
    // A keepalive that races the server's close may report its failure first.
    EXPECT_THAT(err, testing::EndsWith("[ws] Server sent Close frame \u2014 stream ending\n"));
    EXPECT_THAT(err, testing::Not(testing::HasSubstr("Stream error")));
    // "X" is the keepalive text the peer waited for before sending the orders.
    EXPECT_THAT(peer.received_texts(), testing::Contains("X"));
}

// The receiver is destroyed before the stream starts. The stream, run on this thread with default
// timing, must end without any output on stderr and without sending text.
TEST(Stream, ClosesQuietlyWhenTheReceiverIsGone) {
    ScriptedPeer peer({SendText{kAccounts}, AwaitClientClose{}});
    auto request = build_upgrade_request(peer.base_url(), "");
    ASSERT_TRUE(request);
    auto socket = open_websocket(*request);
    ASSERT_TRUE(socket) << socket.error().display();
    auto channel = make_channel<BrokerEvent>();
    { auto dropped = std::move(channel.second); }

    testing::internal::CaptureStderr();
    // Runs synchronously: the call returns only after the stream has closed the socket.
    stream(std::move(*socket), std::move(channel.first), std::nullopt, {});
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(peer.received_texts().empty());  // the peer saw our close and ended
}

// Channel events until the stream thread closes the channel; a stream that does not end
// within the limit fails the test.
std::vector<BrokerEvent> events_until_closed(Receiver<BrokerEvent>& rx) {
    // Collects events until recv_timeout reports an error. Only Closed is expected; a 20 s timeout
    // fails the expectation and returns what was gathered.
    std::vector<BrokerEvent> events;
    while (true) {
        auto event = rx.recv_timeout(20s);
        if (!event) {
            EXPECT_EQ(event.error(), RecvError::Closed);
            return events;
        }
        events.push_back(std::move(*event));
    }
}

TEST(Stream, AResetInTheMiddleEndsTheStreamAndClosesTheChannel) {
    // The promise holds the peer's reset until the test has received the accounts, so the reset
    // arrives in the middle of the stream rather than before its first message.
    std::promise<void> accounts_seen;
    std::shared_future<void> seen = accounts_seen.get_future().share();
    // The wait is bounded at 30 s, so the peer thread still ends if the test fails before
    // set_value.
    ScriptedPeer peer({SendText{kAccounts}, AwaitSignal{[seen] { seen.wait_for(30s); }}, ResetConnection{}});
    auto request = build_upgrade_request(peer.base_url(), "");
    ASSERT_TRUE(request);
    auto socket = open_websocket(*request);
    ASSERT_TRUE(socket) << socket.error().display();
    // A long read limit: the stream must end on the reset, not on a timed-out read.
    set_read_timeout(**socket, 60s);

    auto [tx, rx] = make_channel<BrokerEvent>();
    testing::internal::CaptureStderr();
    // Joins on every way out, a failed assertion included.
    std::jthread thread(&stream, std::move(*socket), std::move(tx), std::nullopt, StreamTiming{});
    auto first = rx.recv_timeout(20s);
    ASSERT_TRUE(first);
    EXPECT_TRUE(std::holds_alternative<event::Accounts>(*first));
    // Releases the peer, which then resets the connection.
    accounts_seen.set_value();
    const auto rest = events_until_closed(rx);
    thread.join();
    const std::string err = testing::internal::GetCapturedStderr();

    // No events come after the accounts. The reset is logged as a stream error, not as a server
    // Close frame.
    EXPECT_TRUE(rest.empty());
    EXPECT_THAT(err, testing::StartsWith("[ws] Stream error (closing): "));
    EXPECT_THAT(err, testing::Not(testing::HasSubstr("Close frame")));
}

// One HTTP exchange on 127.0.0.1: records the request head and answers with `answer`
// (empty: closes without answering).
class OneHttpAnswer {
  public:
    // The address keeps port 0 from value-initialisation, so the kernel picks a free port and
    // getsockname reads it back. A failure adds a test failure but construction still finishes.
    explicit OneHttpAnswer(std::string answer) : answer_(std::move(answer)) {
        listen_fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
            ::listen(listen_fd_, 1) != 0 ||
            ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
            ADD_FAILURE() << "cannot listen";
        }
        port_ = ntohs(addr.sin_port);
        // The thread starts last, after port_ is set. Because thread_ is declared after done_ and
        // answered_, serve() sees those members already built.
        thread_ = std::thread([this] { serve(); });
    }
    // Shutting down the listening socket makes a pending accept fail, so serve() returns and the
    // join cannot hang when no client connected.
    ~OneHttpAnswer() {
        ::shutdown(listen_fd_, SHUT_RDWR);
        thread_.join();
        ::close(listen_fd_);
    }
    OneHttpAnswer(const OneHttpAnswer&) = delete;
    OneHttpAnswer& operator=(const OneHttpAnswer&) = delete;

    std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }
    /// Blocks until the request was answered (or the server was shut down).
    void wait_answered() { answered_.wait_for(std::chrono::seconds(30)); }
    // Waits for serve() to finish first. The promise makes its writes to request_ visible to this
    // thread.
    std::string request() {
        wait_answered();
        return request_;
    }

  private:
    // Reads one byte at a time and stops at the blank line ending the head, so nothing past the
    // head is consumed. An empty answer closes without a reply, which the client sees as a
    // connection error. MSG_NOSIGNAL avoids SIGPIPE if the client has already gone.
    void serve() {
        const int fd = ::accept(listen_fd_, nullptr, nullptr);
        if (fd >= 0) {
            char c;
            while (request_.find("\r\n\r\n") == std::string::npos && ::recv(fd, &c, 1, 0) == 1)
                request_.push_back(c);
            if (!answer_.empty()) (void)!::send(fd, answer_.data(), answer_.size(), MSG_NOSIGNAL);
            ::close(fd);
        }
        // Set even when accept failed, so wait_answered never waits the full 30 s after shutdown.
        done_.set_value();
    }

    std::string answer_;
    int listen_fd_ = -1;
    std::uint16_t port_ = 0;
    std::string request_;
    std::promise<void> done_;
    // A shared future, so both the peer's thread and the test thread can wait on it.
    std::shared_future<void> answered_ = done_.get_future().share();
    std::thread thread_;
};

TEST(Stream, RefreshesTheSessionOnItsIntervalAndReportsTheOutcome) {
    struct Case {
        std::string answer;
        std::string line;  // after the time stamp
        std::string cookies;
    };
    // A 200 reply merges its cookie. A 500 reply still merges its cookie, reported as "cookies
    // updated: true". No reply is a connection error and leaves DXTSID=old in place.
    const Case cases[] = {
        {"HTTP/1.1 200 OK\r\nSet-Cookie: DXTSID=fresh; Path=/\r\nContent-Length: 2\r\nConnection: "
         "close\r\n\r\n{}",
         "[ws] HTTP session refresh: 1 Set-Cookie headers merged\n", "DXTSID=fresh; JSESSIONID=j1"},
        {"HTTP/1.1 500 Server Error\r\nSet-Cookie: DXTSID=gone; Path=/\r\nContent-Length: 0\r\nConnection: "
         "close\r\n\r\n",
         "[ws] HTTP session refresh FAILED: HTTP 500 (cookies updated: true)\n",
         "DXTSID=gone; JSESSIONID=j1"},
        {"", " (connection/timeout error)\n", "DXTSID=old; JSESSIONID=j1"},
    };
    for (const auto& c : cases) {
        OneHttpAnswer http(c.answer);
        ScriptedPeer peer(
            {SendText{kAccounts}, AwaitSignal{[&http] { http.wait_answered(); }}, CloseConnection{}});
        auto request = build_upgrade_request(peer.base_url(), "");
        ASSERT_TRUE(request);
        auto socket = open_websocket(*request);
        ASSERT_TRUE(socket) << socket.error().display();
        // With a 50 ms timeout, the first read returns quickly and the zero first_refresh is
        // already due.
        set_read_timeout(**socket, 50ms);
        // The first refresh is due on the first read; the next one never within the test.
        StreamTiming timing;
        timing.refresh = 1h;
        timing.first_refresh = 0ms;
        SessionRefresher refresher{http.base_url(), "csrf-1", "track-1", std::make_shared<SharedCookieJar>(),
                                   nullptr};
        // Seeds the shared jar. Its header string is what the refresh sends as the Cookie header,
        // which is checked at the end of the loop.
        refresher.cookies->jar.merge_set_cookie("JSESSIONID=j1");
        refresher.cookies->jar.merge_set_cookie("DXTSID=old");

        auto [tx, rx] = make_channel<BrokerEvent>();
        testing::internal::CaptureStderr();
        std::jthread thread(&stream, std::move(*socket), std::move(tx), refresher, timing);
        events_until_closed(rx);
        thread.join();
        const std::string err = testing::internal::GetCapturedStderr();

        // The refresh line starts with a bracketed time stamp and must come directly before the
        // Close frame line.
        EXPECT_THAT(err, testing::MatchesRegex("\\[[-0-9: .]+\\] \\[ws\\] HTTP session refresh.*\n"
                                               "\\[ws\\] Server sent Close frame \u2014 stream ending\n"));
        EXPECT_THAT(err, testing::HasSubstr(c.line));
        if (c.answer.empty()) {
            EXPECT_THAT(err, testing::HasSubstr("] [ws] HTTP session refresh FAILED: "));
        }
        // The jar is shared through the pointer, so the refresh's merges are visible here after
        // the stream thread ends.
        EXPECT_EQ(refresher.cookies->header_string(), c.cookies);
        const std::string head = http.request();
        EXPECT_THAT(head, testing::StartsWith("GET /api/users/settings HTTP/1.1\r\n"));
        for (const char* header :
             {"\r\nX-CSRF-Token: csrf-1\r\n", "\r\nX-Atmosphere-tracking-id: track-1\r\n",
              "\r\nCookie: DXTSID=old; JSESSIONID=j1\r\n"}) {
            EXPECT_THAT(head, testing::HasSubstr(header));
        }
    }
}

}  // namespace
}  // namespace corvax::dxtrade
