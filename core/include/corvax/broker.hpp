#pragma once
/// The seam between the front end and the broker back ends: events, the
/// request/response handle, the streamer and the session a connect returns.

#include <concepts>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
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

/// What a back end did to ask for order history, in its own words: the diagnostic
/// narration of `probe-history` comes from here.
struct HistoryRequestSent {
    std::string request;    ///< what was sent, e.g. "POST /api/orders/historyToOrders from=1 to=2"
    std::string listening;  ///< what happens next, e.g. "POST sent, listening for WS response..."
};

/// Request/response interface of a connected broker. Every operation may be called
/// concurrently from several threads. The interface has no default bodies: each back end
/// states every operation, and one it does not offer fails with `Error::unsupported`
/// (its broker name and the capability's name); no operation reports success without
/// having done its work. A part of the connect-time picture a back end could not load is
/// reported as a failure (never as an empty list in its place).
class BrokerHandle {
  public:
    virtual ~BrokerHandle() = default;

    /// Returns the broker's answer as text.
    virtual Result<std::string> place_order(std::string_view symbol, std::string_view side, double quantity,
                                            std::string_view order_type, std::optional<double> limit_price,
                                            std::optional<double> stop_price, std::string_view time_in_force,
                                            std::optional<std::string> position_effect,
                                            std::optional<std::string> instrument_id) = 0;
    /// `order_id` is the broker's order id (the DXtrade order chain id).
    virtual Result<std::string> cancel_order(std::string_view account_id, std::string_view order_id) = 0;
    /// Closes one position; returns the broker's answer as text.
    virtual Result<std::string> close_position(std::string_view position_code, std::string_view symbol) = 0;
    /// Instruments matching a text, in the broker's order.
    virtual Result<std::vector<SymbolSuggest>> search_symbol(std::string_view query) = 0;
    /// The reference data of one symbol.
    virtual Result<Instrument> get_instrument_info(std::string_view symbol) = 0;
    /// Makes `account_id` the account later operations work on.
    virtual Result<void> switch_account(std::string_view account_id) = 0;
    /// Adds quote interest; quotes arrive later as events.
    virtual Result<void> subscribe_quotes(const std::vector<std::string>& add) = 0;
    /// Changes order-book interest; books arrive later as events.
    virtual Result<void> subscribe_depth(const std::vector<std::string>& add,
                                         const std::vector<std::string>& remove) = 0;
    /// Changes time-and-sales interest; prints arrive later as events.
    virtual Result<void> subscribe_timeandsale(const std::vector<std::string>& add,
                                               const std::vector<std::string>& remove) = 0;
    /// The current account's positions as the broker reports them now.
    virtual Result<std::vector<Position>> get_positions() = 0;
    /// The open orders as the broker reports them now.
    virtual Result<std::vector<Order>> get_orders() = 0;
    /// "dxtrade" or "ibkr".
    virtual std::string_view broker_name() const = 0;
    /// Asks for the orders of [from, to] (epoch ms); they arrive later as `Orders` events.
    /// Returns what was sent.
    virtual Result<HistoryRequestSent> request_order_history(std::int64_t from_ms, std::int64_t to_ms) = 0;
    /// The quote arrives later as `ShortLocateUpdate` events.
    virtual Result<void> request_short_locate(std::string_view symbol, std::int64_t quantity,
                                              std::optional<std::string> destination) = 0;
    /// Accepts a quoted short locate; the outcome arrives as `ShortLocateUpdate` events.
    virtual Result<void> accept_short_locate(std::string_view locate_id) = 0;
    /// Declines a quoted short locate; the outcome arrives as `ShortLocateUpdate` events.
    virtual Result<void> decline_short_locate(std::string_view locate_id) = 0;
    /// Ends the session's work (threads, connection); idempotent.
    virtual void disconnect() = 0;

    // Order entry for a front end that trades. Each sends exactly what it says and nothing
    // else; what becomes of a sent order arrives later as `Orders`/`OrderRejection` events
    // (unless the answer says it is already `settled`).

    /// Sends only the broker's pre-trade check of `order` (DXtrade: the buying-power
    /// pre-check; IBKR: a what-if order) and returns what it says; nothing is placed.
    virtual Result<OrderPreview> preview_order(const OrderDraft& order) = 0;
    /// Sends `order` once for the current account (no pre-check) and returns the broker's answer.
    virtual Result<OrderAck> send_order(const OrderDraft& order) = 0;
    /// Sends the cancel of `order`, a record of the broker's open orders (DXtrade cancels by its
    /// "orderChainId", IBKR by its "orderId").
    virtual Result<OrderAck> send_cancel(const Order& order) = 0;
    /// Sends what closes `quantity` (unsigned, at most the position's size) of `position`:
    /// DXtrade closes a whole position with its close request and part of one with an opposite
    /// market order; IBKR always with an opposite market order.
    virtual Result<OrderAck> send_close(const Position& position, double quantity) = 0;
};

namespace detail {
template <class M>
struct member_owner;
template <class R, class C>
struct member_owner<R C::*> {
    using type = C;
};
/// Whether `&T::op` names a member declared in `T` itself rather than inherited.
template <class T, auto Member>
inline constexpr bool declared_in = std::is_same_v<typename member_owner<decltype(Member)>::type, T>;
}  // namespace detail

/// True when `T` declares every operation of `BrokerHandle` itself: each back end and each
/// test fake asserts it, so an operation added with an inherited body cannot slip through.
/// A new operation is added to this list together with the interface.
template <class T>
concept StatesEveryOperation =
    std::derived_from<T, BrokerHandle> && detail::declared_in<T, &T::place_order> &&
    detail::declared_in<T, &T::cancel_order> && detail::declared_in<T, &T::close_position> &&
    detail::declared_in<T, &T::search_symbol> && detail::declared_in<T, &T::get_instrument_info> &&
    detail::declared_in<T, &T::switch_account> && detail::declared_in<T, &T::subscribe_quotes> &&
    detail::declared_in<T, &T::subscribe_depth> && detail::declared_in<T, &T::subscribe_timeandsale> &&
    detail::declared_in<T, &T::get_positions> && detail::declared_in<T, &T::get_orders> &&
    detail::declared_in<T, &T::broker_name> && detail::declared_in<T, &T::request_order_history> &&
    detail::declared_in<T, &T::request_short_locate> && detail::declared_in<T, &T::accept_short_locate> &&
    detail::declared_in<T, &T::decline_short_locate> && detail::declared_in<T, &T::disconnect> &&
    detail::declared_in<T, &T::preview_order> && detail::declared_in<T, &T::send_order> &&
    detail::declared_in<T, &T::send_cancel> && detail::declared_in<T, &T::send_close>;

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
