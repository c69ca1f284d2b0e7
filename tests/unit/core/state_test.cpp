/*
 * Tests AppState, the model that each event struct is fed into through apply. Small builders make
 * accounts, positions, orders, metrics and instruments, and each test applies events in sequence
 * and then checks the lists, buffers, caches and current account. Position and order lists for an
 * account other than the current one wait in pending buffers until an Accounts event makes that
 * account current. Metrics are cached per account id. The last pair of tests reruns a disabled
 * body in a fresh process and compares the debug trace it prints on stderr with the switch off and
 * on.
 */
#include "corvax/state.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "child_stderr.hpp"

namespace corvax {
namespace {

// paper defaults to true, so every account built here is marked paper money unless the caller
// passes false or nullopt.
Account account(std::string id, std::optional<bool> paper = true) {
    Account a;
    a.id = std::move(id);
    a.paper_money = paper;
    return a;
}

// The listed ids default to ACC1 and ACC2, and current is only set when given, so
// accounts_event(std::nullopt) describes a list with no current account; current is not checked
// against ids.
event::Accounts accounts_event(std::optional<std::string> current,
                               std::vector<std::string> ids = {"ACC1", "ACC2"}) {
    event::Accounts e;
    for (auto& id : ids) e.accounts.push_back(account(id));
    if (current) e.current = account(*current);
    return e;
}

// Only a position built with an instrument_id gets a PositionKey (position code "P"); that key is
// what lets AppState fill in a missing symbol from a known instrument id.
Position position(std::optional<std::string> symbol,
                  std::optional<std::string> instrument_id = std::nullopt) {
    Position p;
    p.symbol = std::move(symbol);
    if (instrument_id) p.position_key = PositionKey{instrument_id, "P"};
    return p;
}

Order order(std::string id, std::optional<std::string> instrument = std::nullopt,
            std::optional<std::string> status = std::nullopt) {
    Order o;
    o.order_id = std::move(id);
    o.instrument = std::move(instrument);
    o.status = std::move(status);
    return o;
}

AccountMetrics equity(double value) {
    AccountMetrics m;
    m.equity = value;
    return m;
}

Instrument instrument(std::optional<std::string> id, std::optional<std::string> symbol) {
    Instrument i;
    i.id = std::move(id);
    i.symbol = std::move(symbol);
    return i;
}

// While no account is current, is_current_account accepts any id, the empty one included.
TEST(AppState, StartsEmptyAndDisconnected) {
    AppState s;
    EXPECT_EQ(s.connection_status, "Disconnected");
    EXPECT_EQ(s.current_account_id(), std::nullopt);
    EXPECT_TRUE(s.is_current_account(""));
    EXPECT_TRUE(s.is_current_account("X"));
}

// Neither account is current yet, so the ACC1 and ACC2 lists go to pending buffers. A second
// Positions event for ACC1 replaces the buffer instead of appending, which drops the position
// keyed to instrument 99.
TEST(AppState, BuffersListsUntilTheirAccountBecomesCurrent) {
    AppState s;
    s.apply(event::Instruments{{instrument("10", "AAPL")}});
    s.apply(event::Positions{"ACC1", {position(std::nullopt, "99")}});
    s.apply(
        event::Positions{"ACC1", {position(std::nullopt, "10"), position("MSFT")}});  // replaces the first
    s.apply(event::Orders{"ACC1", {order("1")}});
    s.apply(event::Orders{"ACC2", {order("2")}});
    EXPECT_TRUE(s.positions.empty());
    EXPECT_TRUE(s.orders.empty());

    // Making ACC1 current moves both of its buffers into positions and orders. The position keyed
    // to instrument 10 takes the symbol AAPL from the Instruments event applied earlier.
    s.apply(accounts_event("ACC1"));
    ASSERT_EQ(s.positions.size(), 2u);
    EXPECT_EQ(s.positions[0].symbol, "AAPL");  // filled in on installation
    EXPECT_EQ(s.positions[1].symbol, "MSFT");
    ASSERT_EQ(s.orders.size(), 1u);
    EXPECT_EQ(s.orders[0].order_id, "1");
    EXPECT_TRUE(s.pending_orders.contains("ACC2"));  // other accounts' buffers stay
    // An installed buffer is removed from pending, so it cannot be installed a second time.
    EXPECT_FALSE(s.pending_positions.contains("ACC1"));

    // A later switch does not install ACC2's buffer.
    s.apply(event::AccountSwitched{"ACC2"});
    // The switch empties the visible lists, and ACC2's buffered orders are not installed; only an
    // Accounts event installs a buffer.
    EXPECT_TRUE(s.orders.empty());
    EXPECT_TRUE(s.pending_orders.contains("ACC2"));
}

// With no current account, a list carrying an empty account id is shown at once rather than
// buffered.
TEST(AppState, ListsWithoutCurrentAccountAndWithEmptyId) {
    AppState s;
    s.apply(event::Orders{"", {order("1")}});
    EXPECT_EQ(s.orders.size(), 1u);
    s.apply(accounts_event("ACC1"));
    EXPECT_TRUE(s.orders.empty());  // the account changed from none to ACC1
    // Once ACC1 is current, only its list replaces orders; the ACC2 list and the empty-id list
    // leave it at order 3.
    s.apply(event::Orders{"ACC1", {order("3")}});
    s.apply(event::Orders{"ACC2", {order("4")}});
    s.apply(event::Orders{"", {order("5")}});
    ASSERT_EQ(s.orders.size(), 1u);
    EXPECT_EQ(s.orders[0].order_id, "3");
    s.apply(event::Positions{"ACC1", {position(std::nullopt, "77")}});
    ASSERT_EQ(s.positions.size(), 1u);
    EXPECT_EQ(s.positions[0].symbol, std::nullopt);  // no instrument with that id
}

// Metrics for ACC2 arrive while ACC1 is current, so they are cached but not shown; metrics only
// ever shows the current account's values.
TEST(AppState, AccountChangesAndMetricsCache) {
    AppState s;
    s.apply(accounts_event("ACC1"));
    s.apply(event::AccountMetrics{"ACC1", equity(1)});
    s.apply(event::AccountMetrics{"ACC2", equity(2)});
    EXPECT_EQ(s.metrics->equity, 1.0);
    s.apply(event::Orders{"ACC1", {order("1")}});

    // An Accounts event that names the current account again is not an account change, so nothing
    // is cleared.
    s.apply(accounts_event("ACC1"));  // same account: lists and metrics kept
    EXPECT_EQ(s.orders.size(), 1u);
    EXPECT_EQ(s.metrics->equity, 1.0);

    s.apply(event::AccountSwitched{"ACC1"});  // same=true keeps the lists
    EXPECT_EQ(s.orders.size(), 1u);

    // A switch to an id missing from the accounts list is ignored entirely: the current account
    // and its metrics stay.
    s.apply(event::AccountSwitched{"NOPE"});  // unknown: nothing changes
    EXPECT_EQ(s.current_account_id(), "ACC1");
    EXPECT_EQ(s.metrics->equity, 1.0);

    // Switching to ACC2 takes equity 2 from the cache without waiting for a new metrics event, and
    // clears the ACC1 orders.
    s.apply(event::AccountSwitched{"ACC2"});
    EXPECT_EQ(s.current_account_id(), "ACC2");
    EXPECT_EQ(s.metrics->equity, 2.0);  // from the cache, at once
    EXPECT_TRUE(s.orders.empty());

    // An Accounts event without a current account clears both the current account and the shown
    // metrics.
    s.apply(accounts_event(std::nullopt));
    EXPECT_EQ(s.current_account, std::nullopt);
    EXPECT_EQ(s.metrics, std::nullopt);

    s.apply(event::AccountMetrics{"", equity(9)});  // empty id: not cached, but current with no account
    EXPECT_EQ(s.metrics->equity, 9.0);
    EXPECT_FALSE(s.metrics_cache.contains(""));
}

// Once an account is current, the comparison is exact and case-sensitive, and an empty id no
// longer matches.
TEST(AppState, CurrentAccountPredicates) {
    AppState s;
    s.apply(accounts_event("ABC", {"ABC"}));
    EXPECT_FALSE(s.is_current_account(""));
    EXPECT_TRUE(s.is_current_account("ABC"));
    EXPECT_FALSE(s.is_current_account("abc"));
}

// A partial quote for a known symbol overwrites only its present fields: the bid goes from 1.0 to
// 1.5 and every other field keeps its first value.
TEST(AppState, QuotesMergePresentFields) {
    AppState s;
    s.apply(event::PriceUpdate{PriceQuote{"AAPL", 1.0, 2.0, 3.0, 100, 5}});
    s.apply(
        event::PriceUpdate{PriceQuote{"AAPL", 1.5, std::nullopt, std::nullopt, std::nullopt, std::nullopt}});
    const auto& q = s.quotes.at("AAPL");
    EXPECT_EQ(q, (PriceQuote{"AAPL", 1.5, 2.0, 3.0, 100, 5}));
}

// Instruments without a symbol collapse into one entry and the later one wins, so three
// instruments leave two, with id 2 first.
TEST(AppState, UpsertsInstrumentsAndLocates) {
    AppState s;
    s.apply(event::Instruments{
        {instrument("1", std::nullopt), instrument("2", std::nullopt), instrument("3", "X")}});
    ASSERT_EQ(s.instruments.size(), 2u);
    EXPECT_EQ(s.instruments[0].id, "2");  // the second symbol-less one replaced the first

    // A second update with the same locate id L1 changes the existing entry's status instead of
    // adding a second entry.
    ShortLocateRequest r{"L1", "AAPL", "D", "", 100, ShortLocateStatus::Pending, std::nullopt};
    s.apply(event::ShortLocateUpdate{r});
    r.status = ShortLocateStatus::Quoted;
    s.apply(event::ShortLocateUpdate{r});
    ASSERT_EQ(s.short_locates.size(), 1u);
    EXPECT_EQ(s.short_locates[0].status, ShortLocateStatus::Quoted);

    // Destinations are replaced as a whole list, and default routes are stored as a map from
    // account to instrument type to route.
    s.apply(event::ShortLocateDestinations{{"LOCA", "LOCB"}});
    EXPECT_EQ(s.short_locate_destinations, (std::vector<std::string>{"LOCA", "LOCB"}));
    s.apply(event::DefaultRoutes{{{"A", {{"STOCK", "SMART"}}}}});
    EXPECT_EQ(s.default_routes.at("A").at("STOCK"), "SMART");
}

// A rejection's first field is matched against both order_code and order_id. A rejection that
// gives only a symbol marks orders on that instrument whose status is exactly REJECTED.
TEST(AppState, RejectionsMatchByCodeOrRejectedSymbol) {
    AppState s;
    Order by_code = order("10");
    by_code.order_code = "C1";
    s.orders = {by_code, order("20", "AAPL", "REJECTED"), order("30", "AAPL", "Rejected"),
                order("40", "MSFT")};

    // With both the code and the symbol empty, a rejection matches no order at all.
    s.apply(event::OrderRejection{"", "", "nothing"});
    for (const auto& o : s.orders) EXPECT_EQ(o.reject_reason, std::nullopt);

    s.apply(event::OrderRejection{"C1", "", "by code"});
    s.apply(event::OrderRejection{"40", "", "by id"});
    s.apply(event::OrderRejection{"", "AAPL", "by symbol"});
    EXPECT_EQ(s.orders[0].reject_reason, "by code");
    EXPECT_EQ(s.orders[1].reject_reason, "by symbol");
    EXPECT_EQ(s.orders[2].reject_reason, std::nullopt);  // status must be exactly REJECTED
    EXPECT_EQ(s.orders[3].reject_reason, "by id");
    // Rejections only annotate reject_reason; no order is ever removed.
    EXPECT_EQ(s.orders.size(), 4u);
}

// Stream-only events pass through apply without touching the model.
TEST(AppState, IgnoresStreamOnlyEvents) {
    AppState s;
    s.apply(event::StreamIdle{});
    s.apply(event::MarketDepth{"AAPL", {}, {}});
    s.apply(event::TimeAndSale{"AAPL", "", 1, 2.0, 3.0});
    EXPECT_TRUE(s.quotes.empty());
}

// The body runs in a fresh process, with and without the debug switch.
TEST(AppStateTrace, DISABLED_Body) {
    // The order is deliberate. Positions, orders and metrics arrive before ACC1 is current, so
    // they are buffered or cached. The switch to ACC2 has no cached metrics, and ZZZ is unknown,
    // so each traced branch prints once.
    AppState s;
    Instrument inst = instrument("10", "AAPL");
    inst.additional_fields = std::map<std::string, std::string>{{"EASY_TO_BORROW", "true"}};
    s.apply(event::Instruments{{inst}});
    s.apply(event::Positions{"ACC1", {position(std::nullopt, "10"), position("X")}});
    s.apply(event::Orders{"ACC1", {order("1")}});
    s.apply(event::AccountMetrics{"ACC1", equity(100)});
    s.apply(accounts_event("ACC1"));
    s.apply(event::AccountSwitched{"ACC2"});
    s.apply(event::AccountSwitched{"ZZZ"});
    s.apply(event::PriceUpdate{PriceQuote{"AAPL", 1.5, std::nullopt, 2.0, std::nullopt, std::nullopt}});
    s.apply(event::ShortLocateDestinations{{"LOCA"}});
    s.apply(
        event::ShortLocateUpdate{ShortLocateRequest{"L1", "AAPL", "", "", 1, ShortLocateStatus::Quoted, {}}});
    s.apply(event::OrderRejection{"C", "S", "R"});
    s.apply(event::DefaultRoutes{{{"ACC1", {{"STOCK", "SMART"}}}}});
    s.apply(event::UserSettings{{{"a", "b"}, {"c", "d"}}});
}

// With nullptr the child prints nothing, and with an empty string it prints one [state] line per
// traced step. The buffered Positions and Orders events print only when installed. Metrics that
// arrive with no current account report current=None matches=true.
TEST(AppState, TraceLinesUnderDebugSwitch) {
    EXPECT_EQ(testing::run_self_test("AppStateTrace.DISABLED_Body", nullptr), "");
    EXPECT_EQ(testing::run_self_test("AppStateTrace.DISABLED_Body", ""),
              "[state] INSTRUMENT sym=Some(\"AAPL\") additionalFields=Some({\"EASY_TO_BORROW\": \"true\"})\n"
              "[state] ACCOUNT_METRICS accountId=\"ACC1\" current=None matches=true\n"
              "[state] Metrics values: equity=Some(100.0) bp=None openPl=None dayRpl=None\n"
              "[state] ACCOUNTS: old_current=None new_current=Some(\"ACC1\") available=2\n"
              "[state] Account changed — metrics_cached=true\n"
              "[state] Applying 2 buffered positions for account ACC1\n"
              "[state] Applying 1 buffered orders for account ACC1\n"
              "[state] ACCOUNT_SWITCHED: old=Some(\"ACC1\") new=ACC2\n"
              "[state] Switched to account ACC2, same=false, metrics_cached=false\n"
              "[state] ACCOUNT_SWITCHED: old=Some(\"ACC2\") new=ZZZ\n"
              "[state] ACCOUNT_SWITCHED: account ZZZ not found in accounts list\n"
              "[state] PRICE_UPDATE symbol=AAPL bid=Some(1.5) ask=None last=Some(2.0)\n"
              "[state] SHORT_LOCATE_DESTINATIONS: [\"LOCA\"]\n"
              "[state] SHORT_LOCATE_UPDATE: id=L1 symbol=AAPL status=Quoted\n"
              "[state] ORDER_REJECTION: code=C symbol=S reason=R\n"
              "[state] DEFAULT_ROUTES: {\"ACC1\": {\"STOCK\": \"SMART\"}}\n"
              "[state] USER_SETTINGS: 2 keys\n");
}

}  // namespace
}  // namespace corvax
