/*
 * Keeps the front end's view of the market and account. MarketModel folds broker events into
 * per-symbol quote rows, depth books and print lists, each capped at kMaxSymbols symbols, and
 * passes every other event to the core's account state. It also records the order in which
 * position and order keys first appear, so views list them in that order even when the broker
 * sends them in another. seed loads a snapshot; apply then takes each event with its time in
 * milliseconds. Free functions derive keys, working status, mark prices, average cost and open
 * P&L.
 */
#include "model.hpp"

#include <algorithm>
#include <array>
#include <string_view>
#include <utility>

namespace corvax::tui {

namespace {

template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};

// With no earlier price, or an unchanged one, the previous tick carries over. Example: 10.0 then
// 10.5 gives Up.
Tick direction(std::optional<double> before, double now, Tick previous) {
    if (!before || *before == now) return previous;
    return now > *before ? Tick::Up : Tick::Down;
}

// Sizes, the previous close and the delayed flag come with quotes from brokers that send
// them; quote records without those fields leave them absent.
template <class Quote>
void take_extras(Quote& q, QuoteRow& row) {
    // Decided at compile time: only quote types that have prev_close get the extras. Sizes and the
    // previous close overwrite only when present; delayed is always copied.
    if constexpr (requires { q.prev_close; }) {
        if (q.bid_size) row.bid_size = q.bid_size;
        if (q.ask_size) row.ask_size = q.ask_size;
        if (q.last_size) row.last_size = q.last_size;
        if (q.prev_close) row.prev_close = q.prev_close;
        row.delayed = q.delayed;
    }
}

// Keys are appended once and never removed, so the list keeps the order of first appearance, an
// empty key included.
void remember(std::vector<std::string>& order, const std::string& key) {
    if (std::find(order.begin(), order.end(), key) == order.end()) order.push_back(key);
}

}  // namespace

// Falls back from uid to the position code to the symbol; positions with none of these all share
// the empty key.
std::string position_key(const Position& p) {
    if (p.uid) return *p.uid;
    if (p.position_key && p.position_key->position_code) return *p.position_key->position_code;
    return p.symbol.value_or("");
}

std::string order_key(const Order& o) {
    if (o.order_id) return *o.order_id;
    if (o.order_chain_id) return *o.order_chain_id;
    return o.client_order_id.value_or("");
}

// A true final_status ends the order. Otherwise the status is matched against the final words in
// both spellings listed, and a missing status counts as working.
bool is_working(const Order& o) {
    if (o.final_status.value_or(false)) return false;
    static constexpr std::array<std::string_view, 8> kFinal = {
        "FILLED", "CANCELED", "CANCELLED", "REJECTED", "EXPIRED", "Filled", "Cancelled", "Inactive"};
    return !o.status || std::find(kFinal.begin(), kFinal.end(), *o.status) == kFinal.end();
}

// The last trade wins; otherwise the midpoint, e.g. bid 99 and ask 101 give 100.
std::optional<double> mark_price(const PriceQuote& q) {
    if (q.last) return q.last;
    if (q.bid && q.ask) return (*q.bid + *q.ask) / 2.0;
    return std::nullopt;
}

std::optional<double> average_cost(const Position& p) {
    if (p.cost_basis) return p.cost_basis;
    // Example: cost 1000 on 10 gives 100. A zero quantity gives no value rather than dividing by
    // zero.
    if (p.cost && p.quantity && *p.quantity != 0.0) return *p.cost / *p.quantity;
    return std::nullopt;
}

std::optional<double> open_pnl(const Position& p, std::optional<double> mark, double multiplier) {
    const auto avg = average_cost(p);
    if (!mark || !avg || !p.quantity) return std::nullopt;
    // Example: mark 105, average 100, quantity -10, multiplier 1 gives -50, a loss on the short.
    return (*mark - *avg) * *p.quantity * multiplier;
}

