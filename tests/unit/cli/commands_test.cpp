/*
 * Tests the CLI command runners against a FakeHandle for requests and a FakeStreamer that reads
 * broker events from a channel. Each test sets hooks on the handle; after_request sends events
 * right after the command's request, which stands in for the broker's replies. Resetting the
 * sender closes the stream, and the runners report that as a disconnect. Assertions compare the
 * exact text on standard output and standard error and the returned status. The same file also
 * covers the date and New York time helpers and the UTF-8 text helpers the commands use.
 */
#include "commands.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>

#include "fake_broker.hpp"
#include "history_time.hpp"
#include "text.hpp"

namespace corvax::cli {
namespace {

using namespace std::chrono_literals;
using testing::FakeHandle;
using testing::FakeStreamer;

/// A session around a fake handle; `tx` feeds the event stream; `waits` are short ones
/// for the commands that listen on the stream.
struct Fixture {
    // Short waits keep the cases that expect a timeout fast.
    Waits waits{200ms, 200ms, 300ms};
    std::shared_ptr<FakeHandle> handle = std::make_shared<FakeHandle>();
    // Optional, so a test can reset it and drop the only sender, which ends the stream the
    // streamer reads.
    std::optional<Sender<BrokerEvent>> tx;
    BrokerSession session;
    std::ostringstream out, err;

