// Throughput of the DXtrade stream decoding path over a recorded-like stream
// (fixtures/stream.txt, one WebSocket text message per line), against a baseline
// that only parses the same JSON parts into generic values.
//
// Run: bench_dxtrade [--benchmark_filter=...]. Compare figures only between runs of
// the same build.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <fstream>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "dxtrade/stream/frame.hpp"

// Counts heap allocations, to report allocations per QUOTE message.
namespace {
std::atomic<std::size_t> g_allocations{0};
}  // namespace

void* operator new(std::size_t size) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
// Kept out of line: inlined into callers, g++ takes the free() for a mismatched pair.
[[gnu::noinline]] void operator delete(void* p) noexcept {
    std::free(p);
}
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}

namespace {

using corvax::BrokerEvent;
using corvax::Json;
using corvax::dxtrade::parse_atmosphere_frame;

struct Stream {
    std::vector<std::string> frames;
    std::vector<std::string> json_parts;  // the parts the baseline parses
    std::size_t bytes = 0;
    std::size_t messages = 0;  // decodable JSON parts
};

const Stream& stream() {
    static const Stream s = [] {
        Stream out;
        std::ifstream in(CORVAX_BENCH_FIXTURE);
        std::string line;
        while (std::getline(in, line)) {
            out.bytes += line.size();
            std::size_t begin = 0;
            while (begin <= line.size()) {
                std::size_t bar = line.find('|', begin);
                if (bar == std::string::npos) bar = line.size();
                const std::string part = line.substr(begin, bar - begin);
                if (!part.empty() && (part.front() == '{' || part.front() == '['))
                    out.json_parts.push_back(part);
                begin = bar + 1;
            }
            out.messages += parse_atmosphere_frame(line).messages.size();
            out.frames.push_back(std::move(line));
        }
        return out;
    }();
    return s;
}

void set_counters(benchmark::State& state, std::size_t bytes, std::size_t messages) {
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * messages));
    state.counters["ns_per_msg"] =
        benchmark::Counter(static_cast<double>(state.iterations() * messages) / 1e9,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Frame splitting, envelope and body decoding, conversions and broker events.
void BM_Pipeline(benchmark::State& state) {
    const Stream& s = stream();
    std::vector<BrokerEvent> events;
    for (auto _ : state) {
        for (const std::string& text : s.frames) {
            auto frame = parse_atmosphere_frame(text);
            events.clear();
            for (auto& message : frame.messages) std::move(message).into_broker_events(events);
            benchmark::DoNotOptimize(events.data());
        }
    }
    set_counters(state, s.bytes, s.messages);
}
BENCHMARK(BM_Pipeline)->Unit(benchmark::kMillisecond);

// The same JSON parts, parsed into generic values and nothing more.
void BM_BaselineJsonParse(benchmark::State& state) {
    const Stream& s = stream();
    for (auto _ : state) {
        for (const std::string& part : s.json_parts) {
            Json value = Json::parse(part, nullptr, /*allow_exceptions=*/false);
            benchmark::DoNotOptimize(value);
        }
    }
    set_counters(state, s.bytes, s.messages);
}
BENCHMARK(BM_BaselineJsonParse)->Unit(benchmark::kMillisecond);

// One QUOTE message of the stream, alone: time and heap allocations per message.
void BM_QuoteMessage(benchmark::State& state) {
    const Stream& s = stream();
    std::string quote;
    for (const std::string& text : s.frames) {
        if (text.find("\"QUOTE\"") != std::string::npos) {
            quote = text;
            break;
        }
    }
    std::vector<BrokerEvent> events;
    events.reserve(4);
    const std::size_t before = g_allocations.load();
    for (auto _ : state) {
        auto frame = parse_atmosphere_frame(quote);
        events.clear();
        for (auto& message : frame.messages) std::move(message).into_broker_events(events);
        benchmark::DoNotOptimize(events.data());
    }
    const std::size_t allocations = g_allocations.load() - before;
    state.counters["allocs_per_msg"] =
        static_cast<double>(allocations) / static_cast<double>(state.iterations());
    state.counters["bytes_per_msg"] = static_cast<double>(quote.size());
    set_counters(state, quote.size(), 1);
}
BENCHMARK(BM_QuoteMessage);

}  // namespace

BENCHMARK_MAIN();
