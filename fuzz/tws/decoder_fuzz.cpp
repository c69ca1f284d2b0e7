// Fuzz target for the TWS message decoder. The first byte picks the server version
// (176..178) and the mode: a single payload decoded directly, or a byte stream
// cut into frames, fed once whole and once in chunks whose size the second byte
// picks; both feedings must yield the same frames and the same decoded messages.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "tws/decoder.hpp"
#include "tws/framing.hpp"

namespace {

using corvax::tws::CodecError;
using corvax::tws::FrameReader;
using corvax::tws::IncomingMessage;

using Outcome = std::expected<IncomingMessage, CodecError>;

// Frames of a byte stream, decoded; stops at the first framing error (the connection would end there).
std::vector<Outcome> run(std::string_view bytes, std::size_t chunk, int version, bool& framing_error) {
    FrameReader reader(1 << 16);
    std::vector<Outcome> out;
    framing_error = false;
    for (std::size_t at = 0; at < bytes.size() && !framing_error; at += chunk) {
        reader.feed(bytes.substr(at, chunk));
        while (true) {
            auto next = reader.next();
            if (!next) {
                framing_error = true;
                break;
            }
            if (!*next) break;
            out.push_back(corvax::tws::decode_message(**next, version));
        }
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const int version = 176 + (data[0] >> 1) % 3;
    const std::string_view rest(reinterpret_cast<const char*>(data) + 2, size - 2);
    if ((data[0] & 1) == 0) {
        (void)corvax::tws::decode_message(rest, version);
        return 0;
    }
    const std::size_t chunk = static_cast<std::size_t>(data[1] % 16) + 1;
    bool whole_error = false;
    bool chunked_error = false;
    const auto whole = run(rest, rest.size() + 1, version, whole_error);
    const auto chunked = run(rest, chunk, version, chunked_error);
    if (whole != chunked || whole_error != chunked_error) __builtin_trap();
    return 0;
}