    // The receiving end goes to the FakeStreamer, and the session shares the handle with the test
    // so the test can set hooks and read calls.
    Fixture() {
        auto [sender, receiver] = make_channel<BrokerEvent>();
        tx.emplace(std::move(sender));
        session.handle = handle;
        session.streamer = std::make_unique<FakeStreamer>(std::move(receiver));
    }
    // Hooks capture the fixture by reference, so it must stay at one address.
    Fixture(const Fixture&) = delete;
    Fixture& operator=(const Fixture&) = delete;
    Io io() { return Io{out, err}; }
};

// A nullopt name tests the fallback heading, which shows the upper-cased query ("=== AAPL ===").
SymbolSuggest suggest(std::optional<std::string> name) {
    SymbolSuggest s;
    s.name = std::move(name);
    s.description = "Apple Inc";
    s.exchange = "NASDAQ";
    return s;
}

TEST(Lookup, PrintsBestMatchAndBorrowStatus) {
    Fixture f;
    // BAD fails, NONE finds nothing, AAPL matches without a name and any other query matches
    // "MSFT.X".
    f.handle->on_search = [](std::string_view q) -> Result<std::vector<SymbolSuggest>> {
        if (q == "BAD") return fail(Error::http("boom"));
        if (q == "NONE") return std::vector<SymbolSuggest>{};
        return std::vector<SymbolSuggest>{
            suggest(q == "AAPL" ? std::nullopt : std::optional<std::string>("MSFT.X"))};
    };
    // The instrument lookup fails only for MSFT, so that result prints just its description and
    // exchange. Both borrow keys are present, and the expected "ETB" shows that the "Y" value is
    // the one used.
    f.handle->on_instrument = [](std::string_view q) -> Result<Instrument> {
        if (q == "MSFT") return fail(Error::http("no info"));
        Instrument i;
        i.additional_fields =
            std::map<std::string, std::string>{{"easyToBorrow", "Y"}, {"easy_to_borrow", "N"}};
        i.quantity_increment = 1.0;
        i.price_increment = 0.01;
        i.open = false;
        return i;
    };
    // Each query after the first is preceded by a blank line, even when it fails. That gives one
    // "\n" before AAPL, one for "none" and one before MSFT.X, hence "No\n\n\n===".
    cmd::Lookup c{{"bad", "aapl", "none", "msft"}};
    EXPECT_EQ(run_lookup(c, f.session, f.io()), 0);
    EXPECT_EQ(f.out.str(),
              "\n=== AAPL ===\nDescription: Apple Inc\nExchange:    NASDAQ\n"
              "Borrow:      ETB (Easy to Borrow)\nQty Incr:    1\nPrice Incr:  0.01\nMarket Open: No\n"
              "\n\n=== MSFT.X ===\nDescription: Apple Inc\nExchange:    NASDAQ\n");
    EXPECT_EQ(f.err.str(),
              "Symbol search failed for 'BAD': HTTP error: boom\nNo results for 'NONE'\n"
              "Instrument info failed for 'MSFT': HTTP error: no info\n");
    // calls[0] and calls[1] are the searches for BAD and AAPL; the instrument request uses the
    // upper-cased query even when the match has another name.
    EXPECT_EQ(f.handle->calls[2], "instrument AAPL");  // the query, not the matched name
}

TEST(Lookup, BorrowValuesTable) {
    // "true" and "1" mean easy and "0" and "N" mean hard. "True" in capitals and the empty string
    // are shown raw, and an absent key shows "--". The upper-case key name is recognised as well.
    const std::pair<std::optional<std::string>, const char*> cases[] = {
        {"true", "Borrow:      ETB (Easy to Borrow)"},
        {"1", "Borrow:      ETB (Easy to Borrow)"},
        {"0", "Borrow:      HTB (Hard to Borrow)"},
        {"N", "Borrow:      HTB (Hard to Borrow)"},
        {"True", "Borrow:      True (raw)"},
        {"", "Borrow:       (raw)"},
        {std::nullopt, "Borrow:      --"},
    };
    for (const auto& [value, line] : cases) {
        Fixture f;
        // An empty suggestion and instrument leave out the description, exchange, increment and
        // market lines; only the heading and the borrow line remain.
        f.handle->on_search = [](std::string_view) { return std::vector<SymbolSuggest>{SymbolSuggest{}}; };
        f.handle->on_instrument = [&](std::string_view) -> Result<Instrument> {
            Instrument i;
            if (value) i.additional_fields = std::map<std::string, std::string>{{"EASY_TO_BORROW", *value}};
            return i;
        };
        run_lookup(cmd::Lookup{{"x"}}, f.session, f.io());
        EXPECT_EQ(f.out.str(), std::string("=== X ===\n") + line + "\n");
    }
}

// Control bytes from the broker are printed as \xNN: ESC, BEL, newline and the lone byte 0x9b.
// Escape sequences therefore cannot act on the terminal.
TEST(Lookup, BrokerTextsReachTheTerminalQuoted) {
    Fixture f;
    f.handle->on_search = [](std::string_view) {
        SymbolSuggest s;
        s.name = "EVIL\x1b]0;owned\x07";
        s.description = "line\nbreak";
        s.exchange = "X\x9b";
        return std::vector<SymbolSuggest>{s};
    };
    f.handle->on_instrument = [](std::string_view) -> Result<Instrument> {
        Instrument i;
        i.additional_fields = std::map<std::string, std::string>{{"easyToBorrow", "\x1b[2J"}};
        return i;
    };
    EXPECT_EQ(run_lookup(cmd::Lookup{{"x"}}, f.session, f.io()), 0);
    EXPECT_EQ(f.out.str(),
              "=== EVIL\\x1b]0;owned\\x07 ===\nDescription: line\\x0abreak\nExchange:    X\\x9b\n"
              "Borrow:      \\x1b[2J (raw)\n");
}

// A quoted locate gets a rate of 0.0123456, printed as $0.0123, and a total of 12.3456, printed as
// $12.35.
ShortLocateRequest locate(std::string id, std::string symbol, bool quoted) {
    ShortLocateRequest r{std::move(id), std::move(symbol),          "LOCA",      "",
                         100,           ShortLocateStatus::Pending, std::nullopt};
    if (quoted) {
        r.status = ShortLocateStatus::Quoted;
        r.quote = ShortLocateQuote{"2024-03-05 16:00", 100, 0.0123456, 12.3456};
    }
    return r;
}

TEST(Locate, RequestWaitsForItsSymbolsQuote) {
    Fixture f;
    f.session.state.short_locate_destinations = {"LOCA", "LOCB"};
    // This update is queued before the request and must be drained unread, or it would be taken as
    // the answer.
    f.tx->send(event::ShortLocateUpdate{locate("OLD", "AAPL", true)});  // queued before: drained
    // The command must skip the update for another symbol and the StreamIdle, then accept "Aapl",
    // because the symbol match ignores case.
    f.handle->after_request = [&] {
        f.tx->send(event::ShortLocateUpdate{locate("X1", "MSFT", true)});
        f.tx->send(event::StreamIdle{});
        f.tx->send(event::ShortLocateUpdate{locate("L-123", "Aapl", true)});
    };
    // With no destination given, the first available one (LOCA) is used, and the request goes out
    // with the symbol in upper case.
    EXPECT_EQ(run_locate(cmd::LocateRequest{"aapl", 100, std::nullopt}, f.session, f.io(), f.waits), 0);
    EXPECT_EQ(f.handle->calls, (std::vector<std::string>{"locate AAPL 100 LOCA"}));
    EXPECT_EQ(f.err.str(),
              "Using destination: LOCA\nRequesting short locate: AAPL x 100 shares via LOCA...\n"
              "Waiting for quote (up to 30s)...\n");
    EXPECT_EQ(f.out.str(),
              "=== Short Locate Result ===\nID:          L-123\nSymbol:      Aapl\nRequested:   100 shares\n"
              "Status:      Quoted\nAvailable:   100 shares\nRate/Share:  $0.0123\nTotal Cost:  $12.35\n"
              "Expires:     2024-03-05 16:00\n\nTo accept:  corvax-cli locate accept L-123\n"
              "To decline: corvax-cli locate decline L-123\n");
}

TEST(Locate, RequestEndings) {
    struct Case {
        cmd::LocateRequest request;
        std::vector<std::string> destinations;
        bool close_stream;
        int status;
        const char* err_tail;
    };
    // Quantity 0 and an empty destination list both stop before any request. An explicit
    // destination is sent even when the list is empty. Both a timeout and a closed stream still
    // return 0.
    const Case cases[] = {
        {{"AAPL", 0, std::nullopt}, {"LOCA"}, false, 1, "Quantity must be a positive number.\n"},
        {{"AAPL", 5, std::nullopt},
         {},
         false,
         1,
         "No short locate destinations available. Cannot submit request.\n"},
        {{"AAPL", 5, "D9"}, {}, false, 0, "Timed out waiting for locate quote.\n"},
        {{"AAPL", 5, "D9"}, {}, true, 0, "WS disconnected.\n"},
    };
    for (const auto& c : cases) {
        Fixture f;
        f.session.state.short_locate_destinations = c.destinations;
        // Dropping the sender after the request makes the wait end with a disconnect.
        if (c.close_stream) f.handle->after_request = [&] { f.tx.reset(); };
        EXPECT_EQ(run_locate(c.request, f.session, f.io(), f.waits), c.status);
        const std::string err = f.err.str();
        EXPECT_TRUE(err.ends_with(c.err_tail)) << err;
        EXPECT_EQ(f.out.str(), "");
    }
    Fixture f;
    // A refused request returns 1, and the HTTP error is printed after "Request failed:".
    f.handle->on_request = [] { return Result<void>(fail(Error::http("Short locate not supported"))); };
    EXPECT_EQ(run_locate(cmd::LocateRequest{"AAPL", 5, "D"}, f.session, f.io(), f.waits), 1);
    EXPECT_TRUE(f.err.str().ends_with("Request failed: HTTP error: Short locate not supported\n"));
}

TEST(Locate, ListDestinationsAcceptDecline) {
    Fixture f;
    EXPECT_EQ(run_locate(cmd::LocateList{}, f.session, f.io(), f.waits), 0);
    EXPECT_EQ(run_locate(cmd::LocateDestinations{}, f.session, f.io(), f.waits), 0);
    EXPECT_EQ(f.out.str(), "No short locate requests.\nNo short locate destinations available.\n");

    Fixture g;
    // In the list, IDs are cut to 12 characters, and a pending locate shows "--" for every quote
    // column.
    g.session.state.short_locates = {locate("ABCDEFGHIJKLMNOP", "AAPL", true), locate("L2", "MSFT", false)};
    g.session.state.short_locate_destinations = {"LOCA"};
    run_locate(cmd::LocateList{}, g.session, g.io(), g.waits);
    run_locate(cmd::LocateDestinations{}, g.session, g.io(), g.waits);
    EXPECT_EQ(g.out.str(),
              "ID           Symbol     ReqQty     Status     AvailQty   Rate/Share  TotalCost\n" +
                  std::string(76, '-') +
                  "\nABCDEFGHIJKL AAPL          100     Quoted          100       0.0123      12.35\n"
                  "L2           MSFT          100    Pending           --           --         --\n"
                  "=== Short Locate Destinations ===\n  LOCA\n");

    Fixture h;
    EXPECT_EQ(run_locate(cmd::LocateAccept{"L1"}, h.session, h.io(), h.waits), 0);
    EXPECT_EQ(run_locate(cmd::LocateDecline{"L1"}, h.session, h.io(), h.waits), 0);
    EXPECT_EQ(h.out.str(), "Locate L1 accepted.\nLocate L1 declined.\n");
    // Once this is set to a failure, both accept and decline print the error and return 1.
    h.handle->accept_result = fail(Error::http("nope"));
    EXPECT_EQ(run_locate(cmd::LocateAccept{"L1"}, h.session, h.io(), h.waits), 1);
    EXPECT_EQ(run_locate(cmd::LocateDecline{"L1"}, h.session, h.io(), h.waits), 1);
    EXPECT_EQ(
        h.err.str(),
        "Failed to accept locate L1: HTTP error: nope\nFailed to decline locate L1: HTTP error: nope\n");
}

// Builds an order with only its two time fields and its symbol, so the tests can exercise sorting
// and missing values.
Order timed(std::optional<std::string> transaction, std::optional<std::string> issue, std::string symbol) {
    Order o;
    o.transaction_time = std::move(transaction);
    o.issue_time = std::move(issue);
    o.instrument = std::move(symbol);
    return o;
}

TEST(OrderHistory, CollectsSortsAndPrintsEachFormat) {
    Order full = timed("2024-03-05T15:00:00.123Z", std::nullopt, "AAPL");
    full.side = "BUY";
    full.type = "LIMIT";
    full.status = "FILLED";
    full.quantity = 10;
    full.limit_price = 187.5;
    full.average_price = 187.25;
    full.filled_quantity = 10;
    full.time_in_force = "DAY";
    full.order_chain_id = "C1";
    const std::vector<Order> first = {full, timed(std::nullopt, "2024-03-05T14:00:00Z", "MSFT")};
    const std::vector<Order> second = {timed(std::nullopt, std::nullopt, "X,Y")};

    auto run = [&](std::string output) {
        Fixture f;
        // A StreamIdle between the two account batches does not end the collection: all 3 orders
        // are counted.
        f.handle->after_request = [&] {
            f.tx->send(event::Orders{"A1", first});
            f.tx->send(event::StreamIdle{});
            f.tx->send(event::Orders{"A2", second});
        };
        cmd::OrderHistory c;
        c.from = "2024-03-10";
        c.to = "2024-03-10";
        c.output = output;
        EXPECT_EQ(run_order_history(c, f.session, f.io(), f.waits), 0);
        // 2024-03-10 is the spring DST change in New York. The day starts at 00:00 EST, which is
        // 05:00 UTC (1710046800000 ms), and ends at 23:59:59.999 EDT, which is 03:59:59.999 UTC
        // the next day (1710129599999), a 23-hour span.
        EXPECT_EQ(f.handle->calls, (std::vector<std::string>{"history 1710046800000 1710129599999"}));
        EXPECT_EQ(f.err.str(),
                  "Requesting order history: 2024-03-10 05:00:00 UTC to 2024-03-11 03:59:59.999 UTC (ET)\n"
                  "3 orders found.\n");
        return f.out.str();
    };
    // Orders are sorted by time, with the undated one first. The comma in "X,Y" is quoted, missing
    // fields are empty, quantities have 1 decimal place and prices have 4.
    EXPECT_EQ(run("csv"),
              "time,symbol,side,type,status,qty,limit_price,fill_price,filled_qty,tif,order_chain_id\n"
              ",\"X,Y\",,,,,,,,,\n"
              "2024-03-05T14:00:00Z,MSFT,,,,,,,,,\n"
              "2024-03-05T15:00:00.123Z,AAPL,BUY,LIMIT,FILLED,10.0,187.5000,187.2500,10.0,DAY,C1\n");
    // "CSV" in capitals does not match csv, so the table is printed. In it, times are cut to
    // seconds, missing text is "?", a missing quantity is 0.0 and missing prices are "--".
    EXPECT_EQ(
        run("CSV"),
        "Time                 Symbol     Side     Type      Qty      Limit       Fill   Filled     Status\n" +
            std::string(96, '-') +
            "\n--                   X,Y           ?        ?      0.0         --         --       --         "
            " ?\n"
            "2024-03-05T14:00:00  MSFT          ?        ?      0.0         --         --       --          "
            "?\n"
            "2024-03-05T15:00:00  AAPL        BUY    LIMIT     10.0     187.50     187.25     10.0     "
            "FILLED\n");
    // Every order, in the printed order, each with every member the order carries.
    const std::string json = run("json");
    const auto parsed = nlohmann::json::parse(json, nullptr, false);
    ASSERT_FALSE(parsed.is_discarded()) << json;
    ASSERT_TRUE(parsed.is_array()) << json;
    // The MSFT order has only an issue time and still sorts before AAPL's transaction time, so the
    // issue time stands in when the transaction time is missing.
    const std::vector<Order> sorted = {second[0], first[1], first[0]};
    ASSERT_EQ(parsed.size(), sorted.size()) << json;
    for (std::size_t i = 0; i < sorted.size(); ++i) {
        EXPECT_EQ(parsed[i], nlohmann::json(order_to_json(sorted[i]))) << i;
    }
    EXPECT_EQ(parsed[0]["instrument"], "X,Y");
    EXPECT_EQ(parsed[1]["issueTime"], "2024-03-05T14:00:00Z");
    EXPECT_EQ(parsed[2]["transactionTime"], "2024-03-05T15:00:00.123Z");
    EXPECT_EQ(parsed[2]["limitPrice"], 187.5);
    EXPECT_EQ(parsed[2]["filledQuantity"], 10.0);
    EXPECT_EQ(parsed[2]["timeInForce"], "DAY");
    // The JSON is indented by two spaces, and unset members such as account are written as null.
    EXPECT_TRUE(json.starts_with("[\n  {\n    \"account\": null,\n")) << json;
}

TEST(OrderHistory, FailuresAndEmptyResult) {
    struct Case {
        std::optional<std::string> account, from, to;
        int status;
        const char* err;
    };
    // A failed account switch and a bad from date stop the run. A bad to date gives the same error
    // without the format hint. A valid range with no events returns 0 and reports that nothing was
    // found.
    const Case cases[] = {
        {"A9", std::nullopt, std::nullopt, 1, "Failed to switch to account A9: HTTP error: refused\n"},
        {std::nullopt, "2024-13-01", std::nullopt, 1,
         "Invalid date '2024-13-01': input is out of range (expected YYYY-MM-DD)\n"},
        {std::nullopt, "2024-03-01", "2024-13-01", 1, "Invalid date '2024-13-01': input is out of range\n"},
        {std::nullopt, "2024-03-01", "2024-03-02", 0, "No orders found for the specified date range.\n"},
    };
    for (const auto& c : cases) {
        Fixture f;
        // The switch fails in every case, but only the case with an account gets as far as
        // switching.
        f.handle->switch_result = fail(Error::http("refused"));
        cmd::OrderHistory h;
        h.account = c.account;
        h.from = c.from;
        h.to = c.to;
        EXPECT_EQ(run_order_history(h, f.session, f.io(), f.waits), c.status);
        EXPECT_TRUE(f.err.str().ends_with(c.err)) << f.err.str();
    }
}

// io.json overrides the csv output option: standard output is always a single object with an
// "orders" array, which is empty when nothing arrives.
TEST(OrderHistory, JsonIsOneDocumentWhateverTheOutputOption) {
    for (const bool arrives : {false, true}) {
        Fixture f;
        if (arrives) {
            f.handle->after_request = [&] {
                f.tx->send(event::Orders{"A1", {timed(std::nullopt, std::nullopt, "AAPL")}});
            };
        }
        cmd::OrderHistory c;
        c.output = "csv";
        Io io = f.io();
        io.json = true;
        EXPECT_EQ(run_order_history(c, f.session, io, f.waits), 0);
        const auto doc = nlohmann::json::parse(f.out.str());
        EXPECT_EQ(
            doc, arrives ? nlohmann::json::parse(
                               R"({"orders": [)" +
                               dump_json(order_to_json(timed(std::nullopt, std::nullopt, "AAPL")), -1) + "]}")
                         : nlohmann::json::parse(R"({"orders": []})"));
        // Standard error is the text run's: an empty result is still reported there.
        EXPECT_EQ(f.err.str().ends_with("No orders found for the specified date range.\n"), !arrives);
    }
}

TEST(ProbeHistory, DumpsOrdersAndNotesOtherEvents) {
    Fixture f;
    // Orders already in the state are listed as the handshake orders, and the Orders event queued
    // before the request is counted as "pre-POST ws".
    f.session.state.orders = {timed(std::nullopt, std::nullopt, "AAPL")};
    f.tx->send(event::Orders{"A1", {Order{}, Order{}}});
    // After the request, the non-order events are each noted as "other event". The later Orders
    // event is dumped as JSON on standard output, and the reset ends the run with "disconnected".
    f.handle->after_request = [&] {
        f.tx->send(event::StreamIdle{});
        f.tx->send(event::AccountSwitched{"A1"});
        f.tx->send(event::Orders{"A1", {timed(std::nullopt, std::nullopt, "MSFT")}});
        f.tx.reset();
    };
    EXPECT_EQ(run_probe_history(cmd::ProbeHistory{}, f.session, f.io(), f.waits), 0);
    const std::string err = f.err.str();
    EXPECT_TRUE(err.starts_with(
        "Orders from WS handshake: 1\n  [handshake] AAPL ? chain=?\n[pre-POST ws] got 2 orders\n"
        "POST /api/orders/historyToOrders from="))
        << err;
    EXPECT_TRUE(
        err.ends_with("POST sent, listening for WS response...\n[ws] other event: Discriminant(1)\n"
                      "[ws] disconnected\n"))
        << err;
    const std::string out = f.out.str();
    EXPECT_TRUE(out.starts_with("=== ORDERS event: account=A1 count=1 ===\n{\n  \"account\": null,")) << out;
    EXPECT_TRUE(out.ends_with("}\nTotal orders received: 1\n")) << out;
}

TEST(HistoryTime, DatesAndNewYorkInstants) {
    EXPECT_EQ(parse_date("2024-13-01").error(), "input is out of range");
    EXPECT_EQ(parse_date("2024-02-30").error(), "input is out of range");
    EXPECT_EQ(parse_date("abc").error(), "input contains invalid characters");
    EXPECT_EQ(parse_date("2024-03").error(), "premature end of input");
    EXPECT_EQ(parse_date("2024-03-01x").error(), "trailing input");
    ASSERT_TRUE(parse_date("2024-03-05").has_value());

    const CivilDate spring{2024, 3, 10}, fall{2024, 11, 3};
    // On the spring-forward day, 02:30 does not exist and gives nullopt. On the fall-back day, the
    // ambiguous 01:30 resolves to its EDT instance, 05:30 UTC.
    EXPECT_EQ(new_york_ms(spring, 2, 30, 0), std::nullopt);                        // does not exist
    EXPECT_EQ(utc_text(*new_york_ms(fall, 1, 30, 0)), "2024-11-03 05:30:00 UTC");  // the earlier (EDT) one
    EXPECT_EQ(new_york_text(*new_york_ms(CivilDate{2024, 3, 5}, 0, 0, 0)), "2024-03-05 00:00:00 EST");
    // Milliseconds are shown when non-zero: 1709615400123 is 05:10:00.123 UTC.
    EXPECT_EQ(utc_text(1709615400123), "2024-03-05 05:10:00.123 UTC");
}

TEST(Text, UpperCasingAndCuts) {
    EXPECT_EQ(to_upper("aapl"), "AAPL");
    // to_upper works on UTF-8 characters: ß becomes "SS" and é becomes É.
    EXPECT_EQ(to_upper("stra\xc3\x9f"
                       "e"),
              "STRASSE");
    EXPECT_EQ(to_upper("\xc3\xa9t\xc3\xa9"), "\xc3\x89T\xc3\x89");
    EXPECT_TRUE(equals_ignore_ascii_case("Aapl", "AAPL"));
    // first_chars counts characters, not bytes: 3 characters of "ébcdef" give "ébc", which is 4
    // bytes.
    EXPECT_EQ(first_chars("\xc3\xa9"
                          "bcdef",
                          3),
              "\xc3\xa9"
              "bc");
}

}  // namespace
}  // namespace corvax::cli
