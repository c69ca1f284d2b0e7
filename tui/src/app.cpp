/*
 * Keeps the terminal UI's state and turns key presses and broker events into changes of it. The
 * constructor builds the hotkey help lines and a watchlist without duplicates, capped at
 * kMaxWatchlist. attach seeds the model, starts the event stream and launches a detached worker
 * that carries out quote and depth subscriptions sent through a channel. on_key passes a key to
 * the first layer that claims it: confirmation, ticket, input line, help, trading keys, then
 * navigation. absorb, called repeatedly, drains notes from the worker and broker events into the
 * model. quoted_ holds the symbols already asked for, and depth_symbol_ the one symbol whose depth
 * is followed.
 */
#include "app.hpp"

#include <algorithm>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "corvax/peer_text.hpp"

namespace corvax::tui {

namespace {

// The subscription worker: owns its receiver, shares the handle (whose operations may be
// called from any thread) and a note sender; ends when the App drops the last sender.
void run_subscriptions(Receiver<SubscriptionRequest>& requests, std::shared_ptr<BrokerHandle> handle,
                       Sender<Note> notes) {
    // recv returns empty once every sender is gone, which ends the loop and the detached thread.
    while (auto r = requests.recv()) {
        Result<void> done{};
        // A quotes request uses only add. For depth, time and sales is subscribed only after depth
        // succeeds, so the note reports the first failure.
        if (r->kind == SubscriptionRequest::Kind::Quotes) {
            done = handle->subscribe_quotes(r->add);
        } else {
            done = handle->subscribe_depth(r->add, r->remove);
            if (done) done = handle->subscribe_timeandsale(r->add, r->remove);
        }
        // Failures come back to the App as problem notes, and absorb shows them.
        if (!done)
            notes.send(
                Note{fmt::format("Subscription failed: {}", peer_text(done.error().display(), 200)), true});
    }
}

}  // namespace

// Accepts 1 to 20 ASCII letters, digits and the characters . : / _ -. For example "BRK.B" passes,
// while "" and "A B" fail.
bool is_symbol_text(std::string_view text) {
    if (text.empty() || text.size() > 20) return false;
    return std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
               c == ':' || c == '/' || c == '_' || c == '-';
    });
}

// Builds a fresh note channel; the other constructor takes one supplied by the caller.
App::App(std::vector<std::string> watchlist, std::string broker, TradingSetup trading)
    : App(std::move(watchlist), std::move(broker), std::move(trading), make_channel<Note>()) {}

App::App(std::vector<std::string> watchlist, std::string broker, TradingSetup trading,
         std::pair<Sender<Note>, Receiver<Note>> notes)
    : notes_tx_(std::move(notes.first)),
      notes_(std::move(notes.second)),
      trading_(std::move(trading)),
      desk_(trading_.desk) {
    for (const Hotkey& h : trading_.hotkeys) {
        // The name is left-aligned in 16 columns so the actions line up.
        std::string line = fmt::format("{:<16}{}", h.name, to_string(h.action));
        if (h.quantity) line += fmt::format(" {}", plain_number(*h.quantity));
        // An offset appears in the help line only when it is nonzero.
        if (h.price_offset != 0.0) line += fmt::format(" (offset {})", plain_number(h.price_offset));
        ui_.hotkey_help.push_back(std::move(line));
    }
    for (auto& symbol : watchlist) {
        // Symbols past kMaxWatchlist are dropped, and a duplicate keeps only its first occurrence.
        // Invalid text is not filtered here; follow_quotes skips it later.
        if (ui_.watchlist.size() >= kMaxWatchlist) break;
        if (std::find(ui_.watchlist.begin(), ui_.watchlist.end(), symbol) == ui_.watchlist.end())
            ui_.watchlist.push_back(std::move(symbol));
    }
    ui_.broker = std::move(broker);
}

App::~App() = default;

