#pragma once
/// Splitting the Atmosphere-framed WebSocket text messages of one stream into the tracking
/// id and typed DXtrade messages.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dxtrade/stream/messages.hpp"

namespace corvax::dxtrade {

/// What one WebSocket text message carried.
struct AtmosphereFrame {
    /// The first 36-byte part made of hex digits and hyphens, exactly as received.
    std::optional<std::string> tracking_id;
    /// One message per decodable JSON message, in stream order.
    std::vector<DxTradeMessage> messages;
};

/// The most bytes of one unfinished message kept while waiting for its end (the WebSocket
/// message limit).
inline constexpr std::size_t kMaxPendingMessageBytes = std::size_t{16} << 20;

/// Splits the text messages of one WebSocket, in arrival order. With message-size tracking
/// the platform sends each message as its length, "|" and the text, the length counted in
/// UTF-16 code units of the text (not bytes): each message is taken by that length, so a
/// "|" inside it is text, and a message whose length runs past the end of a text message
/// is completed from the next ones (at most `kMaxPendingMessageBytes` are kept). Text
/// without a length prefix (or with a length no message can have) is cut at every "|"
/// and each part classified on its own. Never fails: what cannot be decoded is dropped.
class AtmosphereSplitter {
  public:
    explicit AtmosphereSplitter(std::size_t max_pending = kMaxPendingMessageBytes)
        : max_pending_(max_pending) {}

    /// The tracking id and messages completed by one more text message.
    AtmosphereFrame feed(std::string_view text);

    /// Bytes of an unfinished message held for the next text message.
    std::size_t pending() const { return pending_.size(); }

  private:
    std::string pending_;
    std::size_t max_pending_;
};

/// One text message split on its own (a fresh `AtmosphereSplitter`): a message that runs
/// past its end is dropped.
AtmosphereFrame parse_atmosphere_frame(std::string_view text);

}  // namespace corvax::dxtrade
