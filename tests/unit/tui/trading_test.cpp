// Hotkey trading: the key names and bindings the configuration may hold, what each key
// asks for, and the controller sending through the desk and following the answers.
#include <chrono>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "app.hpp"
#include "fake_broker.hpp"
#include "fixture.hpp"
#include "hotkeys.hpp"

namespace corvax::tui {
namespace {

using testing::kNow;
using K = Key::Kind;

// Builds the key for Alt with a character: the plain character key with the alt flag set.
Key alt(char32_t c) {
    Key k = char_key(c);
    k.alt = true;
    return k;
}

TEST(Hotkeys, KeyNamesAsTheConfigurationWritesThem) {
    // Shift with a letter gives the upper-case letter whichever case the name uses, Shift with a
    // symbol gives that symbol itself, and Alt followed by a plus sign reads as Alt with the plus
    // key.
    const std::vector<std::pair<std::string, std::optional<Key>>> cases = {
        {"Shift+!", char_key(U'!')},
        {"Shift+@", char_key(U'@')},
        {"Shift+C", char_key(U'C')},
        {"Shift+c", char_key(U'C')},
        {"Alt+1", alt(U'1')},
        {"Alt++", alt(U'+')},
        {"Ctrl+B", Key{K::Ctrl, U'b'}},
        {"F1", Key{K::Function, 1}},
        {"F12", Key{K::Function, 12}},
        {"Alt+F3", Key{K::Function, 3, true}},
        {"b", char_key(U'b')},
        // What a terminal cannot tell apart, or not a key at all.
        {"Shift+1", std::nullopt},
        {"Shift+F1", std::nullopt},
        {"Ctrl+1", std::nullopt},
        {"Ctrl+M", std::nullopt},
        {"F13", std::nullopt},
        {"F0", std::nullopt},
        {"F01", std::nullopt},
        {"Hyper+1", std::nullopt},
        {"Alt+", std::nullopt},
        {"Alt+ab", std::nullopt},
        {"", std::nullopt},
        {" ", std::nullopt},
        {"\x1b", std::nullopt},
    };
    for (const auto& [name, key] : cases) EXPECT_EQ(parse_hotkey_name(name), key) << name;
}

TEST(Hotkeys, TheDefaultsReadAndEveryMistakeIsReported) {
    // read_hotkeys turns configuration bindings into Hotkey values or returns an error.
    auto defaults = read_hotkeys(default_hotkeys());
    ASSERT_TRUE(defaults) << defaults.error().text();
    ASSERT_EQ(defaults->size(), 6u);
    EXPECT_EQ((*defaults)[2].key, alt(U'1'));
    EXPECT_EQ((*defaults)[2].action, HotkeyAction::LimitSell);
    EXPECT_EQ((*defaults)[2].price_offset, 0.05);
    EXPECT_EQ((*defaults)[5].key, char_key(U'X'));

    // A binding is a key name, an action name, a quantity and a price offset. Each message gives
    // the index of the failing binding. Close actions carry no quantity. Shift+C and Shift+c name
    // the same key, so the second is reported as already bound, under its own spelling.
    const std::vector<std::pair<std::vector<HotkeyBinding>, std::string>> cases = {
        {{{"Hyper+1", "limit_buy", 1.0, {}}},
         "hotkeys[0]: unknown key 'Hyper+1' (a character, Shift+CHAR, Alt+CHAR, Ctrl+LETTER, F1 to F12)"},
        {{{"F1", "limit_buy", 1.0, {}}, {"F2", "buy_lots", 1.0, {}}},
         "hotkeys[1]: unknown action 'buy_lots' (limit_buy, limit_sell, close_half, close_position)"},
        {{{"F1", "limit_sell", std::nullopt, {}}}, "hotkeys[0]: limit_sell needs a quantity above zero"},
        {{{"F1", "limit_buy", 0.0, {}}}, "hotkeys[0]: limit_buy needs a quantity above zero"},
        {{{"F1", "limit_buy", 1.0, -0.5}}, "hotkeys[0]: price_offset -0.5 is not a number of zero or more"},
        {{{"q", "close_half", {}, {}}}, "hotkeys[0]: the key 'q' is corvax-tui's own (quit)"},
        {{{"Shift+A", "close_half", {}, {}}},
         "hotkeys[0]: the key 'Shift+A' is corvax-tui's own (arm trading)"},
        {{{"Shift+C", "close_half", {}, {}}, {"Shift+c", "close_position", {}, {}}},
         "hotkeys[1]: the key 'Shift+c' is already bound by hotkeys[0]"},
        {{{"Alt+\x1b", "close_half", {}, {}}},
         "hotkeys[0]: unknown key 'Alt+\\x1b' (a character, Shift+CHAR, Alt+CHAR, Ctrl+LETTER, F1 to F12)"},
    };
    for (const auto& [bindings, message] : cases) {
        auto read = read_hotkeys(bindings);
        ASSERT_FALSE(read) << message;
        // display() puts the config error prefix before the error's text.
        EXPECT_EQ(read.error().display(), "config error: " + message);
    }
}

// The order a limit key should produce for AAPL, built for comparison with what request_for
// returns.
OrderDraft limit(OrderSide side, double quantity, double price) {
    OrderDraft o;
    o.symbol = "AAPL";
    o.side = side;
    o.quantity = quantity;
    o.kind = OrderKind::Limit;
    o.limit_price = price;
    return o;
}

// A close has no price; whole separates a half close from a flat close, as the close_half and
// close_position cases below show.
CloseRequest close(OrderSide side, double quantity, bool whole) {
    OrderDraft o;
    o.symbol = "AAPL";
    o.side = side;
    o.quantity = quantity;
    o.closing = true;
    return CloseRequest{o, whole};
}

TEST(Hotkeys, EachActionAsksForTheOrderItDescribes) {
    const Hotkey buy{char_key(U'!'), "Shift+!", HotkeyAction::LimitBuy, 2.0, 0.03};
    const Hotkey sell{alt(U'1'), "Alt+1", HotkeyAction::LimitSell, 1.0, 0.05};
    const Hotkey half{char_key(U'C'), "Shift+C", HotkeyAction::CloseHalf, {}, 0.0};
    const Hotkey flat{char_key(U'X'), "Shift+X", HotkeyAction::ClosePosition, {}, 0.0};
    MarketContext m;
    m.symbol = "AAPL";
    m.quote = testing::quote("AAPL", 190.10, 190.12, 190.11);
    m.price_increment = 0.01;
    // A long position of 101, odd, so a half close has to round.
    m.position = 101;
    // Copies the base context and applies the lambda's change, so each case differs from m only in
    // what that lambda sets.
    auto with = [&](auto change) {
        MarketContext c = m;
        change(c);
        return c;
    };
    // An expected string is the reason no order comes back. For a short of 7 at quantity increment
    // 2, half is 3.5, which rounds down to 2 to buy back. A ladder price, when set, replaces the
    // offset price.
    const std::vector<std::tuple<Hotkey, MarketContext, KeyRequest>> cases = {
        {buy, m, limit(OrderSide::Buy, 2, 190.15)},    // the ask plus the offset, on the price grid
        {sell, m, limit(OrderSide::Sell, 1, 190.05)},  // the bid minus the offset
        {buy, with([](auto& c) { c.ladder_price = 189.5; }), limit(OrderSide::Buy, 2, 189.5)},
        {sell, with([](auto& c) { c.ladder_price = 191.0; }), limit(OrderSide::Sell, 1, 191.0)},
        {buy, with([](auto& c) { c.quote->ask.reset(); }), std::string("No ask for AAPL")},
        {sell, with([](auto& c) { c.quote.reset(); }), std::string("No bid for AAPL")},
        {buy, with([](auto& c) { c.symbol.clear(); }), std::string("No symbol selected")},
        {half, m, close(OrderSide::Sell, 50, false)},  // half of 101, rounded down
        {half, with([](auto& c) { c.position = -7, c.quantity_increment = 2; }),
         close(OrderSide::Buy, 2, false)},
        {half, with([](auto& c) { c.position = 1; }),
         std::string("Half of 1 rounds down to 0 at the quantity increment 1")},
        {flat, with([](auto& c) { c.position = -20; }), close(OrderSide::Buy, 20, true)},
        {flat, with([](auto& c) { c.position.reset(); }), std::string("No position in AAPL")},
    };
    for (const auto& [key, market, expected] : cases) {
        const KeyRequest got = request_for(key, market);
        // The variant index is compared first, and a mismatch skips the rest, so the wrong kind of
        // answer fails once instead of throwing from std::get.
        EXPECT_EQ(got.index(), expected.index()) << key.name;
        if (got.index() != expected.index()) continue;
        if (const auto* order = std::get_if<OrderDraft>(&got)) {
            const auto& want = std::get<OrderDraft>(expected);
            // Drafts are compared by description, plus a tolerance on the limit price, because
            // 190.12 + 0.03 in doubles need not equal 190.15 exactly.
            EXPECT_EQ(describe(*order), describe(want)) << key.name;
            EXPECT_NEAR(*order->limit_price, *want.limit_price, 1e-9);
        } else {
            EXPECT_TRUE(got == expected) << key.name;
        }
    }
}

/// A handle whose subscriptions do nothing; orders are answered from the desk's worker.
class TradingHandle : public corvax::testing::FakeHandle {
  public:
    // The subscriptions succeed and do nothing, so the tests push market data through the Desk's
    // channel instead.
    Result<void> subscribe_quotes(const std::vector<std::string>&) override { return {}; }
    Result<void> subscribe_depth(const std::vector<std::string>&, const std::vector<std::string>&) override {
        return {};
    }
    Result<void> subscribe_timeandsale(const std::vector<std::string>&,
                                       const std::vector<std::string>&) override {
        return {};
    }
};

// Holds the fake broker handle, the sending end of the event channel and a per-process audit log
// path, and removes the log's directory when destroyed.
struct Desk {
    std::shared_ptr<TradingHandle> handle = std::make_shared<TradingHandle>();
    // Empty until attach() makes the channel; tests send broker events through it after that.
    std::optional<Sender<BrokerEvent>> events;
    // The process id in the directory name keeps test processes running at the same time from
    // sharing one log.
    std::filesystem::path log = std::filesystem::temp_directory_path() /
                                ("corvax-tui-test-" + std::to_string(::getpid())) / "orders.jsonl";

