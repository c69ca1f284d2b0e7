// The market-data event path on both brokers, from the bytes on the wire to the line
// `watch` prints: TWS frames through the decoder and the IBKR subscription table, and
// DXtrade WebSocket messages through the stream decoder, each into the quote board and
// its text line. Reports events per second and heap allocations per event.
//
// Run: bench_market_data [--benchmark_filter=...]. Compare figures only between runs of
// the same build.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "dxtrade/stream/frame.hpp"
#include "ibkr/market_data.hpp"
#include "market_lines.hpp"
#include "tws/decoder.hpp"
#include "tws/framing.hpp"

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

using namespace corvax;

std::string nul(std::string_view pipes) {
    std::string out(pipes);
    for (char& ch : out)
        if (ch == '|') ch = '\0';
    return out;
}

/// Frames of one burst of TWS answers for request 7: changing bids and asks, and prints for request 8.
std::string tws_bytes(std::size_t n, bool trades) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) {
        const double px = 187.0 + static_cast<double>(i % 100) / 100.0;
        const std::string payload =
            trades ? fmt::format("99|8|2|1744745911|{}|{}|0|NASDAQ||", px, 1 + i % 10)
                   : fmt::format("1|6|7|{}|{}|{}|1|", i % 2 == 0 ? 1 : 2, px, 100 + i % 10);
        out += tws::frame(nul(payload));
    }
    return out;
}

void report(benchmark::State& state, std::size_t events, std::size_t allocations) {
    state.SetItemsProcessed(static_cast<std::int64_t>(events));
    state.counters["events_per_s"] =
        benchmark::Counter(static_cast<double>(events), benchmark::Counter::kIsRate);
    state.counters["allocs_per_event"] = static_cast<double>(allocations) / static_cast<double>(events);
}

// TWS: frame reassembly, decoding, the subscription table (tick into quote) and the quote line.
void BM_TwsQuoteToLine(benchmark::State& state) {
    constexpr std::size_t kBurst = 1000;
    const std::string bytes = tws_bytes(kBurst, false);
    ibkr::MarketSubscriptions table;
    table.add(7, ibkr::Feed::Quotes, "AAPL");
    cli::QuoteBoard board;
    std::size_t events = 0;
    const std::size_t before = g_allocations.load();
    for (auto _ : state) {
        tws::FrameReader reader;
        reader.feed(bytes);
        while (auto payload = reader.next()) {
            if (!*payload) break;
            auto message = tws::decode_message(**payload, 178);
            if (!message) continue;
            auto* tick = std::get_if<tws::TickPrice>(&*message);
            if (!tick) continue;
            for (BrokerEvent& e : table.apply(*tick).events) {
                const std::string line = cli::quote_line(board.merge(std::get<event::PriceUpdate>(e).quote));
                benchmark::DoNotOptimize(line.data());
                ++events;
            }
        }
    }
    report(state, events, g_allocations.load() - before);
}
BENCHMARK(BM_TwsQuoteToLine)->Unit(benchmark::kMillisecond);

// TWS: tick-by-tick prints into trade lines.
void BM_TwsTradeToLine(benchmark::State& state) {
    constexpr std::size_t kBurst = 1000;
    const std::string bytes = tws_bytes(kBurst, true);
    ibkr::MarketSubscriptions table;
    table.add(8, ibkr::Feed::Trades, "AAPL");
    std::size_t events = 0;
    const std::size_t before = g_allocations.load();
    for (auto _ : state) {
        tws::FrameReader reader;
        reader.feed(bytes);
        while (auto payload = reader.next()) {
            if (!*payload) break;
            auto message = tws::decode_message(**payload, 178);
            if (!message) continue;
            auto* trade = std::get_if<tws::TickByTickTrade>(&*message);
            if (!trade) continue;
            for (BrokerEvent& e : table.apply(*trade).events) {
                const std::string line = cli::trade_line(std::get<event::TimeAndSale>(e));
                benchmark::DoNotOptimize(line.data());
                ++events;
            }
        }
    }
    report(state, events, g_allocations.load() - before);
}
BENCHMARK(BM_TwsTradeToLine)->Unit(benchmark::kMillisecond);

// DXtrade: a WebSocket text message of one QUOTE through the frame and stream decoder into the quote line.
void BM_DxtradeQuoteToLine(benchmark::State& state) {
    std::vector<std::string> frames;
    for (int i = 0; i < 1000; ++i) {
        const std::string body = fmt::format(
            R"({{"type":"QUOTE","body":[{{"symbol":"AAPL","bid":{},"ask":{},"markPrice":{},"date":{}}}]}})",
            187.0 + i % 100 / 100.0, 187.02 + i % 100 / 100.0, 187.01 + i % 100 / 100.0, 1744745911000 + i);
        frames.push_back(fmt::format("{}|{}", body.size(), body));
    }
    cli::QuoteBoard board;
    std::vector<BrokerEvent> out;
    std::size_t events = 0;
    const std::size_t before = g_allocations.load();
    for (auto _ : state) {
        for (const std::string& text : frames) {
            auto parsed = dxtrade::parse_atmosphere_frame(text);
            out.clear();
            for (auto& message : parsed.messages) std::move(message).into_broker_events(out);
            for (BrokerEvent& e : out) {
                if (auto* update = std::get_if<event::PriceUpdate>(&e)) {
                    const std::string line = cli::quote_line(board.merge(update->quote));
                    benchmark::DoNotOptimize(line.data());
                    ++events;
                }
            }
        }
    }
    report(state, events, g_allocations.load() - before);
}
BENCHMARK(BM_DxtradeQuoteToLine)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
