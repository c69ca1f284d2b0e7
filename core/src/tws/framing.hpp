#pragma once
/// Framing of the TWS API byte stream: the handshake bytes, length-prefixed frames
/// and NUL-terminated fields.

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tws/protocol.hpp"

namespace corvax::tws {

/// Why a frame or message could not be encoded or decoded.
struct CodecError {
    std::string text;
    friend bool operator==(const CodecError&, const CodecError&) = default;
};

/// The client's first bytes: "API\0", a big-endian length and "v<min>..<max>".
std::string handshake_request(int min_version = kMinServerVersion, int max_version = kMaxServerVersion);

/// Prefixes a payload with its 4-byte big-endian length.
std::string frame(std::string_view payload);

/// Splits a payload into its NUL-terminated fields; bytes after the last NUL are not a field.
std::vector<std::string_view> split_fields(std::string_view payload);

/// Reassembles frames from arbitrarily chunked reads of the byte stream.
class FrameReader {
  public:
    /// `max_length` caps the payload length accepted from a prefix.
    explicit FrameReader(std::size_t max_length = kMaxFrameLength) : max_length_(max_length) {}

    /// Appends bytes received from the stream.
    void feed(std::string_view bytes);

    /// The next complete payload, nothing while incomplete, or an error for a
    /// length prefix above the cap (checked before anything is allocated for it).
    std::expected<std::optional<std::string>, CodecError> next();

    /// Bytes received but not yet returned as frames.
    std::size_t buffered() const { return buffer_.size() - start_; }

  private:
    std::size_t max_length_;
    std::string buffer_;
    std::size_t start_ = 0;
};

/// The server's handshake answer: the negotiated version and its connection time text.
struct ServerHello {
    int server_version = 0;
    std::string connection_time;
    friend bool operator==(const ServerHello&, const ServerHello&) = default;
};

/// Reads the handshake answer payload (exactly two fields, an integer version first).
std::expected<ServerHello, CodecError> decode_server_hello(std::string_view payload);

}  // namespace corvax::tws