void App::attach(BrokerSession session, std::int64_t now_ms) {
    // The model is seeded first so that events taken later by absorb apply on top of the session
    // state.
    model_.seed(std::move(session.state), now_ms);
    handle_ = std::move(session.handle);
    auto streamer = std::move(session.streamer);
    // A missing streamer is treated like a stream that was already started, so both cases take the
    // failure path below.
    auto stream = streamer ? streamer->start()
                           : Result<EventStream>(fail(Error::websocket("the stream was already started")));
    // On failure no subscription channel is made, so request, follow_quotes and select stay
    // no-ops.
    if (!stream) {
        ui_.link = Link::StreamEnded;
        show(fmt::format("Failed to start the stream: {}", peer_text(stream.error().display(), 200)), true);
        return;
    }
    events_.emplace(std::move(stream->events));
    stream_thread_ = std::move(stream->thread);
    ui_.link = Link::Connected;
    desk_.attach(handle_);
    // The App keeps the only sender in subscriptions_ and the worker owns the receiver, so the
    // worker ends when subscriptions_ is destroyed.
    auto [tx, rx] = make_channel<SubscriptionRequest>();
    subscriptions_.emplace(std::move(tx));
    // The worker holds its own copy of the shared handle and of the note sender, so both stay
    // valid however long the detached thread runs.
    std::thread([requests = std::move(rx), handle = handle_, notes = notes_tx_]() mutable {
        run_subscriptions(requests, std::move(handle), std::move(notes));
    }).detach();
    // depth_symbol_ is still empty here, so select sends a depth request for the selected symbol.
    follow_quotes();
    select(ui_.selected);
}

void App::connect_failed(const Error& error) {
    ui_.link = Link::Failed;
    show(fmt::format("Connection failed: {}", peer_text(error.display(), 300)), true);
}

void App::show(std::string text, bool problem) {
    ui_.message = std::move(text);
    ui_.message_is_problem = problem;
}

void App::request(SubscriptionRequest r) {
    // Before a successful attach requests are dropped silently.
    if (subscriptions_) subscriptions_->send(std::move(r));
}

// Asks for the quotes of every watched symbol and every position's symbol not yet asked for.
void App::follow_quotes() {
    if (!subscriptions_) return;
    // The watchlist comes first, then each position's traded symbol.
    std::vector<std::string> wanted = ui_.watchlist;
    for (const Position* p : model_.positions_in_order())
        if (auto symbol = model_.traded_symbol(*p)) wanted.push_back(std::move(*symbol));
    std::vector<std::string> add;
    for (auto& symbol : wanted) {
        // Invalid symbols are skipped without being remembered. This file never removes entries
        // from quoted_, so a symbol removed and added again is not asked for twice.
        if (!is_symbol_text(symbol) || quoted_.contains(symbol)) continue;
        quoted_.insert(symbol);
        add.push_back(std::move(symbol));
    }
    if (!add.empty()) request(SubscriptionRequest{SubscriptionRequest::Kind::Quotes, std::move(add), {}});
}

void App::select(std::size_t index) {
    // Clamps to the last row; an empty watchlist selects 0.
    ui_.selected = ui_.watchlist.empty() ? 0 : std::min(index, ui_.watchlist.size() - 1);
    const std::string symbol = ui_.selected_symbol();
    // The ladder cursor is cleared whenever the symbol changes, even before attach.
    if (symbol != depth_symbol_) ui_.ladder_price.reset();
    if (!subscriptions_ || symbol == depth_symbol_) return;
    // One request both adds the new symbol and removes the old: going from AAPL to MSFT sends add
    // {MSFT} and remove {AAPL}, and an empty selection only removes.
    SubscriptionRequest r{SubscriptionRequest::Kind::Depth, {}, {}};
    if (!symbol.empty()) r.add.push_back(symbol);
    if (!depth_symbol_.empty()) r.remove.push_back(depth_symbol_);
    depth_symbol_ = symbol;
    request(std::move(r));
}

void App::add_symbol(const std::string& typed) {
    std::string symbol = typed;
    // Only ASCII lowercase is raised, so "aapl" becomes "AAPL" before it is checked and compared
    // with the watchlist.
    for (char& c : symbol)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (!is_symbol_text(symbol)) return show(fmt::format("Not a symbol: '{}'", symbol), true);
    const auto found = std::find(ui_.watchlist.begin(), ui_.watchlist.end(), symbol);
    // An existing symbol is selected rather than added twice.
    if (found != ui_.watchlist.end()) {
        ui_.focus = Pane::Watchlist;
        select(static_cast<std::size_t>(found - ui_.watchlist.begin()));
        return show(fmt::format("{} is already on the watchlist", symbol), false);
    }
    if (ui_.watchlist.size() >= kMaxWatchlist)
        return show(fmt::format("The watchlist holds at most {} symbols", kMaxWatchlist), true);
    ui_.watchlist.push_back(symbol);
    ui_.focus = Pane::Watchlist;
    // follow_quotes runs before select, so the quotes request enters the channel ahead of the
    // depth request.
    follow_quotes();
    select(ui_.watchlist.size() - 1);
    show(fmt::format("Added {}", symbol), false);
}

