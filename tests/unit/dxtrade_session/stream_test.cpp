// The handshake and the stream thread against a scripted WebSocket peer on loopback.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <thread>

#include "corvax/dxtrade/ws.hpp"
#include "scripted_peer.hpp"

namespace corvax::dxtrade {
namespace {

using test::AwaitClientClose;
using test::CloseConnection;
using test::Pause;
using test::ScriptedPeer;
using test::SendText;
using namespace std::chrono_literals;

constexpr const char* kTracking1 = "0f8fad5b-d9cb-469f-a165-70867728950e";
constexpr const char* kTracking2 = "7C9E6679-7425-40DE-944B-E07FC1F90AE7";
constexpr const char* kTracking3 = "a4d5e6f7-0000-4000-8000-000000000003";

std::string framed(const std::string& json) { return std::to_string(json.size()) + "|" + json; }

std::string hello(const std::string& tracking_id) {
    const std::string body = tracking_id + "|1734336000000|X|";
    return std::to_string(body.size()) + "|" + body;
}

const std::string kAccounts = framed(
    R"({"type":"ACCOUNTS","body":{"availableAccounts":[{"id":"A1","paperMoney":true},{"id":7,"paperMoney":false}],)"
    R"("currentAccount":{"id":"A1","paperMoney":true}}})");
const std::string kMetrics = framed(R"({"type":"ACCOUNT_METRICS","accountId":"A1","body":{"allMetrics":{"equity":5}}})");
const std::string kOrders = framed(R"({"type":"ORDERS","accountId":"A1","body":[{"orderId":1,"instrument":"MSFT"}]})");

TEST(Handshake, TakesFirstTrackingIdAppliesSettleMessagesAndSendsExactUpgrade) {
    ScriptedPeer peer({SendText{hello(kTracking1) + "|" + kAccounts}, Pause{300ms},
                       SendText{hello(kTracking2) + "|" + kMetrics}, AwaitClientClose{}});
    auto result = handshake(peer.base_url(), "a=1; b=");
    ASSERT_TRUE(result) << result.error().display();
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
    const std::string expected(
        "GET /client/connector\\?X-Atmosphere-tracking-id=0&X-Atmosphere-Framework=2\\.3\\.2-javascript"
        "&X-Atmosphere-Transport=websocket&X-Atmosphere-TrackMessageSize=true"
        "&Content-Type=text%2Fx-gwt-rpc%3B\\+charset%3DUTF-8&X-atmo-protocol=true&sessionState=dx-new"
        "&guest-mode=false HTTP/1\\.1\r\n"
        "Host: 127\\.0\\.0\\.1:" + port + "\r\n"
        "Cookie: a=1; b=\r\n"
        "Origin: http://127\\.0\\.0\\.1:" + port + "\r\n"
        "Connection: Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Version: 13\r\n"
        "Sec-WebSocket-Key: [A-Za-z0-9+/]{22}==\r\n\r\n");
    EXPECT_THAT(peer.upgrade_request(), testing::MatchesRegex(expected));
}

TEST(Handshake, TakesTrackingIdInSettlePhaseOnlyWhileNoneIsKnown) {
    ScriptedPeer peer({SendText{kAccounts}, SendText{hello(kTracking2)}, SendText{hello(kTracking3)},
                       AwaitClientClose{}});
    auto result = handshake(peer.base_url(), "");
    ASSERT_TRUE(result) << result.error().display();
    result->socket->close();
    EXPECT_EQ(result->tracking_id, kTracking2);
}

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

TEST(Handshake, FailsOnlyWhenTheRequestCannotBeBuiltOrTheUpgradeFails) {
    auto bad_cookie = handshake("http://127.0.0.1:1", "a=1\r\nX-Injected: 1");
    ASSERT_FALSE(bad_cookie);
    EXPECT_EQ(bad_cookie.error().display(), "WebSocket error: Failed to build WS request: invalid HTTP header value for Cookie");

    auto refused = handshake("http://127.0.0.1:1", "");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), Error::Kind::WebSocket);
    EXPECT_THAT(refused.error().text(), testing::HasSubstr("refused"));
}

TEST(Stream, SendsEventsIdleTicksAndKeepaliveUntilTheServerCloses) {
    ScriptedPeer peer({SendText{kAccounts + "|" + kMetrics}, Pause{700ms}, SendText{kOrders}, Pause{100ms},
                       CloseConnection{}});
    auto request = build_upgrade_request(peer.base_url(), "");
    ASSERT_TRUE(request);
    auto socket = open_websocket(*request);
    ASSERT_TRUE(socket) << socket.error().display();
    set_read_timeout(**socket, 100ms);
    StreamTiming timing;
    timing.keepalive = 250ms;

    auto [tx, rx] = make_channel<BrokerEvent>();
    testing::internal::CaptureStderr();
    std::thread thread(&stream, std::move(*socket), std::move(tx), std::nullopt, timing);
    std::vector<std::size_t> kinds;
    while (auto event = rx.recv_timeout(10s)) kinds.push_back(event->index());
    thread.join();
    const std::string err = testing::internal::GetCapturedStderr();

    // Accounts, metrics, idle ticks while the peer pauses, then the orders.
    std::vector<std::size_t> data;
    std::copy_if(kinds.begin(), kinds.end(), std::back_inserter(data), [](std::size_t k) { return k != 14u; });
    EXPECT_THAT(data, testing::ElementsAre(0u, 2u, 3u));
    EXPECT_GE(std::count(kinds.begin(), kinds.end(), 14u), 1);
    // A keepalive that races the server's close may report its failure first.
    EXPECT_THAT(err, testing::EndsWith("[ws] Server sent Close frame \u2014 stream ending\n"));
    EXPECT_THAT(err, testing::Not(testing::HasSubstr("Stream error")));
    EXPECT_THAT(peer.received_texts(), testing::Contains("X"));
}

TEST(Stream, ClosesQuietlyWhenTheReceiverIsGone) {
    ScriptedPeer peer({SendText{kAccounts}, AwaitClientClose{}});
    auto request = build_upgrade_request(peer.base_url(), "");
    ASSERT_TRUE(request);
    auto socket = open_websocket(*request);
    ASSERT_TRUE(socket) << socket.error().display();
    auto channel = make_channel<BrokerEvent>();
    { auto dropped = std::move(channel.second); }

    testing::internal::CaptureStderr();
    stream(std::move(*socket), std::move(channel.first), std::nullopt, {});
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(peer.received_texts().empty());  // the peer saw our close and ended
}

}  // namespace
}  // namespace corvax::dxtrade
