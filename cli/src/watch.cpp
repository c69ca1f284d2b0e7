// `watch`: one line per market-data update until a signal, a count, a time limit or the
// end of the stream.
//
// Keeping up: each round takes every queued event at once. A small round is printed event
// by event; a large one (the output fell behind the stream) is coalesced: per symbol only
// the latest quote and the latest book are printed, while every trade is kept, in order.
// Trades waiting to be printed are capped; past the cap the oldest are dropped, counted,
// and reported on standard error, never silently.
#include <algorithm>
#include <deque>
#include <map>
#include <ostream>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "commands.hpp"
#include "corvax/peer_text.hpp"
#include "event_wait.hpp"
#include "market_lines.hpp"
#include "stop_signal.hpp"
#include "text.hpp"

namespace corvax::cli {

namespace {

/// A round this small is printed event by event, without coalescing.
constexpr std::size_t kSmallRound = 64;
/// Most trades waiting to be printed.
constexpr std::size_t kMaxPendingTrades = 100'000;
/// How often a wait looks at the stop signals.
constexpr auto kPoll = std::chrono::milliseconds(100);

/// A quote or book line waiting to be printed, with the values it will show.
struct Line {
    std::uint64_t seq = 0;
    std::variant<PriceQuote, event::MarketDepth> values;
};

class Watcher {
  public:
    Watcher(const cmd::Watch& command, Io io) : command_(command), io_(io) {}

    /// Takes one round of events into the waiting lines.
    void take(std::vector<BrokerEvent>& round) {
        const bool coalesce = round.size() > kSmallRound;
        for (BrokerEvent& e : round) {
            if (auto* update = std::get_if<event::PriceUpdate>(&e)) {
                const PriceQuote& merged = board_.merge(update->quote);
                queue(waiting_quotes_, merged.symbol, merged, coalesce);
            } else if (auto* depth = std::get_if<event::MarketDepth>(&e)) {
                if (!command_.depth) continue;
                std::string symbol = depth->symbol;
                queue(waiting_books_, symbol, std::move(*depth), coalesce);
            } else if (auto* trade = std::get_if<event::TimeAndSale>(&e)) {
                if (!command_.trades) continue;
                if (trades_.size() >= kMaxPendingTrades) {
                    ++dropped_[trades_.front().second.symbol];
                    trades_.pop_front();
                }
                trades_.emplace_back(next_seq_++, std::move(*trade));
            } else if (auto* note = std::get_if<event::MarketDataNote>(&e)) {
                io_.err << peer_text(note->text) << '\n';
                io_.err.flush();
            }
        }
    }

    /// Prints the waiting lines in arrival order; false when the count is reached or output failed.
    bool print() {
        report_drops();
        while (!lines_.empty() || !trades_.empty()) {
            std::string text;
            if (trades_.empty() || (!lines_.empty() && lines_.front().seq < trades_.front().first)) {
                text = render(lines_.front());
                forget(lines_.front());
                lines_.pop_front();
            } else {
                const event::TimeAndSale& t = trades_.front().second;
                text = io_.json ? json_line(trade_event_json(t)) : trade_line(t) + "\n";
                trades_.pop_front();
            }
            io_.out << text;
            io_.out.flush();
            if (!io_.out.good()) return false;
            ++printed_;
            if (command_.count && printed_ >= *command_.count) return false;
        }
        return true;
    }

    bool output_failed() const { return !io_.out.good(); }

  private:
    template <class Values>
    void queue(std::map<std::string, Line*>& waiting, const std::string& symbol, Values values,
               bool coalesce) {
        if (coalesce) {
            if (auto it = waiting.find(symbol); it != waiting.end()) {
                it->second->values = std::move(values);  // one line, showing the latest values
                return;
            }
        }
        lines_.push_back(Line{next_seq_++, std::move(values)});
        waiting.insert_or_assign(symbol, &lines_.back());
    }