void App::remove_selected() {
    if (ui_.watchlist.empty()) return;
    const std::string symbol = ui_.selected_symbol();
    // select with the same index clamps it, so removing the last row moves the cursor up, and it
    // switches the depth subscription to the symbol now under the cursor.
    ui_.watchlist.erase(ui_.watchlist.begin() + static_cast<std::ptrdiff_t>(ui_.selected));
    select(ui_.selected);
    show(fmt::format("Removed {}", symbol), false);
}

void App::move_cursor(int step) {
    // Moves one row and stops at the ends. With 5 rows, at 4 going down stays at min(5, 4) = 4,
    // and at 0 going up stays at 0.
    auto moved = [step](std::size_t at, std::size_t count) {
        if (count == 0) return std::size_t{0};
        if (step < 0) return at == 0 ? 0 : at - 1;
        return std::min(at + 1, count - 1);
    };
    switch (ui_.focus) {
        case Pane::Watchlist:
            select(moved(ui_.selected, ui_.watchlist.size()));
            break;
        case Pane::Positions: {
            const auto rows = model_.positions_in_order();
            // The cursor is stored as a key, not an index, so it stays on the same row when rows
            // reorder; if the key is gone, movement starts from row 0.
            std::size_t at = 0;
            for (std::size_t i = 0; i < rows.size(); ++i)
                if (position_key(*rows[i]) == ui_.position_cursor) at = i;
            if (!rows.empty()) ui_.position_cursor = position_key(*rows[moved(at, rows.size())]);
            break;
        }
        case Pane::Orders: {
            const auto rows = order_rows(model_, ui_);
            std::size_t at = 0;
            for (std::size_t i = 0; i < rows.size(); ++i)
                if (rows[i].key == ui_.order_cursor) at = i;
            if (!rows.empty()) ui_.order_cursor = rows[moved(at, rows.size())].key;
            break;
        }
        case Pane::Ladder: {
            const auto prices = ladder_prices();  // highest first
            if (prices.empty()) break;
            // value_or(-1.0) makes an unset cursor miss every price, so focus_ladder places it
            // instead of moving it.
            const auto at = std::find(prices.begin(), prices.end(), ui_.ladder_price.value_or(-1.0));
            if (at == prices.end()) {
                focus_ladder();
                break;
            }
            ui_.ladder_price = prices[moved(static_cast<std::size_t>(at - prices.begin()), prices.size())];
            break;
        }
    }
}

std::vector<double> App::ladder_prices() const {
    std::vector<double> prices;
    const auto found = model_.books.find(ui_.selected_symbol());
    if (found == model_.books.end()) return prices;
    // Asks are pushed in reverse stored order and then bids in stored order.
    for (auto it = found->second.asks.rbegin(); it != found->second.asks.rend(); ++it)
        prices.push_back(it->price);
    for (const DepthLevel& level : found->second.bids) prices.push_back(level.price);
    return prices;
}

// The ladder's cursor starts on the best bid (else the best ask) of the book on screen.
void App::focus_ladder() {
    const auto found = model_.books.find(ui_.selected_symbol());
    const auto prices = ladder_prices();
    // ladder_prices returns nothing when the book is missing, so found is valid below whenever
    // prices is not empty.
    if (prices.empty()) return;
    const auto at = std::find(prices.begin(), prices.end(), ui_.ladder_price.value_or(-1.0));
    if (at != prices.end()) return;
    // With no bids, prices.back() is the first ask in the book's stored order.
    ui_.ladder_price = !found->second.bids.empty() ? found->second.bids.front().price : prices.back();
}

