/*
 * A hand-built broker session for tests: FakeHandle stands in for the broker's command side and
 * FakeStreamer for its event side. Each command on FakeHandle appends a short text to `calls` and
 * returns a result the test set beforehand. History and locate requests go through `answer()`, and
 * order sends, cancels and closes go through `sent()`; both run `after_request` only on success. A
 * test usually makes a channel, gives its receiver to FakeStreamer and keeps the sender, so
 * `after_request` can push the broker's answer onto the same stream the code under test reads.
 */
#pragma once
// A broker session built by hand: a scripted handle and a streamer whose channel the
// test feeds. Records what the commands asked for.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "corvax/broker.hpp"

namespace corvax::testing {

class FakeHandle : public BrokerHandle {
  public:
    // Entries are "verb arguments" texts in call order, e.g. `request_order_history(5, 9)` adds
    // "history 5 9". `cancel_order` and `send_cancel` both record "cancel <id>", and
    // `close_position` and `send_close` both start with "close", so a check on `calls` cannot tell
    // those pairs apart.
    std::vector<std::string> calls;
    // Called without a check, so a test that searches must set it first; an empty std::function
    // throws std::bad_function_call.
    std::function<Result<std::vector<SymbolSuggest>>(std::string_view)> on_search;
    std::function<Result<Instrument>(std::string_view)> on_instrument;
    // When unset, `answer()` treats the request as succeeded.
    std::function<Result<void>()> on_request;  // history and locate requests
    // Runs only after a successful request or send, never after a failed one.
    std::function<void()> after_request;       // e.g. pushes the answer onto the stream
    Result<void> switch_result{};
    // Returned by both `accept_short_locate` and `decline_short_locate`.
    Result<void> accept_result{};
    // Starts as a default-built preview, so previews succeed unless a test puts an error here.
    Result<OrderPreview> preview_result{OrderPreview{}};
    Result<OrderAck> send_result{OrderAck{}};

    // Ignores every argument and answers with an empty order id.
    Result<std::string> place_order(std::string_view, std::string_view, double, std::string_view,
                                    std::optional<double>, std::optional<double>, std::string_view,
                                    std::optional<std::string>, std::optional<std::string>) override {
        calls.push_back("place");
        return std::string();
    }
    Result<std::string> cancel_order(std::string_view, std::string_view id) override {
        calls.push_back("cancel " + std::string(id));
        return std::string();
    }
    Result<std::string> close_position(std::string_view code, std::string_view) override {
        calls.push_back("close " + std::string(code));
        return std::string();
    }
    Result<std::vector<SymbolSuggest>> search_symbol(std::string_view q) override {
        calls.push_back("search " + std::string(q));
        return on_search(q);
    }
    Result<Instrument> get_instrument_info(std::string_view s) override {
        calls.push_back("instrument " + std::string(s));
        return on_instrument(s);
    }
    Result<void> switch_account(std::string_view id) override {
        calls.push_back("switch " + std::string(id));
        return switch_result;
    }
    Result<void> subscribe_quotes(const std::vector<std::string>& add) override {
        calls.push_back("quotes " + std::to_string(add.size()));
        return {};
    }
    Result<void> subscribe_depth(const std::vector<std::string>& add,
                                 const std::vector<std::string>& remove) override {
        calls.push_back("depth " + std::to_string(add.size()) + " " + std::to_string(remove.size()));
        return {};
    }
    Result<void> subscribe_timeandsale(const std::vector<std::string>& add,
                                       const std::vector<std::string>& remove) override {
        calls.push_back("prints " + std::to_string(add.size()) + " " + std::to_string(remove.size()));
        return {};
    }
    Result<std::vector<Position>> get_positions() override {
        calls.push_back("positions");
        return std::vector<Position>{};
    }
    Result<std::vector<Order>> get_orders() override {
        calls.push_back("orders");
        return std::vector<Order>{};
    }
    void disconnect() override { calls.push_back("disconnect"); }
    std::string_view broker_name() const override { return "fake"; }
    Result<HistoryRequestSent> request_order_history(std::int64_t from, std::int64_t to) override {
        calls.push_back("history " + std::to_string(from) + " " + std::to_string(to));
        // On failure the error from `on_request` is passed on unchanged; on success the returned
        // text repeats the `calls` entry, e.g. "history 5 9".
        if (auto r = answer(); !r) return fail(r.error());
        return HistoryRequestSent{"history " + std::to_string(from) + " " + std::to_string(to), "listening"};
    }
    Result<void> request_short_locate(std::string_view symbol, std::int64_t qty,
                                      std::optional<std::string> destination) override {
        // A missing destination is written as "-", e.g. "locate AAPL 100 -".
        calls.push_back("locate " + std::string(symbol) + " " + std::to_string(qty) + " " +
                        destination.value_or("-"));
        return answer();
    }
    Result<void> accept_short_locate(std::string_view id) override {
        calls.push_back("accept " + std::string(id));
        return accept_result;
    }
    Result<void> decline_short_locate(std::string_view id) override {
        calls.push_back("decline " + std::string(id));
        return accept_result;
    }

    Result<OrderPreview> preview_order(const OrderDraft& o) override {
        calls.push_back("preview " + describe(o));
        return preview_result;
    }
    Result<OrderAck> send_order(const OrderDraft& o) override {
        calls.push_back("send " + describe(o));
        return sent();
    }
    Result<OrderAck> send_cancel(const Order& o) override {
        calls.push_back("cancel " + o.order_id.value_or("?"));
        return sent();
    }
    Result<OrderAck> send_close(const Position& p, double quantity) override {
        // std::to_string of a double keeps six decimals, so closing 5 of AAPL records "close AAPL
        // 5.000000".
        calls.push_back("close " + p.symbol.value_or("?") + " " + std::to_string(quantity));
        return sent();
    }

  private:
    static std::string describe(const OrderDraft& o) {
        return std::string(to_string(o.side)) + " " + std::to_string(o.quantity) + " " + o.symbol + " " +
               std::string(to_string(o.kind));
    }
    // `after_request` runs only when `send_result` holds a success; the stored result is returned
    // either way.
    Result<OrderAck> sent() {
        if (send_result && after_request) after_request();
        return send_result;
    }
    Result<void> answer() {
        // Calls `on_request` at most once per request, so a scripted sequence of answers advances
        // one step per call.
        auto r = on_request ? on_request() : Result<void>{};
        if (r && after_request) after_request();
        return r;
    }
};

static_assert(StatesEveryOperation<FakeHandle>);

/// Hands out a prepared channel; the test keeps (or drops) the sender.
class FakeStreamer : public BrokerStreamer {
  public:
    explicit FakeStreamer(Receiver<BrokerEvent> rx) : rx_(std::move(rx)) {}
    // Moves the prepared receiver into the stream; the `JoinHandle` is default-built, with no
    // thread behind it.
    Result<EventStream> start() override { return EventStream{std::move(rx_), JoinHandle{}}; }

  private:
    Receiver<BrokerEvent> rx_;
};

}  // namespace corvax::testing
