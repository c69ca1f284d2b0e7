// Frame time of an 80x50 screen with 20 symbols and a busy ladder (view + diff), and the
// market updates absorbed per second while a frame is drawn every refresh period.
#include <atomic>
#include <chrono>
#include <thread>

#include <benchmark/benchmark.h>

#include "corvax/channel.hpp"
#include "grid.hpp"
#include "model.hpp"
#include "views.hpp"

namespace {

using namespace corvax;
using namespace corvax::tui;

// The watchlist size; quote_of's index and the producer's step % kSymbols both range over it.
constexpr int kSymbols = 20;

std::string symbol(int i) {
    return "SYM" + std::to_string(i);
}

// The mid moves in cent steps with step and wraps every 50 steps; e.g. i=3, step=52 gives mid
// 103.02, bid 103.01, ask 103.03. Volume grows by one per step, so each step changes every quote.
PriceQuote quote_of(int i, std::uint64_t step) {
    PriceQuote q;
    q.symbol = symbol(i);
    const double mid = 100.0 + i + static_cast<double>(step % 50) * 0.01;
    q.bid = mid - 0.01;
    q.ask = mid + 0.01;
    q.last = mid;
    q.volume = static_cast<std::int64_t>(1'000'000 + step);
    return q;
}

// Fills kMaxLevels levels per side, level l sitting (l+1) cents from a mid that cycles every 20
// steps. Size is 100 + (7*step + 13*l) % 900, so always within 100..999; e.g. step 1, level 2
// gives 133, split 66 and 67 between two bid venues.
event::MarketDepth book_of(const std::string& name, std::uint64_t step) {
    event::MarketDepth d{name, {}, {}};
    const double mid = 100.0 + static_cast<double>(step % 20) * 0.01;
    for (int l = 0; l < static_cast<int>(kMaxLevels); ++l) {
        const std::int64_t size =
            static_cast<std::int64_t>(100 + (step * 7 + static_cast<std::uint64_t>(l) * 13) % 900);
        d.bids.push_back(
            DepthLevel{mid - 0.01 * (l + 1), size, {{"NSDQ", size / 2}, {"ARCA", size - size / 2}}});
        d.asks.push_back(DepthLevel{mid + 0.01 * (l + 1), size, {{"EDGX", size}}});
    }
    return d;
}

struct Screen {
    MarketModel model;
    UiState ui;
};

// Seeds ten positions and ten working orders, then applies a quote for every watchlist symbol, a
// full book for SYM0 and kMaxPrints prints, so every panel has content to draw.
Screen busy_screen() {
    Screen s;
    AppState state;
    Account account;
    account.id = "ACC1";
    account.paper_money = true;
    state.current_account = account;
    for (int i = 0; i < 10; ++i) {
        Position p;
        p.uid = "p" + std::to_string(i);
        p.symbol = symbol(i);
        p.quantity = 100.0 * (i + 1);
        p.cost_basis = 100.0 + i;
        state.positions.push_back(p);
        Order o;
        o.order_id = std::to_string(9000 + i);
        o.instrument = symbol(i);
        o.side = "BUY";
        o.type = "LIMIT";
        o.quantity = 10;
        o.limit_price = 99.0 + i;
        o.status = "WORKING";
        state.orders.push_back(o);
    }
    s.model.seed(std::move(state), 0);
    for (int i = 0; i < kSymbols; ++i) {
        s.ui.watchlist.push_back(symbol(i));
        s.model.apply(event::PriceUpdate{quote_of(i, 0)}, 0);
    }
    s.model.apply(book_of(symbol(0), 0), 0);
    for (int i = 0; i < static_cast<int>(kMaxPrints); ++i)
        s.model.apply(event::TimeAndSale{symbol(0), "NSDQ", i * 1000, 100.0 + i % 7 * 0.01, 100}, 0);
    // Shown so the book draws the per-venue splits book_of builds.
    s.ui.show_exchanges = true;
    s.ui.link = Link::Connected;
    s.ui.broker = "dxtrade";
    return s;
}

// One frame after a burst of changes: every quote, the whole book and one print change.
void BM_Frame80x50(benchmark::State& state) {
    Screen s = busy_screen();
    Grid shown(80, 50);
    Grid next(80, 50);
    std::uint64_t step = 0;
    std::size_t cells = 0;
    for (auto _ : state) {
        // Paused while the model takes the changes, so the measured time covers only render and
        // diff.
        state.PauseTiming();
        ++step;
        for (int i = 0; i < kSymbols; ++i) s.model.apply(event::PriceUpdate{quote_of(i, step)}, 0);
        s.model.apply(book_of(symbol(0), step), 0);
        s.model.apply(event::TimeAndSale{symbol(0), "ARCA", static_cast<std::int64_t>(step), 100.5, 10}, 0);
        state.ResumeTiming();
        // render fills `next`, diff compares it with the grid last shown, and the swap makes this
        // frame the shown one for the next iteration.
        render(next, ViewInput{s.model, s.ui, 1'000});
        const auto changes = diff(shown, next);
        for (const Change& c : changes) cells += c.cells.size();
        std::swap(shown, next);
        benchmark::DoNotOptimize(changes.data());
    }
    // Total changed cells over all iterations divided by the iteration count: the average per
    // frame.
    state.counters["changed_cells_per_frame"] =
        benchmark::Counter(static_cast<double>(cells) / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_Frame80x50)->Unit(benchmark::kMicrosecond);

// A producer thread sends quotes, book changes and prints as fast as it can; the UI loop
// folds what is queued and draws a frame every 100 ms (the default refresh_ms), as
// run_terminal does. Reports the updates folded per second.
void BM_AbsorbWhileDrawing(benchmark::State& state) {
    constexpr auto kRefresh = std::chrono::milliseconds(100);
    for (auto _ : state) {
        Screen s = busy_screen();
        // A fresh screen and channel per iteration, so no queued events carry over between runs.
        auto [tx, rx] = make_channel<BrokerEvent>();
        std::atomic<bool> stop{false};
        std::atomic<std::uint64_t> taken{0};
        // The producer keeps at most 100 000 events queued: the channel is unbounded.
        std::thread producer([tx = std::move(tx), &stop, &taken]() mutable {
            std::uint64_t step = 0;
            while (!stop.load(std::memory_order_relaxed)) {
                // step counts events sent and taken counts events folded by the UI loop; more than
                // 100 000 in flight makes the producer yield until the loop catches up.
                if (step - taken.load(std::memory_order_relaxed) > 100'000) {
                    std::this_thread::yield();
                    continue;
                }
                ++step;
                // Out of every 50 events: one book (step % 50 == 0), nine prints (the other
                // multiples of 5) and 40 quotes.
                if (step % 50 == 0)
                    tx.send(book_of(symbol(0), step));
                else if (step % 5 == 0)
                    tx.send(
                        event::TimeAndSale{symbol(0), "ARCA", static_cast<std::int64_t>(step), 100.5, 10});
                else
                    tx.send(event::PriceUpdate{quote_of(static_cast<int>(step % kSymbols), step)});
            }
        });
        Grid shown(80, 50);
        Grid next(80, 50);
        std::uint64_t folded = 0;
        std::uint64_t frames = 0;
        const auto start = std::chrono::steady_clock::now();
        auto next_frame = start;
        // One second of wall time per iteration, so the folded count is already a per-second
        // figure.
        while (std::chrono::steady_clock::now() - start < std::chrono::seconds(1)) {
            // At most 10 000 events per pass, so the frame deadline is checked again even while
            // the queue stays full.
            for (int n = 0; n < 10'000; ++n) {
                auto event = rx.try_recv();
                if (!event) break;
                s.model.apply(std::move(*event), 0);
                ++folded;
            }
            // Publishes the folded count to the producer's back-pressure check.
            taken.store(folded, std::memory_order_relaxed);
            if (std::chrono::steady_clock::now() >= next_frame) {
                render(next, ViewInput{s.model, s.ui, 1'000});
                benchmark::DoNotOptimize(diff(shown, next));
                std::swap(shown, next);
                ++frames;
                // The deadline advances by fixed periods from start, not from now: a late frame is
                // followed by immediate draws until the schedule catches up.
                next_frame += kRefresh;
            }
        }
        // The producer checks stop on each pass of its loop, so join returns once its current send
        // finishes.
        stop = true;
        producer.join();
        // Overwritten each iteration, so the reported counters are those of the last of the three
        // runs.
        state.counters["updates_per_s"] = static_cast<double>(folded);
        state.counters["frames"] = static_cast<double>(frames);
    }
}
// Three runs of about a second each, timed in real time since the work spans two threads.
BENCHMARK(BM_AbsorbWhileDrawing)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
