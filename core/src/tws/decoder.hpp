#pragma once
/// Decoding of incoming TWS API messages into typed records.

#include <expected>
#include <string_view>

#include "tws/framing.hpp"
#include "tws/records.hpp"

namespace corvax::tws {

/// Decodes one frame payload at the negotiated server version (176..178).
/// Unknown message ids give `OtherMessage`; a message shorter than its layout, a bad
/// count or an unknown order-condition type gives an error. Never throws.
std::expected<IncomingMessage, CodecError> decode_message(std::string_view payload, int server_version);

}  // namespace corvax::tws