void App::on_key(Key key) {
    using K = Key::Kind;
    // Ctrl-C is checked before every mode, so it always quits.
    if (key.kind == K::CtrlC) {
        quit_ = true;
        return;
    }
    // The order matters: a pending confirmation, then an open ticket, then the input line each
    // take all keys while active.
    if (pending_) return confirm(key);
    if (ui_.ticket) return on_ticket_key(key);
    if (ui_.input) {
        std::string& text = *ui_.input;
        if (key.kind == K::Enter) {
            // The text is moved out before input is reset, since text refers into it.
            const std::string typed = std::move(text);
            ui_.input.reset();
            if (!typed.empty()) add_symbol(typed);
        } else if (key.kind == K::Escape) {
            ui_.input.reset();
        } else if (key.kind == K::Backspace) {
            if (!text.empty()) text.pop_back();
        } else if (key.kind == K::Char && key.ch < 0x80 && text.size() < 20 &&
                   is_symbol_text(std::string(1, static_cast<char>(key.ch)))) {
            text += static_cast<char>(key.ch);
        }
        return;
    }
    // While help is shown, any key other than Escape or '?' falls through to the handling below.
    if (ui_.show_help && (key.kind == K::Escape || key == char_key(U'?'))) {
        ui_.show_help = false;
        return;
    }
    // Trading keys get the first chance at a key, before navigation and letters.
    if (on_trading_key(key)) return;
    switch (key.kind) {
        case K::Up:
            return move_cursor(-1);
        case K::Down:
            return move_cursor(1);
        case K::Tab:
            // Tab cycles Watchlist, Positions, Orders, Ladder and back to Watchlist, and BackTab
            // runs the same cycle in reverse; entering the ladder places its cursor.
            ui_.focus = ui_.focus == Pane::Watchlist   ? Pane::Positions
                        : ui_.focus == Pane::Positions ? Pane::Orders
                        : ui_.focus == Pane::Orders    ? Pane::Ladder
                                                       : Pane::Watchlist;
            if (ui_.focus == Pane::Ladder) focus_ladder();
            return;
        case K::BackTab:
            ui_.focus = ui_.focus == Pane::Watchlist ? Pane::Ladder
                        : ui_.focus == Pane::Ladder  ? Pane::Orders
                        : ui_.focus == Pane::Orders  ? Pane::Positions
                                                     : Pane::Watchlist;
            if (ui_.focus == Pane::Ladder) focus_ladder();
            return;
        case K::Delete:
            if (ui_.focus == Pane::Watchlist) remove_selected();
            return;
        case K::Char:
            break;
        default:
            return;
    }
    // Only Char keys get here, so ch is meaningful.
    switch (key.ch) {
        case U'q':
            quit_ = true;
            return;
        case U'k':
            return move_cursor(-1);
        case U'j':
            return move_cursor(1);
        case U'?':
            ui_.show_help = true;
            return;
        case U'a':
            ui_.input = std::string();
            return;
        case U'd':
            if (ui_.focus == Pane::Watchlist) remove_selected();
            return;
        case U'x':
            ui_.show_exchanges = !ui_.show_exchanges;
            return;
        default:
            return;
    }
}

// max_items caps notes and events together, and notes are taken first. The return value counts
// what was processed, and desk news is gathered both before and after the events.
std::size_t App::absorb(std::int64_t now_ms, std::size_t max_items) {
    std::size_t taken = 0;
    while (taken < max_items) {
        auto note = notes_.try_recv();
        if (!note) break;
        show(std::move(note->text), note->problem);
        ++taken;
    }
    take_desk_news();
    // Before attach, or after the stream has closed, only notes are processed.
    if (!events_) return taken;
    const std::size_t positions_before = model_.position_order.size();
    while (taken < max_items) {
        auto event = events_->try_recv();
        if (!event) {
            // An empty but open stream just ends this round. Closed clears events_, so later calls
            // skip the stream and the message is shown once.
            if (event.error() == RecvError::Closed) {
                events_.reset();
                ui_.link = Link::StreamEnded;
                show("The broker's stream ended", true);
            }
            break;
        }
        // The desk sees each event before the model takes ownership of it.
        desk_.see(*event);
        model_.apply(std::move(*event), now_ms);
        ++taken;
    }
    take_desk_news();
    // A change in the number of positions triggers follow_quotes, so the symbols of new positions
    // get quotes.
    if (model_.position_order.size() != positions_before) follow_quotes();
    return taken;
}

}  // namespace corvax::tui
