// Fuzz target: one WebSocket text message through the whole stream decoding path,
// frame splitting, envelope, message catalogue, conversions, broker events, and
// the fold of those events into an application state.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "corvax/dxtrade/frame.hpp"
#include "corvax/state.hpp"

#ifdef CORVAX_FUZZING
// The real fuzzer links only the pure decoding sources: the diagnostics sink is
// replaced by a silent one so rejection lines do not flood the fuzzer's output.
#include "corvax/debug.hpp"
namespace corvax {
void write_stderr(std::string_view /*line*/) {}
void log_always(std::string_view /*message*/) {}
bool debug_enabled() { return false; }
}  // namespace corvax
#endif

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto frame = corvax::dxtrade::parse_atmosphere_frame(text);
    corvax::AppState state;
    std::vector<corvax::BrokerEvent> events;
    for (auto& message : frame.messages) {
        events.clear();
        std::move(message).into_broker_events(events);
        for (auto& event : events) state.apply(std::move(event));
    }
    return 0;
}
