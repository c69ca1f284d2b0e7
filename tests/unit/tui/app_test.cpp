// The controller against a hand-made session: keys, the subscriptions that reach the
// broker, and the cursor that stays on its row while the broker's updates come in.
#include <chrono>
#include <condition_variable>
#include <mutex>

#include <gtest/gtest.h>

#include "app.hpp"
#include "fake_broker.hpp"
#include "fixture.hpp"

namespace corvax::tui {
namespace {

using testing::kNow;

/// Records the market-data subscriptions; they come from the App's worker thread.
class SubscribingHandle : public corvax::testing::FakeHandle {
  public:
    // Each override records under the mutex because the App's worker thread makes these calls
    // while the test thread waits in `wait_for`.
    Result<void> subscribe_quotes(const std::vector<std::string>& add) override {
        return record("quotes +" + join(add));
    }
    Result<void> subscribe_depth(const std::vector<std::string>& add,
                                 const std::vector<std::string>& remove) override {
        return record("depth +" + join(add) + " -" + join(remove));
    }
    Result<void> subscribe_timeandsale(const std::vector<std::string>& add,
                                       const std::vector<std::string>& remove) override {
        return record("prints +" + join(add) + " -" + join(remove));
    }

    /// Waits (at most five seconds) until `count` subscriptions were made and returns them.
    std::vector<std::string> wait_for(std::size_t count) {
        std::unique_lock lock(mutex_);
        // Returns a copy of everything recorded so far even if five seconds pass with fewer than
        // `count` entries; the test's comparison then fails instead of hanging.
        changed_.wait_for(lock, std::chrono::seconds(5), [&] { return made_.size() >= count; });
        return made_;
    }

    // Only depth subscriptions return this; quotes and prints always succeed.
    Result<void> depth_result{};

  private:
    static std::string join(const std::vector<std::string>& symbols) {
        std::string out;
        // Comma-joins without spaces: {"AAPL","MSFT"} gives "AAPL,MSFT", and an empty list gives
        // "", hence texts like "depth +AAPL -".
        for (const auto& s : symbols) out += (out.empty() ? "" : ",") + s;
        return out;
    }
    Result<void> record(std::string call) {
        std::lock_guard lock(mutex_);
        made_.push_back(std::move(call));
        // Wakes any `wait_for` so it can check the new count.
        changed_.notify_all();
        return made_.back().starts_with("depth") ? depth_result : Result<void>{};
    }
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> made_;
};

struct Session {
    // Shared with the BrokerSession, so the test can still read the recorded calls after `attach`
    // takes the session.
    std::shared_ptr<SubscribingHandle> handle = std::make_shared<SubscribingHandle>();
    // Holding the sender keeps the event stream open; resetting it ends the stream.
    std::optional<Sender<BrokerEvent>> events;

