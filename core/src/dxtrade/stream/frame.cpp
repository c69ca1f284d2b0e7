// Splitting Atmosphere text messages by their announced lengths, and classifying the
// parts of text that carries none.
#include "dxtrade/stream/frame.hpp"

#include <cstring>
#include <utility>

namespace corvax::dxtrade {

namespace {

constexpr std::size_t kTrackingIdLength = 36;
/// Digits of the longest length prefix read; longer digit runs are text (time stamps).
constexpr std::size_t kMaxLengthDigits = 9;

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

/// Classifies one part: empty and all-digit parts are skipped, the first tracking-id shaped
/// part is the tracking id, anything else is tried as an envelope.
void classify(std::string_view part, AtmosphereFrame& frame) {
    // Classification looks at the raw bytes: no trimming before these tests.
    if (part.empty() || all_digits(part)) return;
    if (!frame.tracking_id && is_tracking_id_shape(part)) {
        frame.tracking_id.emplace(part);
    } else if (auto envelope = WsEnvelope::parse(part)) {
        frame.messages.push_back(std::move(*envelope).into_message());
    }
}

/// Cuts `text` at every "|" and classifies each part.
void split_at_bars(std::string_view text, AtmosphereFrame& frame) {
    while (true) {
        const std::size_t bar = text.find('|');
        classify(text.substr(0, bar), frame);
        if (bar == std::string_view::npos) return;
        text.remove_prefix(bar + 1);
    }
}

/// One framed message: a JSON envelope whole (a "|" inside is text); anything else, such as
/// the protocol's "tracking id|time stamp|padding|" greeting, by its parts.
void take_message(std::string_view message, AtmosphereFrame& frame) {
    if (auto envelope = WsEnvelope::parse(message)) {
        frame.messages.push_back(std::move(*envelope).into_message());
        return;
    }
    split_at_bars(message, frame);
}

enum class Extent { Complete, Incomplete, Impossible };

/// How many bytes at the start of `text` hold `units` UTF-16 code units (a four-byte UTF-8
/// sequence is two units, any other sequence or stray byte one). Impossible when the count
/// would end inside a surrogate pair; Incomplete when `text` ends first.
Extent bytes_for_units(std::string_view text, std::size_t units, std::size_t& bytes) {
    std::size_t i = 0;
    std::size_t counted = 0;
    while (counted < units) {
        if (i >= text.size()) return Extent::Incomplete;
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t length = 1;
        if ((lead & 0xE0) == 0xC0)
            length = 2;
        else if ((lead & 0xF0) == 0xE0)
            length = 3;
        else if ((lead & 0xF8) == 0xF0)
            length = 4;
        const std::size_t weight = length == 4 ? 2 : 1;
        if (counted + weight > units) return Extent::Impossible;
        if (i + length > text.size()) return Extent::Incomplete;
        i += length;
        counted += weight;
    }
    bytes = i;
    return Extent::Complete;
}

}  // namespace

AtmosphereFrame AtmosphereSplitter::feed(std::string_view text) {
    AtmosphereFrame frame;
    std::string joined;
    if (!pending_.empty()) {
        // An unfinished message that would grow past the bound is dropped, not kept.
        if (text.size() <= max_pending_ && pending_.size() <= max_pending_ - text.size()) {
            joined = std::move(pending_);
            joined.append(text);
            text = joined;
        }
        pending_.clear();
    }
    while (!text.empty()) {
        if (text.front() == '|') {  // separators between messages, as some senders write them
            text.remove_prefix(1);
            continue;
        }
        std::size_t digits = 0;
        while (digits < text.size() && digits <= kMaxLengthDigits && text[digits] >= '0' &&
               text[digits] <= '9')
            ++digits;
        if (digits == text.size() && digits <= kMaxLengthDigits) {
            pending_.assign(text);  // a length prefix cut off by the end of the text message
            return frame;
        }
        if (digits == 0 || digits > kMaxLengthDigits || text[digits] != '|') break;
        std::size_t units = 0;
        for (std::size_t i = 0; i < digits; ++i) units = units * 10 + static_cast<std::size_t>(text[i] - '0');
        const std::string_view body = text.substr(digits + 1);
        std::size_t bytes = 0;
        const Extent extent = units > max_pending_ ? Extent::Impossible : bytes_for_units(body, units, bytes);
        if (extent == Extent::Impossible) break;
        if (extent == Extent::Incomplete) {
            if (text.size() <= max_pending_) pending_.assign(text);
            return frame;
        }
        take_message(body.substr(0, bytes), frame);
        text = body.substr(bytes);
    }
    // No (believable) length prefix here: the rest is cut at every "|".
    if (!text.empty()) split_at_bars(text, frame);
    return frame;
}

AtmosphereFrame parse_atmosphere_frame(std::string_view text) {
    return AtmosphereSplitter().feed(text);
}

}  // namespace corvax::dxtrade