// The snapshot's quotes are taken out and folded one by one, so they pass the symbol cap and tick
// logic; the account keeps everything else with an empty quote map.
void MarketModel::seed(AppState state, std::int64_t now_ms) {
    auto seeded = std::move(state.quotes);
    account = std::move(state);
    account.quotes.clear();
    for (auto& [symbol, quote] : seeded) fold_quote(std::move(quote));
    note_keys();
    last_update_ms = now_ms;
}

void MarketModel::apply(BrokerEvent event, std::int64_t now_ms) {
    // Every event is counted, but an idle one does not move last_update_ms, so the time since the
    // last update keeps growing.
    ++events;
    if (std::holds_alternative<event::StreamIdle>(event)) return;
    last_update_ms = now_ms;
    std::visit(Overloaded{
                   [&](event::PriceUpdate& e) { fold_quote(std::move(e.quote)); },
                   [&](event::MarketDepth& e) { fold_depth(std::move(e)); },
                   [&](event::TimeAndSale& e) { fold_print(std::move(e)); },
                   [&](event::Orders& e) { fold_orders(std::move(e)); },
                   [&](auto& other) {
                       // All other alternatives go to the account state; the keys are then noted
                       // in case positions or orders changed.
                       account.apply(BrokerEvent(std::move(other)));
                       note_keys();
                   },
               },
               event);
}

void MarketModel::fold_quote(PriceQuote&& q) {
    auto it = quotes.find(q.symbol);
    if (it == quotes.end()) {
        // A new symbol beyond kMaxSymbols is dropped, while existing rows keep updating.
        if (quotes.size() >= kMaxSymbols) return;
        it = quotes.emplace(q.symbol, QuoteRow{}).first;
        it->second.quote.symbol = q.symbol;
    }
    QuoteRow& row = it->second;
    PriceQuote& s = row.quote;
    // The tick compares the new last price with the stored one before the merge overwrites it.
    if (q.last) row.tick = direction(s.last, *q.last, row.tick);
    auto merge = [](auto& stored, auto& update) {
        // Only fields the update carries are replaced, so an update with only a bid keeps the
        // stored ask and last.
        if (update) stored = std::move(update);
    };
    merge(s.bid, q.bid);
    merge(s.ask, q.ask);
    merge(s.last, q.last);
    merge(s.time, q.time);
    merge(s.volume, q.volume);
    take_extras(q, row);
}

void MarketModel::fold_orders(event::Orders&& e) {
    // On a live stream an orders event carries the orders that changed (one, for IBKR), so
    // each replaces the order with its key and the others stay; before the current account
    // is known the core's own rule (keep them for later) applies.
    if (!account.current_account || !account.is_current_account(e.account_id)) {
        account.apply(BrokerEvent(std::move(e)));
    } else {
        for (Order& order : e.orders) {
            const std::string key = order_key(order);
            auto it = std::find_if(account.orders.begin(), account.orders.end(),
                                   [&](const Order& o) { return order_key(o) == key; });
            if (it != account.orders.end())
                *it = std::move(order);
            else
                account.orders.push_back(std::move(order));
        }
        // Trimming runs only on this live path, after the merge.
        drop_old_final_orders();
    }
    note_keys();
}

// Erases final orders from the front of the list, oldest first, until at most kMaxFinalOrders
// remain; working orders are never erased. Example: a limit of 2 with 4 final orders erases the
// first two.
void MarketModel::drop_old_final_orders() {
    std::size_t finals = 0;
    for (const Order& o : account.orders) finals += is_working(o) ? 0 : 1;
    for (auto it = account.orders.begin(); finals > kMaxFinalOrders && it != account.orders.end();) {
        if (is_working(*it)) {
            ++it;
        } else {
            it = account.orders.erase(it);
            --finals;
        }
    }
}

