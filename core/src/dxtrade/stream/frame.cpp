// Splitting one Atmosphere text message at "|" and classifying its parts.
#include "dxtrade/stream/frame.hpp"

#include <cstring>
#include <utility>

namespace corvax::dxtrade {

namespace {

constexpr std::size_t kTrackingIdLength = 36;

bool all_digits(std::string_view part) {
    for (const char c : part) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

bool is_tracking_id_shape(std::string_view part) {
    if (part.size() != kTrackingIdLength) return false;
    for (const char c : part) {
        const bool ok =
            (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == '-';
        if (!ok) return false;
    }
    return true;
}

}  // namespace

AtmosphereFrame parse_atmosphere_frame(std::string_view text) {
    AtmosphereFrame frame;
    const char* const end = text.data() + text.size();
    const char* begin = text.data();
    while (true) {
        const auto* bar = static_cast<const char*>(
            begin == end ? nullptr : std::memchr(begin, '|', static_cast<std::size_t>(end - begin)));
        const char* part_end = bar != nullptr ? bar : end;
        const std::string_view part(begin, static_cast<std::size_t>(part_end - begin));

        // Classification looks at the raw bytes: no trimming before these tests.
        if (!part.empty() && !all_digits(part)) {
            if (!frame.tracking_id && is_tracking_id_shape(part)) {
                frame.tracking_id.emplace(part);
            } else if (auto envelope = WsEnvelope::parse(part)) {
                frame.messages.push_back(std::move(*envelope).into_message());
            }
        }
        if (bar == nullptr) break;
        begin = bar + 1;
    }
    return frame;
}

}  // namespace corvax::dxtrade
