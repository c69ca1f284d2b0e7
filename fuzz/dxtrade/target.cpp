// Fuzz target: one WebSocket text message through the whole stream decoding path,
// frame splitting, envelope, message catalogue, conversions, broker events, and
// the fold of those events into an application state.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "corvax/state.hpp"
#include "dxtrade/stream/frame.hpp"

#ifdef CORVAX_FUZZING
// The real fuzzer links only the pure decoding sources: the diagnostics sink is
// replaced by a silent one so rejection lines do not flood the fuzzer's output.
#include "corvax/debug.hpp"
namespace corvax {
void write_stderr(std::string_view /*line*/) {}
void log_always(std::string_view /*message*/) {}
bool debug_enabled() {
    return false;
}
}  // namespace corvax
#endif

namespace {

// What a frame decoded to, in a form two decodings can be compared by: for each message
// its payload kind and the kinds of the broker events it becomes.
struct Decoded {
    std::vector<std::size_t> message_kinds;
    std::vector<std::size_t> event_kinds;
    std::size_t typed = 0;  // messages of a known type with a readable body
    bool operator==(const Decoded&) const = default;
};

void decode_frame(corvax::dxtrade::AtmosphereFrame frame, Decoded& out, corvax::AppState& state) {
    std::vector<corvax::BrokerEvent> events;
    for (auto& message : frame.messages) {
        out.message_kinds.push_back(message.payload.index());
        if (!std::holds_alternative<corvax::dxtrade::message::Unhandled>(message.payload)) ++out.typed;
        events.clear();
        std::move(message).into_broker_events(events);
        for (auto& event : events) {
            out.event_kinds.push_back(event.index());
            state.apply(std::move(event));
        }
    }
}

}  // namespace

// A text message that ends inside a length-framed message leaves it unfinished in the
// splitter, and the next text message completes it: the stream cut there decodes exactly
// as the whole. Text without length prefixes is cut at every "|" and only has to be
// decoded safely.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    Decoded whole;
    corvax::AppState state;
    decode_frame(corvax::dxtrade::parse_atmosphere_frame(text), whole, state);
    for (const std::size_t cut : {size / 3, size / 2}) {
        corvax::dxtrade::AtmosphereSplitter splitter;
        Decoded pieces;
        corvax::AppState pieces_state;
        decode_frame(splitter.feed(text.substr(0, cut)), pieces, pieces_state);
        if (splitter.pending() == 0) continue;  // the cut fell outside a framed message
        decode_frame(splitter.feed(text.substr(cut)), pieces, pieces_state);
        if (pieces != whole) __builtin_trap();
    }
#ifdef CORVAX_FUZZING
    return 0;
#else
    // Replaying the committed corpus: a file that decodes to no typed message exercises
    // nothing beyond the splitter, so the replay reports it.
    return whole.typed > 0 ? 0 : -1;
#endif
}