    BrokerSession make(AppState state) {
        // Each call makes a fresh channel and replaces any sender kept from an earlier call.
        auto [tx, rx] = make_channel<BrokerEvent>();
        events.emplace(std::move(tx));
        return BrokerSession{std::move(state), handle,
                             std::make_unique<corvax::testing::FakeStreamer>(std::move(rx))};
    }
};

AppState connected_state() {
    AppState s;
    s.current_account = testing::paper_account("ACC1");
    // TSLA is held but not on the test watchlists, so it shows whether position symbols get quotes
    // too.
    s.positions = {testing::position("p1", "AAPL", 100, 189.5), testing::position("p2", "TSLA", -20, 242)};
    return s;
}

void keys(App& app, std::string_view typed) {
    for (char c : typed) app.on_key(char_key(static_cast<char32_t>(c)));
}

TEST(App, SubscribesTheWatchlistThePositionsAndTheSelectedSymbolsDepth) {
    Session session;
    App app({"AAPL", "MSFT"}, "dxtrade");
    app.attach(session.make(connected_state()), kNow);
    EXPECT_EQ(app.ui().link, Link::Connected);
    // The first quotes request covers the watchlist plus the position symbols, with AAPL listed
    // once, and depth and prints follow the selected row.
    EXPECT_EQ(session.handle->wait_for(3),
              (std::vector<std::string>{"quotes +AAPL,MSFT,TSLA", "depth +AAPL -", "prints +AAPL -"}));
    app.on_key(Key{Key::Kind::Down, 0});
    EXPECT_EQ(app.ui().selected_symbol(), "MSFT");
    const auto calls = session.handle->wait_for(5);
    // The first three entries are the initial subscriptions; moving to MSFT adds depth for MSFT
    // and removes it for AAPL, then does the same for prints.
    EXPECT_EQ(std::vector<std::string>(calls.begin() + 3, calls.end()),
              (std::vector<std::string>{"depth +MSFT -AAPL", "prints +MSFT -AAPL"}));
    // A new position's symbol gets its quotes.
    session.events->send(event::Positions{"ACC1", {testing::position("p9", "NVDA", 1, 100)}});
    app.absorb(kNow);
    // Only the symbol not yet quoted is subscribed, as the sixth call.
    EXPECT_EQ(session.handle->wait_for(6).back(), "quotes +NVDA");
}

TEST(App, AddingAndRemovingSymbols) {
    Session session;
    App app({"AAPL"}, "dxtrade");
    app.attach(session.make(connected_state()), kNow);
    // Waits out the initial three subscriptions so that the NVDA quote is entry 3.
    session.handle->wait_for(3);
    app.on_key(char_key(U'a'));
    keys(app, "nv;da");  // ';' is not part of a symbol and is dropped
    // The input keeps the letters as typed; the watchlist below holds the upper-case symbol.
    EXPECT_EQ(app.ui().input, "nvda");
    app.on_key(Key{Key::Kind::Enter, 0});
    EXPECT_EQ(app.ui().watchlist, (std::vector<std::string>{"AAPL", "NVDA"}));
    EXPECT_EQ(app.ui().selected_symbol(), "NVDA");
    EXPECT_EQ(app.ui().message, "Added NVDA");
    EXPECT_EQ(session.handle->wait_for(6).at(3), "quotes +NVDA");

    app.on_key(char_key(U'a'));
    keys(app, "AAPL");
    app.on_key(Key{Key::Kind::Enter, 0});
    EXPECT_EQ(app.ui().message, "AAPL is already on the watchlist");
    // Adding a symbol already listed selects its row, which is why 'd' below removes AAPL.
    EXPECT_EQ(app.ui().selected_symbol(), "AAPL");

    app.on_key(char_key(U'd'));
    EXPECT_EQ(app.ui().watchlist, (std::vector<std::string>{"NVDA"}));
    EXPECT_EQ(app.ui().message, "Removed AAPL");
    app.on_key(char_key(U'a'));
    app.on_key(Key{Key::Kind::Escape, 0});
    // Escape closes the input field without adding anything.
    EXPECT_FALSE(app.ui().input);
    EXPECT_EQ(app.ui().watchlist.size(), 1u);
}

TEST(App, TheCursorStaysOnItsRowWhileUpdatesArrive) {
    Session session;
    App app({"AAPL"}, "dxtrade");
    app.attach(session.make(connected_state()), kNow);
    app.on_key(Key{Key::Kind::Tab, 0});
    EXPECT_EQ(app.ui().focus, Pane::Positions);
    // 'j' moves the cursor from p1 to p2 in the positions pane.
    app.on_key(char_key(U'j'));
    EXPECT_EQ(app.ui().position_cursor, "p2");
    session.events->send(
        event::Positions{"ACC1",
                         {testing::position("p0", "SPY", 1, 500), testing::position("p2", "TSLA", -5, 242),
                          testing::position("p1", "AAPL", 100, 189.5)}});
    app.absorb(kNow);
    // The cursor follows the position id, not the row index: p2 is now second of three and still
    // selected.
    EXPECT_EQ(app.ui().position_cursor, "p2");
    Grid grid(80, 24);
    render(grid, app.view(kNow));
    const std::string text = grid.text();
    // The rows come out as AAPL, TSLA, SPY, not in the event's order, and the "> " marker sits on
    // TSLA.
    EXPECT_LT(text.find("  AAPL"), text.find("> TSLA")) << text;
    EXPECT_LT(text.find("> TSLA"), text.find("  SPY")) << text;
}

TEST(App, QuitKeysHelpAndTheEndOfTheStream) {
    for (const Key quit : {char_key(U'q'), Key{Key::Kind::CtrlC, 0}}) {
        // Quitting needs no attached session.
        App app({}, "ibkr");
        app.on_key(quit);
        EXPECT_TRUE(app.quitting());
    }
    Session session;
    App app({"AAPL"}, "dxtrade");
    app.attach(session.make(connected_state()), kNow);
    app.on_key(char_key(U'?'));
    EXPECT_TRUE(app.ui().show_help);
    app.on_key(char_key(U'?'));
    EXPECT_FALSE(app.ui().show_help);
    session.events.reset();  // the back end's last sender goes: the stream has ended
    app.absorb(kNow);
    EXPECT_EQ(app.ui().link, Link::StreamEnded);
    EXPECT_EQ(app.ui().message, "The broker's stream ended");
    // The end of the stream is reported, but the App keeps running.
    EXPECT_FALSE(app.quitting());
}

TEST(App, AFailedSubscriptionIsShownOnTheMessageLine) {
    Session session;
    session.handle->depth_result = fail(Error::http("503 \x1b[31mbusy"));
    App app({"AAPL"}, "dxtrade");
    app.attach(session.make(connected_state()), kNow);
    // Waits for the quotes and depth calls; the depth call is the one set up to fail.
    session.handle->wait_for(2);
    // The failure comes back from the worker thread, so this polls `absorb` up to 500 times, 10 ms
    // apart, about five seconds.
    for (int i = 0; i < 500 && app.ui().message.empty(); ++i) {
        app.absorb(kNow);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // The escape byte from the broker's text is shown as the four characters "\x1b", not passed to
    // the terminal.
    EXPECT_EQ(app.ui().message, "Subscription failed: HTTP error: 503 \\x1b[31mbusy");
    EXPECT_TRUE(app.ui().message_is_problem);
}

TEST(App, AFailedConnectIsShown) {
    App app({"AAPL"}, "dxtrade");
    app.connect_failed(Error::login("bad password"));
    EXPECT_EQ(app.ui().link, Link::Failed);
    EXPECT_EQ(app.ui().message, "Connection failed: login failed: bad password");
}

}  // namespace
}  // namespace corvax::tui
