/*
 * Encodes the client's handshake bytes and length-prefixed frames, and decodes the incoming
 * stream. FrameReader gathers chunked reads into one buffer and keeps a read offset into it. It
 * hands out a payload only once the 4-byte big-endian length prefix and the whole body are
 * present. split_fields cuts a payload at its NUL bytes, and decode_server_hello reads the
 * handshake answer from those fields. put_be32 and get_be32 are the shared big-endian conversions
 * of the length prefix.
 */
#include "tws/framing.hpp"

#include <charconv>
#include <cstdint>

namespace corvax::tws {
namespace {

// Appends the four bytes most significant first; e.g. 300 (0x0000012C) becomes 00 00 01 2C.
void put_be32(std::string& out, std::uint32_t value) {
    out.push_back(static_cast<char>((value >> 24) & 0xFF));
    out.push_back(static_cast<char>((value >> 16) & 0xFF));
    out.push_back(static_cast<char>((value >> 8) & 0xFF));
    out.push_back(static_cast<char>(value & 0xFF));
}

std::uint32_t get_be32(const char* p) {
    // Each byte goes through unsigned char first, so a byte above 0x7F is not sign-extended into
    // the high bits before the shift.
    const auto b = [p](int i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(p[i])); };
    return (b(0) << 24) | (b(1) << 16) | (b(2) << 8) | b(3);
}

}  // namespace

std::string handshake_request(int min_version, int max_version) {
    const std::string version = "v" + std::to_string(min_version) + ".." + std::to_string(max_version);
    // The bytes are "API", a NUL, then the version text with its own 4-byte length; e.g.
    // "v176..178" is 9 bytes, so its prefix is 00 00 00 09.
    std::string out("API", 3);
    out.push_back('\0');
    put_be32(out, static_cast<std::uint32_t>(version.size()));
    out += version;
    return out;
}

std::string frame(std::string_view payload) {
    std::string out;
    out.reserve(payload.size() + 4);
    put_be32(out, static_cast<std::uint32_t>(payload.size()));
    out.append(payload);
    return out;
}

std::vector<std::string_view> split_fields(std::string_view payload) {
    std::vector<std::string_view> fields;
    std::size_t begin = 0;
    // A field ends only at a NUL, so trailing bytes without one are dropped; an empty payload
    // gives no fields, and "a\0\0" gives two fields, "a" and an empty one.
    for (std::size_t i = 0; i < payload.size(); ++i) {
        if (payload[i] == '\0') {
            fields.push_back(payload.substr(begin, i - begin));
            begin = i + 1;
        }
    }
    return fields;
}

void FrameReader::feed(std::string_view bytes) {
    // Drop consumed bytes before growing, so a long session does not keep them.
    if (start_ > 0 && start_ == buffer_.size()) {
        buffer_.clear();
        start_ = 0;
    } else if (start_ > 65536 && start_ * 2 > buffer_.size()) {
        buffer_.erase(0, start_);
        start_ = 0;
    }
    buffer_.append(bytes);
}

std::expected<std::optional<std::string>, CodecError> FrameReader::next() {
    const std::size_t available = buffer_.size() - start_;
    // An empty optional here means waiting for more input, not an error.
    if (available < 4) return std::optional<std::string>{};
    const std::uint32_t length = get_be32(buffer_.data() + start_);
    // The cap is checked before waiting for the body, so an oversized prefix fails at once instead
    // of growing the buffer toward it. start_ is not advanced, so later calls report the same
    // error.
    if (length > max_length_) {
        return std::unexpected(CodecError{"frame length " + std::to_string(length) +
                                          " exceeds the limit of " + std::to_string(max_length_) + " bytes"});
    }
    // available is at least 4 here, so the subtraction cannot wrap.
    if (available - 4 < length) return std::optional<std::string>{};
    std::string payload = buffer_.substr(start_ + 4, length);
    // Skips the prefix and the body; e.g. a 10-byte payload read at start_ 0 leaves start_ at 14.
    start_ += 4 + length;
    return std::optional<std::string>(std::move(payload));
}

std::expected<ServerHello, CodecError> decode_server_hello(std::string_view payload) {
    const auto fields = split_fields(payload);
    if (fields.size() != 2) {
        return std::unexpected(
            CodecError{"handshake answer has " + std::to_string(fields.size()) + " fields (expected 2)"});
    }
    int version = 0;
    const auto text = fields[0];
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), version);
    // Requiring end to reach the end of the field refuses text like "176x". from_chars also
    // refuses values outside int range.
    if (text.empty() || ec != std::errc{} || end != text.data() + text.size()) {
        return std::unexpected(CodecError{"handshake answer has a non-numeric server version"});
    }
    return ServerHello{version, std::string(fields[1])};
}

}  // namespace corvax::tws