    void forget(const Line& line) {
        auto drop = [&](std::map<std::string, Line*>& waiting, const std::string& symbol) {
            if (auto it = waiting.find(symbol); it != waiting.end() && it->second == &line) waiting.erase(it);
        };
        if (const auto* q = std::get_if<PriceQuote>(&line.values))
            drop(waiting_quotes_, q->symbol);
        else
            drop(waiting_books_, std::get<event::MarketDepth>(line.values).symbol);
    }

    std::string render(const Line& line) const {
        if (const auto* q = std::get_if<PriceQuote>(&line.values))
            return io_.json ? json_line(quote_event_json(*q)) : quote_line(*q) + "\n";
        const auto& book = std::get<event::MarketDepth>(line.values);
        return io_.json ? json_line(depth_event_json(book, now_ms())) : depth_line(book) + "\n";
    }

    void report_drops() {
        for (const auto& [symbol, n] : dropped_)
            io_.err << fmt::format("Dropped {} trades of {}: output too slow\n", n, peer_text(symbol));
        if (!dropped_.empty()) io_.err.flush();
        dropped_.clear();
    }

    const cmd::Watch& command_;
    Io io_;
    QuoteBoard board_;
    // Element references of a deque stay valid when elements are added at the back or
    // removed at the front, which is all these two see.
    std::deque<Line> lines_;
    std::deque<std::pair<std::uint64_t, event::TimeAndSale>> trades_;
    std::map<std::string, Line*> waiting_quotes_;
    std::map<std::string, Line*> waiting_books_;
    std::map<std::string, std::size_t> dropped_;
    std::uint64_t next_seq_ = 0;
    std::int64_t printed_ = 0;
};

/// Removes what can be removed (depth and prints; quotes have no removal on every broker,
/// and the handle's disconnect cancels the rest).
void unsubscribe(const cmd::Watch& command, BrokerSession& session, const std::vector<std::string>& symbols) {
    if (command.depth) static_cast<void>(session.handle->subscribe_depth({}, symbols));
    if (command.trades) static_cast<void>(session.handle->subscribe_timeandsale({}, symbols));
    session.handle->disconnect();
}

}  // namespace

int run_watch(const cmd::Watch& command, BrokerSession& session, Io io, const Waits&) {
    std::vector<std::string> symbols;
    for (const auto& s : command.symbols) {
        std::string upper = to_upper(s);
        if (std::find(symbols.begin(), symbols.end(), upper) == symbols.end())
            symbols.push_back(std::move(upper));
    }
    StopSignals signals;
    auto stream = start_stream(session, io);
    if (!stream) return 1;
    drain(stream->events);

    auto subscribed = session.handle->subscribe_quotes(symbols);
    if (subscribed && command.depth) subscribed = session.handle->subscribe_depth(symbols, {});
    if (subscribed && command.trades) subscribed = session.handle->subscribe_timeandsale(symbols, {});
    if (!subscribed) {
        io.err << fmt::format("Subscription failed: {}\n", subscribed.error().display());
        unsubscribe(command, session, symbols);
        return 1;
    }

    const auto start = std::chrono::steady_clock::now();
    std::optional<std::chrono::steady_clock::time_point> deadline;
    if (command.seconds)
        deadline = start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                               std::chrono::duration<double>(*command.seconds));
    Watcher watcher(command, io);
    std::vector<BrokerEvent> round;
    bool ended = false;
    for (;;) {
        if (signals.requested()) break;
        const auto now = std::chrono::steady_clock::now();
        if (deadline && now >= *deadline) break;
        auto wait = std::chrono::steady_clock::duration(kPoll);
        if (deadline) wait = std::min(wait, *deadline - now);
        auto first = stream->events.recv_timeout(wait);
        if (!first) {
            if (first.error() == RecvError::Closed) {
                ended = true;
                break;
            }
            continue;
        }
        round.clear();
        round.push_back(std::move(*first));
        drain(stream->events, [&](BrokerEvent& e) { round.push_back(std::move(e)); });
        watcher.take(round);
        if (!watcher.print()) break;
    }
    unsubscribe(command, session, symbols);
    if (watcher.output_failed()) return 1;  // main reports the write error
    if (ended) {
        io.err << "Market data stream ended.\n";
        return 1;
    }
    return 0;
}

}  // namespace corvax::cli
