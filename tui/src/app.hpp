#pragma once
/// The front end's controller: the model and the UI state, the keys that change them,
/// and the channels that feed them. Lives on the UI thread.
///
/// Threads: broker events arrive over the back end's event channel and are folded here,
/// on the UI thread (the model has no lock). Market-data subscriptions run on a worker
/// thread of their own so that a slow broker never stalls the screen; it ends when the
/// App is dropped (it holds no lock while calling the broker). Notes (the captured
/// standard error, subscription failures) arrive over a channel of texts. Orders, cancels,
/// closes and previews go through the trading desk (`desk.hpp`), whose worker thread does
/// what waits on the broker; the keys that trade only hand requests over.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "corvax/broker.hpp"
#include "corvax/channel.hpp"
#include "desk.hpp"
#include "hotkeys.hpp"
#include "keys.hpp"
#include "model.hpp"
#include "ui_state.hpp"
#include "views.hpp"

namespace corvax::tui {

/// How the front end trades: the configured keys, the second-press threshold and the desk's settings.
struct TradingSetup {
    std::vector<Hotkey> hotkeys;
    std::optional<double> confirm_notional;  ///< orders above this notional ask for a second press
    DeskSettings desk;
};

/// One request to the broker's market-data subscriptions.
struct SubscriptionRequest {
    enum class Kind { Quotes, Depth } kind = Kind::Quotes;
    std::vector<std::string> add;
    std::vector<std::string> remove;
};

/// Whether `text` can be a symbol: 1 to 20 of A-Z, a-z, 0-9 and ". : / _ -".
bool is_symbol_text(std::string_view text);

class App {
  public:
    /// `watchlist` holds valid symbols (see `is_symbol_text`); duplicates are dropped.
    /// Trading starts disarmed.
    App(std::vector<std::string> watchlist, std::string broker, TradingSetup trading = {});
    ~App();
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    /// Where notes for the message line are sent from any thread.
    Sender<Note> note_sender() const { return notes_tx_; }

    /// Takes over a connected session: seeds the model, starts the stream and subscribes.
    void attach(BrokerSession session, std::int64_t now_ms);
    /// Puts the session on the screen as failed.
    void connect_failed(const Error& error);

    /// Acts on one key.
    void on_key(Key key);
    /// Folds at most `max_items` queued events and notes in; returns how many it took.
    std::size_t absorb(std::int64_t now_ms, std::size_t max_items = 100'000);
    /// Whether the user asked to quit.
    bool quitting() const { return quit_; }

    const MarketModel& model() const { return model_; }
    const UiState& ui() const { return ui_; }
    /// The input of one frame.
    ViewInput view(std::int64_t now_ms) const { return ViewInput{model_, ui_, now_ms}; }

  private:
    App(std::vector<std::string> watchlist, std::string broker, TradingSetup trading,
        std::pair<Sender<Note>, Receiver<Note>> notes);

    /// What a second press of `key` sends (one request, or the cancels of a cancel-all).
    struct Pending {
        Key key;
        std::vector<SendRequest> requests;
    };
    void show(std::string text, bool problem);
    void move_cursor(int step);
    void select(std::size_t index);
    void add_symbol(const std::string& symbol);
    void remove_selected();
    void follow_quotes();
    void request(SubscriptionRequest request);
    void focus_ladder();
    std::vector<double> ladder_prices() const;

    // Trading (app_trading.cpp).
    bool trading_ready();
    bool on_trading_key(Key key);
    void on_hotkey(const Hotkey& hotkey);
    void cancel_selected();
    void cancel_all();
    void confirm(Key key);
    void send(SendRequest request);
    std::optional<PriceQuote> quote_of(const std::string& symbol) const;
    Instrument instrument_of(const std::string& symbol) const;
    const Position* position_of(const std::string& symbol) const;
    std::optional<std::string> pre_check(const SendRequest& request) const;
    void open_ticket();
    void on_ticket_key(Key key);
    void ticket_enter();
    void take_desk_news();

    MarketModel model_;
    UiState ui_;
    bool quit_ = false;
    std::shared_ptr<BrokerHandle> handle_;
    std::optional<Receiver<BrokerEvent>> events_;
    JoinHandle stream_thread_;
    std::set<std::string> quoted_;  ///< symbols whose quotes were asked for
    std::string depth_symbol_;      ///< the symbol whose depth and prints were asked for
    Sender<Note> notes_tx_;
    Receiver<Note> notes_;
    std::optional<Sender<SubscriptionRequest>> subscriptions_;
    TradingSetup trading_;
    TradeDesk desk_;
    std::optional<Pending> pending_;  ///< a request waiting for its second key press
};

}  // namespace corvax::tui
