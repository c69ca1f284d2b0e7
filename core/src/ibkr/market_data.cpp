/*
 * Turns TWS market-data messages into broker events for the handle's open requests.
 * MarketSubscriptions maps each request id to its feed, symbol, running quote, depth book and note
 * flags. The handle adds and removes entries, while the market-data thread passes every message
 * through apply. apply updates the entry and returns the events to send, plus at most one request
 * to redo for delayed data. stream_market_data sends that request on the connection, moving the
 * entry to the new id, and forwards the events. Every public table method takes the table's mutex,
 * and on_error runs under apply's lock.
 */
#include "market_data.hpp"

#include <charconv>
#include <chrono>
#include <thread>

#include <fmt/format.h>

#include "corvax/debug.hpp"
#include "corvax/peer_text.hpp"
#include "tws/protocol.hpp"

namespace corvax::ibkr {

namespace {

/// The live tick type of a delayed one (66..76, 88, 90), or the type itself.
std::int32_t live_type(std::int32_t type, bool& delayed) {
    // Pairs of delayed type and live type: 66 gives 1, which apply_tick handles as the bid, and
    // sets delayed.
    static constexpr std::pair<std::int32_t, std::int32_t> kDelayed[] = {
        {66, 1}, {67, 2}, {68, 4}, {69, 0},  {70, 3},  {71, 5}, {72, 6},
        {73, 7}, {74, 8}, {75, 9}, {76, 14}, {88, 45}, {90, 49}};
    for (const auto& [from, to] : kDelayed) {
        if (type == from) {
            delayed = true;
            return to;
        }
    }
    return type;
}

std::optional<std::int64_t> whole_size(std::optional<double> size) {
    // The negated test also rejects NaN, and the upper bound keeps the cast inside int64; 1234.9
    // becomes 1234.
    if (!size || !(*size >= 0.0 && *size < 9.0e18)) return std::nullopt;
    return static_cast<std::int64_t>(*size);
}

std::string_view feed_word(Feed feed) {
    // Appended to the symbol in notes, giving "XYZ depth: ..." for depth and a plain "XYZ: ..."
    // for quotes.
    switch (feed) {
        case Feed::Quotes:
            return "";
        case Feed::Depth:
            return " depth";
        case Feed::Trades:
            return " trades";
    }
    return "";
}

/// What a market-data error code means for the symbol's line; empty for codes that
/// are not about market data.
std::string_view reason_of(std::int32_t code) {
    switch (code) {
        case 200:
            return "no such contract";
        case 354:
        case 10089:
        case 10168:
            return "no market data permission";
        case 10167:
            return "no live market data subscription, showing delayed data";
        case 10090:
            return "part of the market data is not subscribed";
        case 101:
        case 309:
        case 10190:
            return "too many market data requests";
        case 10092:
            return "depth is not available";
        case 10189:
            return "tick-by-tick data refused";
        case 10197:
            return "market data is in use by another session";
        default:
            return {};
    }
}

}  // namespace

// A size carried by the tick overwrites the stored size only when present. Types other than bid,
// ask, last and previous close, live or delayed, change nothing and return false, so no
// PriceUpdate is sent.
bool apply_tick(PriceQuote& quote, const tws::TickPrice& tick) {
    bool delayed = false;
    switch (live_type(tick.tick_type, delayed)) {
        case 1:
            quote.bid = tick.price;
            if (tick.size) quote.bid_size = tick.size;
            break;
        case 2:
            quote.ask = tick.price;
            if (tick.size) quote.ask_size = tick.size;
            break;
        case 4:
            quote.last = tick.price;
            if (tick.size) quote.last_size = tick.size;
            break;
        case 9:
            quote.prev_close = tick.price;
            break;
        default:
            return false;
    }
    if (delayed) quote.delayed = true;
    return true;
}

// Volume goes through whole_size, so a negative or non-finite volume clears the stored one.
bool apply_tick(PriceQuote& quote, const tws::TickSize& tick) {
    bool delayed = false;
    switch (live_type(tick.tick_type, delayed)) {
        case 0:
            quote.bid_size = tick.size;
            break;
        case 3:
            quote.ask_size = tick.size;
            break;
        case 5:
            quote.last_size = tick.size;
            break;
        case 8:
            quote.volume = whole_size(tick.size);
            break;
        default:
            return false;
    }
    if (delayed) quote.delayed = true;
    return true;
}

bool apply_tick(PriceQuote& quote, const tws::TickString& tick) {
    bool delayed = false;
    // Only type 45, or its delayed form 88, is read. The whole value must be a decimal number
    // within the bound, e.g. "60" gives a time of 60000 ms; anything else is ignored.
    if (live_type(tick.tick_type, delayed) != 45) return false;
    std::int64_t seconds = 0;
    const auto* end = tick.value.data() + tick.value.size();
    const auto [at, ec] = std::from_chars(tick.value.data(), end, seconds);
    if (ec != std::errc{} || at != end || seconds < 0 || seconds > 32'503'680'000) return false;
    quote.time = seconds * 1000;
    if (delayed) quote.delayed = true;
    return true;
}

// Linear scan; the first entry with this feed and symbol wins.
std::optional<std::int32_t> MarketSubscriptions::find(Feed feed, const std::string& symbol) const {
    std::lock_guard lock(mutex_);
    for (const auto& [id, sub] : by_id_) {
        if (sub.feed == feed && sub.symbol == symbol) return id;
    }
    return std::nullopt;
}

void MarketSubscriptions::add(std::int32_t req_id, Feed feed, std::string symbol) {
    std::lock_guard lock(mutex_);
    Subscription sub;
    sub.feed = feed;
    sub.quote.symbol = symbol;
    sub.symbol = std::move(symbol);
    // Reusing an id replaces its entry with a fresh, empty quote and book.
    by_id_.insert_or_assign(req_id, std::move(sub));
}

// Removes only the first match and returns its id for the cancel; returns empty when the symbol is
// not open on the feed.
std::optional<std::int32_t> MarketSubscriptions::remove(Feed feed, const std::string& symbol) {
    std::lock_guard lock(mutex_);
    for (auto it = by_id_.begin(); it != by_id_.end(); ++it) {
        if (it->second.feed == feed && it->second.symbol == symbol) {
            const std::int32_t id = it->first;
            by_id_.erase(it);
            return id;
        }
    }
    return std::nullopt;
}

void MarketSubscriptions::erase(std::int32_t req_id) {
    std::lock_guard lock(mutex_);
    by_id_.erase(req_id);
}

// Moving the node keeps the quote, book and flags. asked_delayed makes a second 354 end the
// request instead of asking again. An id no longer present is left alone.
void MarketSubscriptions::rekey_delayed(std::int32_t old_id, std::int32_t new_id) {
    std::lock_guard lock(mutex_);
    auto node = by_id_.extract(old_id);
    if (node.empty()) return;
    node.key() = new_id;
    node.mapped().asked_delayed = true;
    by_id_.insert(std::move(node));
}

std::vector<std::pair<std::int32_t, Feed>> MarketSubscriptions::take_all() {
    std::lock_guard lock(mutex_);
    std::vector<std::pair<std::int32_t, Feed>> out;
    out.reserve(by_id_.size());
    for (const auto& [id, sub] : by_id_) out.emplace_back(id, sub.feed);
    by_id_.clear();
    return out;
}

MarketStep MarketSubscriptions::on_error(const tws::ApiMessage& message) {
    MarketStep step;
    auto it = by_id_.find(message.id);
    // Errors for ids not in the table are ignored.
    if (it == by_id_.end()) return step;
    Subscription& sub = it->second;
    switch (message.code) {
        case 300:
        case 310:
        case 2152:
            return step;  // cancel of an ended request; depth venue list
        // 317 clears the book and sends an empty depth event, and the request stays open.
        case 317:
            sub.book.clear();
            step.events.emplace_back(event::MarketDepth{sub.symbol, {}, {}});
            return step;
        case 354:
            // No live subscription: ask once more for delayed data in its place.
            if (sub.feed == Feed::Quotes && !sub.asked_delayed) {
                step.fallback = MarketStep::Fallback{message.id, sub.symbol};
                return step;
            }
            // Depth and trades, or a quote already moved to delayed data, fall through and end the
            // request.
            break;
        case 10167:
        case 10090:
            // The request stays open; one line says what the symbol gets.
            sub.quote.delayed = sub.quote.delayed || message.code == 10167;
            // noted limits this to one line per request.
            if (!sub.noted) {
                sub.noted = true;
                step.events.emplace_back(event::MarketDataNote{
                    sub.symbol, fmt::format("{}{}: {} (TWS error {})", sub.symbol, feed_word(sub.feed),
                                            reason_of(message.code), message.code)});
            }
            return step;
        default:
            // Codes that is_notice_code reports are ignored, except 10089, which ends the request
            // like an error.
            if (tws::is_notice_code(message.code) && message.code != 354 && message.code != 10089)
                return step;
            break;
    }
    // Any other error for the request ends it, with one line for the symbol.
    const std::string_view reason = reason_of(message.code);
    // Known codes get their reason and number; others get the described message.
    step.events.emplace_back(event::MarketDataNote{
        sub.symbol,
        reason.empty()
            ? fmt::format("{}{}: {}", sub.symbol, feed_word(sub.feed), describe(message))
            : fmt::format("{}{}: {} (TWS error {})", sub.symbol, feed_word(sub.feed), reason, message.code)});
    // With the entry gone, later messages for the id are dropped.
    by_id_.erase(it);
    return step;
}

MarketStep MarketSubscriptions::apply(const tws::MarketMessage& message) {
    std::lock_guard lock(mutex_);
    if (const auto* error = std::get_if<tws::ApiMessage>(&message)) return on_error(*error);
    MarketStep step;
    std::visit(
        [&](const auto& m) {
            using T = std::decay_t<decltype(m)>;
            if constexpr (!std::is_same_v<T, tws::ApiMessage>) {
                auto it = by_id_.find(m.req_id);
                // Messages for ids not in the table are dropped.
                if (it == by_id_.end()) return;
                Subscription& sub = it->second;
                if constexpr (std::is_same_v<T, tws::TickPrice> || std::is_same_v<T, tws::TickSize> ||
                              std::is_same_v<T, tws::TickString>) {
                    if (sub.feed == Feed::Quotes && apply_tick(sub.quote, m))
                        step.events.emplace_back(event::PriceUpdate{sub.quote});
                } else if constexpr (std::is_same_v<T, tws::MarketDataType>) {
                    // Type 3 or 4 marks the quote delayed, and any other type clears the mark.
                    if (sub.feed == Feed::Quotes) sub.quote.delayed = m.type == 3 || m.type == 4;
                } else if constexpr (std::is_same_v<T, tws::DepthRow>) {
                    if (sub.feed != Feed::Depth) return;
                    // A row the book refuses sends nothing and is logged only with debug output
                    // on.
                    const BookFault fault = sub.book.apply(m.side, m.operation, m.position, m.price, m.size);
                    if (fault != BookFault::None) {
                        if (debug_enabled())
                            write_stderr(fmt::format("[ibkr] depth row for {} not applied: {}\n",
                                                     peer_text(sub.symbol), describe(fault)));
                        return;
                    }
                    // Each applied row sends the whole top kDepthRows of both sides.
                    step.events.emplace_back(event::MarketDepth{sub.symbol, sub.book.top_bids(kDepthRows),
                                                                sub.book.top_asks(kDepthRows)});
                } else if constexpr (std::is_same_v<T, tws::TickByTickTrade>) {
                    if (sub.feed != Feed::Trades) return;
                    // The print's time arrives in seconds and is sent in milliseconds.
                    step.events.emplace_back(event::TimeAndSale{.symbol = sub.symbol,
                                                                .exchange_code = m.exchange,
                                                                .time = m.time * 1000,
                                                                .price = m.price,
                                                                .size = m.size});
                }
            }
        },
        message);
    return step;
}

void stream_market_data(tws::MarketFeed feed, std::shared_ptr<MarketSubscriptions> subscriptions,
                        std::weak_ptr<tws::Connection> connection, ShutdownFlag shutdown,
                        Sender<BrokerEvent> events) {
    bool delayed_type_sent = false;
    while (!shutdown->load(std::memory_order_relaxed)) {
        // The 200 ms wait bounds how long a set stop flag goes unnoticed; a timeout just loops,
        // and a closed feed ends the thread.
        auto message = feed.next_for(std::chrono::milliseconds(200));
        if (!message) {
            if (message.error() == RecvError::Closed) break;
            continue;
        }
        MarketStep step = subscriptions->apply(*message);
        if (step.fallback) {
            auto client = connection.lock();
            // A connection already dropped ends the thread.
            if (!client) break;
            const std::int32_t new_id = client->new_request_id();
            // Rekeyed before sending, so the answer to the new id finds its entry.
            subscriptions->rekey_delayed(step.fallback->old_id, new_id);
            Result<void> sent;
            // The delayed market-data type is asked for once per thread. If that fails, the data
            // request is skipped and the type is asked for again at the next fallback; once it has
            // been sent, the default success value lets the data request go.
            if (!delayed_type_sent) {
                sent = client->request_market_data_type(3);
                delayed_type_sent = bool(sent);
            }
            if (sent) sent = client->request_market_data(new_id, tws::stock_contract(step.fallback->symbol));
            // On failure the entry under the new id is removed, and the symbol gets a note
            // instead.
            if (!sent) {
                subscriptions->erase(new_id);
                step.events.emplace_back(event::MarketDataNote{
                    step.fallback->symbol, fmt::format("{}: asking for delayed data failed: {}",
                                                       step.fallback->symbol, sent.error().text())});
            }
        }
        for (BrokerEvent& e : step.events) {
            // A closed channel ends the thread at once, without the exit line.
            if (!events.send(std::move(e))) return;
        }
    }
    write_stderr("[ibkr] market data thread exited\n");
}

}  // namespace corvax::ibkr