void MarketModel::fold_depth(event::MarketDepth&& d) {
    // Each depth event replaces the whole book; a new symbol beyond the cap is dropped.
    if (!books.contains(d.symbol) && books.size() >= kMaxSymbols) return;
    Book& book = books[d.symbol];
    book.bids = std::move(d.bids);
    book.asks = std::move(d.asks);
    // Best first whatever order the broker sent; a stable sort keeps equal prices as sent.
    std::stable_sort(book.bids.begin(), book.bids.end(),
                     [](const DepthLevel& a, const DepthLevel& b) { return a.price > b.price; });
    std::stable_sort(book.asks.begin(), book.asks.end(),
                     [](const DepthLevel& a, const DepthLevel& b) { return a.price < b.price; });
    // Truncating after the sort keeps the best kMaxLevels levels on each side.
    if (book.bids.size() > kMaxLevels) book.bids.resize(kMaxLevels);
    if (book.asks.size() > kMaxLevels) book.asks.resize(kMaxLevels);
}

void MarketModel::fold_print(event::TimeAndSale&& t) {
    if (!prints.contains(t.symbol) && prints.size() >= kMaxSymbols) return;
    auto& list = prints[t.symbol];
    // The tick compares with the newest print at the front; the first print of a symbol gets None.
    const Tick tick = direction(list.empty() ? std::nullopt : std::optional<double>(list.front().price),
                                t.price, list.empty() ? Tick::None : list.front().tick);
    // Newest first; past kMaxPrints the oldest print at the back is dropped.
    list.push_front(Print{t.time, t.price, t.size, std::move(t.exchange_code), tick});
    if (list.size() > kMaxPrints) list.pop_back();
}

void MarketModel::note_keys() {
    for (const Position& p : account.positions) remember(position_order, position_key(p));
    for (const Order& o : account.orders) remember(order_order, order_key(o));
}

namespace {
// Each item is ranked by the index of its key in order, and a key not found ranks at order.size(),
// after all known keys. The stable sort keeps the vector's order among equal ranks. The pointers
// are valid only while items is unchanged.
template <class T, class KeyOf>
std::vector<const T*> in_order(const std::vector<T>& items, const std::vector<std::string>& order,
                               KeyOf key_of) {
    std::vector<std::pair<std::size_t, const T*>> ranked;
    ranked.reserve(items.size());
    for (const T& item : items) {
        const auto it = std::find(order.begin(), order.end(), key_of(item));
        ranked.emplace_back(static_cast<std::size_t>(it - order.begin()), &item);
    }
    std::stable_sort(ranked.begin(), ranked.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<const T*> out;
    out.reserve(ranked.size());
    for (const auto& [rank, item] : ranked) out.push_back(item);
    return out;
}
}  // namespace

std::vector<const Position*> MarketModel::positions_in_order() const {
    return in_order(account.positions, position_order, position_key);
}

std::vector<const Order*> MarketModel::working_orders() const {
    auto all = in_order(account.orders, order_order, order_key);
    // Filtered after ordering, so working orders keep their first-seen order.
    std::erase_if(all, [](const Order* o) { return !is_working(*o); });
    return all;
}

// A non-empty symbol wins; otherwise the instrument with the position's instrument id supplies it.
std::optional<std::string> MarketModel::traded_symbol(const Position& p) const {
    if (p.symbol && !p.symbol->empty()) return *p.symbol;
    if (p.position_key && p.position_key->instrument_id) {
        for (const Instrument& i : account.instruments)
            if (i.id == p.position_key->instrument_id && i.symbol) return *i.symbol;
    }
    return std::nullopt;
}

// Falls back to the position code, then "?", so a view always has some text.
std::string MarketModel::position_symbol(const Position& p) const {
    if (auto symbol = traded_symbol(p)) return *symbol;
    if (p.position_key && p.position_key->position_code) return *p.position_key->position_code;
    return "?";
}

// A linear scan that returns the first instrument with that symbol, or nullptr when none matches.
const Instrument* MarketModel::instrument(const std::string& symbol) const {
    for (const Instrument& i : account.instruments)
        if (i.symbol == symbol) return &i;
    return nullptr;
}

}  // namespace corvax::tui
