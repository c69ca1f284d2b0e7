#pragma once
/// The DXtrade stream: opening the Atmosphere WebSocket with its initial burst, and the
/// stream thread that turns what it reads into broker events.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "corvax/broker.hpp"
#include "corvax/channel.hpp"
#include "corvax/error.hpp"
#include "corvax/state.hpp"
#include "dxtrade/session/cookie_jar.hpp"
#include "dxtrade/session/ws_transport.hpp"

namespace corvax::dxtrade {

/// Keeps the REST side of the session alive from the stream thread.
struct SessionRefresher {
    std::string base_url;
    std::string csrf_token;
    std::string tracking_id;
    std::shared_ptr<SharedCookieJar> cookies;
    std::shared_ptr<SharedAccountId> account_id;  ///< not used by the stream thread
};

/// The fixed timing of the handshake and the stream thread.
struct StreamTiming {
    std::chrono::milliseconds handshake_read{15000};
    std::chrono::milliseconds first_phase{12000};
    std::chrono::milliseconds settle_phase{3000};
    std::chrono::milliseconds keepalive{15000};
    std::chrono::milliseconds refresh{120000};
    std::chrono::milliseconds first_refresh{105000};
    std::chrono::milliseconds refresh_request{10000};
};

/// The upgrade request for base URL `base_url` (no trailing "/") with Host, Cookie and
/// Origin; a `WebSocket` error "Failed to build WS request: {}" for an unusable URL or a
/// header value with a line break or NUL.
Result<WsUpgradeRequest> build_upgrade_request(std::string_view base_url, std::string_view cookie);

/// What a handshake hands back.
struct HandshakeResult {
    AppState state;                     ///< filled from the initial burst, status "Connected"
    std::string tracking_id;            ///< empty when the platform sent none
    std::unique_ptr<WebSocket> socket;  ///< open (unless the platform closed it meanwhile)
};

/// Opens the WebSocket and reads the initial burst: until ACCOUNTS (at most 12 s), then a
/// 3 s settle phase. Fails only when the request cannot be built or the upgrade fails.
Result<HandshakeResult> handshake(std::string_view base_url, std::string_view cookie,
                                  const StreamTiming& timing = {});

/// Sets the read time limit of `socket`.
void set_read_timeout(WebSocket& socket, std::chrono::milliseconds limit);

/// Records in `state` that a read failed with an error while connect read the stream: every
/// part the stream fills may be missing ("the stream failed during connect: {why}"), and
/// writes "[ws] {that reason}"; a part keeps the first cause recorded for it.
void record_stream_failure(AppState& state, std::string_view why);

/// The stream thread body: reads until close, error or a closed channel, sending one event
/// per decoded item and StreamIdle per timed-out read; keepalive "X" every 15 s and a
/// session refresh every 120 s. Owns its inputs; its end closes the channel.
void stream(std::unique_ptr<WebSocket> socket, Sender<BrokerEvent> events,
            std::optional<SessionRefresher> refresher, StreamTiming timing = {});

/// One session refresh: GET base_url + "/api/users/settings" on a fresh client, merging
/// the answer's cookies; reports through debug-log lines only.
void refresh_session(const SessionRefresher& refresher, std::chrono::milliseconds limit);

}  // namespace corvax::dxtrade
