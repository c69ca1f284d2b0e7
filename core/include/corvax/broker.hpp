#pragma once
/// The seam between the front end and the broker back ends: events, the
/// request/response handle, the streamer and the session a connect returns.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "corvax/channel.hpp"
#include "corvax/error.hpp"
#include "corvax/events.hpp"
#include "corvax/order_entry.hpp"
#include "corvax/state.hpp"
#include "corvax/types.hpp"

namespace corvax {

/// A thread handle that detaches instead of terminating when dropped unjoined: the front
/// end never joins the stream thread, process exit ends it.
class JoinHandle {
  public:
    JoinHandle() = default;
    explicit JoinHandle(std::thread thread) : thread_(std::move(thread)) {}
    JoinHandle(JoinHandle&&) noexcept = default;
    JoinHandle& operator=(JoinHandle&& other) noexcept {
        if (this != &other) {
            detach();
            thread_ = std::move(other.thread_);
        }
        return *this;
    }
    ~JoinHandle() { detach(); }

    void join() {
        if (thread_.joinable()) thread_.join();
    }

  private:
    void detach() {
        if (thread_.joinable()) thread_.detach();
    }
    std::thread thread_;
};

/// What `BrokerStreamer::start` hands back: the event channel's receiving end and the
/// feeding thread.
struct EventStream {
    Receiver<BrokerEvent> events;
    JoinHandle thread;
};

/// Request/response interface of a connected broker. Every operation may be called
/// concurrently from several threads.
class BrokerHandle {
  public:
    virtual ~BrokerHandle() = default;

    /// Returns the broker's answer as text.
    virtual Result<std::string> place_order(std::string_view symbol, std::string_view side, double quantity,
                                            std::string_view order_type, std::optional<double> limit_price,
                                            std::optional<double> stop_price, std::string_view time_in_force,
                                            std::optional<std::string> position_effect,
                                            std::optional<std::string> instrument_id) = 0;
    /// `order_id` is the DXtrade order chain id.
    virtual Result<std::string> cancel_order(std::string_view account_id, std::string_view order_id) = 0;
    virtual Result<std::string> close_position(std::string_view position_code, std::string_view symbol) = 0;
    virtual Result<std::vector<SymbolSuggest>> search_symbol(std::string_view query) = 0;
    virtual Result<Instrument> get_instrument_info(std::string_view symbol) = 0;
    virtual Result<void> switch_account(std::string_view account_id) = 0;
    virtual Result<void> subscribe_quotes(const std::vector<std::string>& add);
    virtual Result<void> subscribe_depth(const std::vector<std::string>& add,
                                         const std::vector<std::string>& remove);
    virtual Result<void> subscribe_timeandsale(const std::vector<std::string>& add,
                                               const std::vector<std::string>& remove);
    virtual Result<std::vector<Position>> get_positions();
    virtual Result<std::vector<Order>> get_orders();
    /// "dxtrade" or "ibkr".
    virtual std::string_view broker_name() const = 0;
    /// Asks for the orders of [from, to] (epoch ms); they arrive later as `Orders` events.
    virtual Result<void> request_order_history(std::int64_t from_ms, std::int64_t to_ms);
    /// The quote arrives later as `ShortLocateUpdate` events.
    virtual Result<void> request_short_locate(std::string_view symbol, std::int64_t quantity,
                                              std::optional<std::string> destination);
    virtual Result<void> accept_short_locate(std::string_view locate_id);
    virtual Result<void> decline_short_locate(std::string_view locate_id);
    virtual void disconnect();

    // Order entry for a front end that trades. Each sends exactly what it says and nothing
    // else; what becomes of a sent order arrives later as `Orders`/`OrderRejection` events
    // (unless the answer says it is already `settled`).

    /// Sends only the broker's pre-trade check of `order` (DXtrade: the buying-power
    /// pre-check; IBKR: a what-if order) and returns what it says; nothing is placed.
    virtual Result<OrderPreview> preview_order(const OrderSpec& order) = 0;
    /// Sends `order` once for the current account (no pre-check) and returns the broker's answer.
    virtual Result<OrderAck> send_order(const OrderSpec& order) = 0;
    /// Sends the cancel of `order`, a record of the broker's open orders (DXtrade cancels by its
    /// "orderChainId", IBKR by its "orderId").
    virtual Result<OrderAck> send_cancel(const Order& order) = 0;
    /// Sends what closes `quantity` (unsigned, at most the position's size) of `position`:
    /// DXtrade closes a whole position with its close request and part of one with an opposite
    /// market order; IBKR always with an opposite market order.
    virtual Result<OrderAck> send_close(const Position& position, double quantity) = 0;
};

/// Starts the background event stream; `start` may be called once.
class BrokerStreamer {
  public:
    virtual ~BrokerStreamer() = default;
    virtual Result<EventStream> start() = 0;
};

/// What a back end's connect returns.
struct BrokerSession {
    AppState state;
    std::shared_ptr<BrokerHandle> handle;
    std::unique_ptr<BrokerStreamer> streamer;
};

}  // namespace corvax
