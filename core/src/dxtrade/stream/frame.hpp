#pragma once
/// Splitting one Atmosphere-framed WebSocket text message into its tracking id and
/// typed DXtrade messages.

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
    /// One message per decodable JSON part, in part order.
    std::vector<DxTradeMessage> messages;
};

/// Cuts `text` at every "|" and decodes each part; never fails, undecodable parts are dropped.
AtmosphereFrame parse_atmosphere_frame(std::string_view text);

}  // namespace corvax::dxtrade
