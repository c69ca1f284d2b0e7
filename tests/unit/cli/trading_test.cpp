// The trading commands against the fake broker: what reached the broker, what did not, the
// confirmation, the audit log and the exit statuses.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "commands.hpp"
#include "fake_broker.hpp"

namespace corvax::cli {
namespace {

// Each test gets a rig whose session shows paper account ACC1 with one working order 9001. The
// fake handle records every broker call in `calls`, which the tests compare, and its instrument
// lookup answers with a 0.01 price step and a whole-unit quantity step.
struct Rig {
    std::shared_ptr<testing::FakeHandle> handle = std::make_shared<testing::FakeHandle>();
    // Holds the sending side of the fake streamer's channel, so a test can queue a price quote
    // before placing or push an order update from inside the send.
    std::optional<Sender<BrokerEvent>> tx;
    BrokerSession session;
    std::ostringstream out, err;
    Trading trading;
    Waits waits;
    std::filesystem::path dir;

    Rig() {
        char tmpl[] = "/tmp/corvax-trading-XXXXXX";
        // The audit log sits in a `state` subdirectory that does not yet exist, so a test can
        // check that refusing an order never created it. The destructor removes the whole
        // temporary parent.
        dir = std::filesystem::path(::mkdtemp(tmpl)) / "state";
        auto [s, r] = make_channel<BrokerEvent>();
        tx.emplace(std::move(s));
        session.handle = handle;
        session.streamer = std::make_unique<testing::FakeStreamer>(std::move(r));
        Account a;
        a.id = "ACC1";
        a.paper_money = true;
        session.state.current_account = a;
        Order o;
        o.order_id = "9001";
        o.order_chain_id = "77001";
        o.status = "WORKING";
        session.state.orders.push_back(o);
        handle->on_instrument = [](std::string_view) {
            Instrument i;
            i.price_increment = 0.01;
            i.quantity_increment = 1;
            return Result<Instrument>(i);
        };
        trading.audit_log = dir / "orders.jsonl";
        // These short waits keep tests that get no broker answer from stalling.
        waits.order_follow = std::chrono::milliseconds(300);
        waits.order_quote = std::chrono::milliseconds(200);
    }
    ~Rig() { std::filesystem::remove_all(dir.parent_path()); }
    Rig(const Rig&) = delete;
    Rig& operator=(const Rig&) = delete;
    int place(cmd::OrderPlace c) { return run_order(cmd::Order{c}, session, Io{out, err}, waits, trading); }
};

cmd::OrderPlace buy(double q, std::optional<double> limit = {}) {
    cmd::OrderPlace c;
    c.symbol = "aapl";
    c.quantity = q;
    c.limit_price = limit;
    return c;
}

// Without a terminal or --yes, the order still gets its instrument, quote and preview calls but is
// never sent, and no audit line is written.
TEST(TradingCommands, NoTerminalNoYesSendsNothing) {
    Rig r;
    EXPECT_EQ(r.place(buy(10, 190.0)), 1);
    EXPECT_NE(r.err.str().find("refusing to send an order without confirmation: pass --yes\n"),
              std::string::npos);
    EXPECT_EQ(r.handle->calls,
              (std::vector<std::string>{"instrument AAPL", "quotes 1", "preview BUY 10.000000 AAPL LIMIT"}));
    EXPECT_FALSE(std::filesystem::exists(r.dir));
}

// The risk check runs after the instrument and quote lookups but before the preview, so only two
// calls are recorded.
TEST(TradingCommands, RiskRefusalSendsNothing) {
    Rig r;
    r.trading.risk.max_quantity = 5;
    auto c = buy(10, 190.0);
    c.yes = true;
    EXPECT_EQ(r.place(c), 1);
    EXPECT_EQ(r.err.str(), "Order not sent: refused by max_quantity: quantity 10 is above the limit 5\n");
    EXPECT_EQ(r.handle->calls, (std::vector<std::string>{"instrument AAPL", "quotes 1"}));
}

TEST(TradingCommands, TerminalAnswers) {
    Rig r;
    r.trading.terminal = true;
    r.trading.read_answer = [] { return std::optional<std::string>("n"); };
    EXPECT_EQ(r.place(buy(10, 190.0)), 1);
    EXPECT_NE(r.err.str().find("Send this order? [y/N] not sent\n"), std::string::npos) << r.err.str();
    // Three calls (instrument, quotes and preview) mean no send was made after the "n" answer.
    EXPECT_EQ(r.handle->calls.size(), 3u);
}

TEST(TradingCommands, SentAndWorkingThenAuditLines) {
    Rig r;
    r.trading.terminal = true;
    // The answer is accepted with surrounding spaces and in mixed case.
    r.trading.read_answer = [] { return std::optional<std::string>(" Yes "); };
    OrderAck ack;
    ack.order_id = "9101";
    ack.logged_request = "POST x";
    r.handle->send_result = ack;
    // Runs after the send request and queues an Orders event for the acknowledged id. The
    // follow-up wait then finds 9101 in WORKING and prints it.
    r.handle->after_request = [&] {
        Order o;
        o.order_id = "9101";
        o.status = "WORKING";
        r.tx->send(event::Orders{"ACC1", {o}});
    };
    EXPECT_EQ(r.place(buy(10, 190.0)), 0) << r.err.str();
    EXPECT_EQ(r.out.str(), "working: order 9101 (WORKING)\n");
    // The intent line is written before the send and the outcome line after it.
    std::ifstream in(r.dir / "orders.jsonl");
    std::string a, b;
    std::getline(in, a);
    std::getline(in, b);
    EXPECT_NE(a.find("\"event\":\"intent\""), std::string::npos) << a;
    EXPECT_NE(b.find("\"outcome\":\"working\""), std::string::npos) << b;
}

TEST(TradingCommands, SilentIsUnknownAndCancelUnknownOrder) {
    Rig r;
    auto c = buy(10, 190.0);
    c.yes = true;
    // No send result is set and no order event arrives, so the order's fate is unknown and the
    // exit status is 3.
    EXPECT_EQ(r.place(c), 3);
    EXPECT_EQ(r.out.str(), "sent; no answer within 10s: check `corvax-cli orders` before sending it again\n");
    Rig k;
    EXPECT_EQ(run_order(cmd::Order{cmd::OrderCancel{"4242", true}}, k.session, Io{k.out, k.err}, k.waits,
                        k.trading),
              1);
    // The rig's only open order is 9001, so cancelling 4242 is refused before any broker call.
    EXPECT_EQ(k.err.str(), "Cancel not sent: no open order 4242 in account ACC1\n");
    EXPECT_TRUE(k.handle->calls.empty());
}

// A send that failed is a rejection only when the broker refused it (a 4xx status); a 5xx or a
// broken transport may come after the order was taken, so its fate is unknown.
TEST(TradingCommands, AFailedSendIsRejectedOnlyWhenTheBrokerRefusedIt) {
    struct Case {
        Error error;
        int status;
        const char* outcome;
    } const cases[] = {
        {Error::http_status(400, "https://p/api/orders/single", "bad order"), 1, "rejected"},
        {Error::http_status(502, "https://p/api/orders/single", "bad gateway"), 3, "unknown"},
        {Error::http_status(504, "https://p/api/orders/single", ""), 3, "unknown"},
        {Error::http("Timeout was reached"), 3, "unknown"},
    };
    // For every kind of failure the order is sent exactly once and never retried. The second audit
    // line records the outcome.
    for (const auto& c : cases) {
        Rig r;
        r.handle->send_result = fail(c.error);
        auto order = buy(10, 190.0);
        order.yes = true;
        EXPECT_EQ(r.place(order), c.status) << c.error.display();
        EXPECT_EQ(r.handle->calls.back(), "send BUY 10.000000 AAPL LIMIT");
        EXPECT_EQ(std::count_if(r.handle->calls.begin(), r.handle->calls.end(),
                                [](const std::string& call) { return call.starts_with("send "); }),
                  1);
        std::ifstream in(r.dir / "orders.jsonl");
        std::string intent, outcome;
        std::getline(in, intent);
        std::getline(in, outcome);
        EXPECT_NE(outcome.find(fmt::format("\"outcome\":\"{}\"", c.outcome)), std::string::npos) << outcome;
    }
}

// A market buy of 10 with the ask at 190.1 gives a notional of 10 × 190.1 = 1901.00. The ask is
// used, not the last price of 190, which would give 1900.00.
TEST(TradingCommands, TheTicketShowsTheCurrentQuoteThoughNoRuleNeedsIt) {
    Rig r;
    PriceQuote quote;
    quote.symbol = "AAPL";
    quote.bid = 189.9;
    quote.ask = 190.1;
    quote.last = 190.0;
    r.tx->send(event::PriceUpdate{quote});
    auto c = buy(10);
    c.preview = true;
    EXPECT_EQ(r.place(c), 0);
    EXPECT_NE(r.err.str().find("Quote:     bid 189.9 / ask 190.1 / last 190\nNotional:  1901.00\n"),
              std::string::npos)
        << r.err.str();
}

// No price event is queued, so the max_notional rule has nothing to multiply and refuses the
// order.
TEST(TradingCommands, NotionalNeedsAQuote) {
    Rig r;
    r.trading.risk.max_notional = 1000;
    auto c = buy(10);
    c.yes = true;
    EXPECT_EQ(r.place(c), 1);
    EXPECT_EQ(r.err.str(), "Order not sent: refused by max_notional: no quote for AAPL within 1s\n");
}

}  // namespace
}  // namespace corvax::cli