    Desk() {
        // Every instrument lookup answers with a price increment of 0.01.
        handle->on_instrument = [](std::string_view symbol) {
            Instrument i;
            i.symbol = std::string(symbol);
            i.price_increment = 0.01;
            return Result<Instrument>(i);
        };
        OrderAck ack;
        ack.order_id = "9101";
        // Every send is acknowledged with order id 9101, the id that order_record below carries.
        handle->send_result = ack;
    }
    ~Desk() { std::filesystem::remove_all(log.parent_path()); }

    // Builds an App watching AAPL with the default hotkeys, the given risk limits and wait for an
    // answer, and the audit log, which falls back to the Desk's own path.
    App app(RiskLimits risk = {}, std::chrono::milliseconds wait = std::chrono::seconds(10),
            std::optional<std::filesystem::path> audit_log = std::nullopt) {
        TradingSetup setup;
        setup.hotkeys = *read_hotkeys(default_hotkeys());
        setup.desk.audit_log = audit_log.value_or(log);
        setup.desk.follow_wait = wait;
        setup.desk.risk = risk;
        return App({"AAPL"}, "dxtrade", std::move(setup));
    }

    void attach(App& app) {
        // The receiving end goes to the fake streamer, so whatever is sent through events reaches
        // the app as if from the broker's stream.
        auto [tx, rx] = make_channel<BrokerEvent>();
        events.emplace(std::move(tx));
        AppState s;
        s.current_account = testing::paper_account("ACC1");
        s.positions = {testing::position("p1", "AAPL", 100, 189.5)};
        // The session starts with a long AAPL position of 100.
        app.attach(BrokerSession{std::move(s), handle,
                                 std::make_unique<corvax::testing::FakeStreamer>(std::move(rx))},
                   kNow);
        // One quote is sent and absorbed, so keys price from bid 190.10 and ask 190.12.
        events->send(event::PriceUpdate{testing::quote("AAPL", 190.10, 190.12, 190.11)});
        app.absorb(kNow);
    }
};

/// Absorbs until the message line shows `prefix` (at most five seconds); returns the message.
std::string wait_for_message(App& app, std::string_view prefix) {
    // Polls every 10 ms, up to 500 times, because answers come from the desk's worker and absorb()
    // only takes in what has already arrived.
    for (int i = 0; i < 500 && !app.ui().message.starts_with(prefix); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        app.absorb(kNow);
    }
    return app.ui().message;
}

// The broker's record of the acknowledged order 9101: buy 1 AAPL at 190.12 with nothing filled.
Order order_record(std::string status) {
    Order o = testing::order("9101", "AAPL", "BUY", 1, 190.12, std::move(status));
    o.filled_quantity = 0.0;
    return o;
}

TEST(Trading, DisarmedKeysSendNothingAndArmedOnesSendAndFollow) {
    Desk desk;
    App app = desk.app();
    desk.attach(app);
    // Before arming, the key only shows a message; the calls checked below show that nothing from
    // this press reached the broker.
    app.on_key(char_key(U'!'));
    EXPECT_EQ(app.ui().message, "Trading is disarmed: press A to arm (nothing sent)");
    app.on_key(char_key(U'A'));
    EXPECT_TRUE(app.ui().armed);
    // The broker answers on the stream before the worker's result reaches the screen.
    desk.handle->after_request = [&] { desk.events->send(event::Orders{"ACC1", {order_record("WORKING")}}); };
    app.on_key(char_key(U'!'));
    // The first message appears at once, before any answer, with the limit at 190.12, the ask, for
    // the default Shift+! binding.
    EXPECT_EQ(app.ui().message, "sending: BUY 1 AAPL LIMIT 190.12");
    ASSERT_EQ(app.ui().session_orders.size(), 1u);
    // The session row exists from the moment of sending, with status sending.
    EXPECT_EQ(app.ui().session_orders[0].status, "sending");
    const std::string said = wait_for_message(app, "working:");
    EXPECT_TRUE(said.starts_with("working: order 9101 BUY 1 AAPL LIMIT 190.12 (key to sent ")) << said;
    // The desk looks up the instrument and then sends exactly once.
    EXPECT_EQ(desk.handle->calls,
              (std::vector<std::string>{"instrument AAPL", "send BUY 1.000000 AAPL LIMIT"}));
    EXPECT_EQ(app.ui().session_orders[0].status, "working");

    // Cancelled later: the row says so, and the order cannot be cancelled again.
    desk.events->send(event::Orders{"ACC1", {order_record("CANCELED")}});
    app.absorb(kNow);
    Grid grid(100, 30);
    render(grid, app.view(kNow));
    // The 9101 row shows cancelled, in lower case, for the broker's CANCELED.
    EXPECT_NE(grid.text().find("9101       AAPL     BUY   LIMIT           1    190.12       0  cancelled"),
              std::string::npos)
        << grid.text();
}

TEST(Trading, ARefusalSendsNothingAndAnUnknownFateAsksBeforeTheKeySendsAgain) {
    Desk desk;
    RiskLimits risk;
    risk.max_quantity = 1;
    // At most 1 share is allowed, and the wait for an answer is 200 ms.
    App app = desk.app(risk, std::chrono::milliseconds(200));
    desk.attach(app);
    app.on_key(char_key(U'A'));
    app.on_key(char_key(U'@'));  // 2 shares
    // The refusal comes before anything is recorded, so no session row appears.
    EXPECT_EQ(app.ui().message, "Order not sent: refused by max_quantity: quantity 2 is above the limit 1");
    EXPECT_TRUE(app.ui().session_orders.empty());
    app.on_key(char_key(U'!'));  // nothing answers within the wait
    EXPECT_TRUE(
        wait_for_message(app, "unknown:")
            .starts_with("unknown: check before resending: BUY 1 AAPL LIMIT 190.12 (no answer within 0s; "
                         "key to sent "))
        << app.ui().message;
    EXPECT_EQ(app.ui().session_orders.at(0).status, "unknown: check before resending");
    // After an unknown fate, the same key asks before resending; only a second press of the same
    // key would send.
    app.on_key(char_key(U'!'));
    EXPECT_EQ(
        app.ui().message,
        "Last order of Shift+! unknown: check before resending; Shift+! again sends BUY 1 AAPL LIMIT 190.12, "
        "any other key drops it");
    // Any other key, here j, drops the pending resend.
    app.on_key(char_key(U'j'));
    EXPECT_EQ(app.ui().message, "Not sent");
    // The answer comes after all: the row and the message say what it is.
    desk.events->send(event::Orders{"ACC1", {order_record("WORKING")}});
    EXPECT_TRUE(
        wait_for_message(app, "late answer:").starts_with("late answer: working: order 9101 BUY 1 AAPL"))
        << app.ui().message;
    // The late Orders event updates the session row as well as the message.
    EXPECT_EQ(app.ui().session_orders.at(0).status, "working");
    // Three presses of Shift+! made only one send.
    EXPECT_EQ(desk.handle->calls,
              (std::vector<std::string>{"instrument AAPL", "send BUY 1.000000 AAPL LIMIT"}));
}

TEST(Trading, AnAuditLogThatCannotBeWrittenSendsNothing) {
    Desk desk;
    // The directory is made first so that a plain file can be placed inside it.
    std::filesystem::create_directories(desk.log.parent_path());
    const auto blocker = desk.log.parent_path() / "not-a-directory";
    // An empty file at a path the audit log treats as a directory makes opening the log fail.
    std::ofstream(blocker) << "";
    App app = desk.app({}, std::chrono::seconds(10), blocker / "orders.jsonl");
    desk.attach(app);
    app.on_key(char_key(U'A'));
    app.on_key(char_key(U'!'));
    // The failure is reported through the worker, so the test polls; the system's Not a directory
    // text is part of the expected message.
    EXPECT_EQ(wait_for_message(app, "Order not sent"),
              "Order not sent: IO error: cannot open the audit log " + (blocker / "orders.jsonl").string() +
                  ": Not a directory");
    EXPECT_TRUE(app.ui().session_orders.empty());
    // The instrument lookup happens, but there is no send: the log has to open before anything
    // goes out.
    EXPECT_EQ(desk.handle->calls, (std::vector<std::string>{"instrument AAPL"}));
}

}  // namespace
}  // namespace corvax::tui
