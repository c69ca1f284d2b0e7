#pragma once
/// A TWS API client connection: the handshake, one reader thread that decodes and
/// routes every incoming message, and the requests the Interactive Brokers back end uses.
///
/// Every failure is an `Error` of kind Io whose `text()` is the client's own message
/// (for example "handshake failed: failed to fill whole buffer (server closed the
/// connection)"). The connection is shared by `std::shared_ptr`; it closes when the
/// last reference is released, and then every open stream and subscription ends.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "corvax/channel.hpp"
#include "corvax/error.hpp"
#include "tws/records.hpp"

namespace corvax::tws {

namespace detail {
class Session;
struct CloseNote;
/// Where the reader thread routes a registration's messages.
enum class Route {
    ReqId,
    Summary,
    Positions,
    OpenOrders,
    Cancel,
    Updates,
    Market,
    CompletedOrders,
    Executions
};
}  // namespace detail

/// Time limits of a connection.
struct ConnectOptions {
    /// Limit for the TCP connect.
    std::chrono::milliseconds connect_timeout{10000};
    /// Limit for the handshake answer, and again for the managed accounts and next valid id after startApi.
    std::chrono::milliseconds handshake_timeout{10000};
    /// Limit for the whole answer of a request, from the request to its last message (not
    /// for the order-update and PnL subscriptions).
    std::chrono::milliseconds answer_timeout{30000};
    /// Cap on the messages one answer may hold; past it the request fails.
    std::size_t max_answer_messages = 10000;
};

/// What the order-update subscription delivers: order events and notices.
using OrderUpdate = std::variant<OpenOrder, OrderStatus, Execution, CommissionReport, ApiMessage>;
/// What an all-open-orders snapshot delivers before its end marker.
using OpenOrdersItem = std::variant<OpenOrder, OrderStatus, ApiMessage>;
/// What a cancel request's answer stream delivers (statuses and messages for that order id).
using CancelAnswer = std::variant<OrderStatus, ApiMessage>;

/// What the market-data feed delivers: ticks, data types, depth rows, trades, and the
/// messages that carry no open request's id (errors of market-data requests among them).
using MarketMessage =
    std::variant<TickPrice, TickSize, TickString, MarketDataType, DepthRow, TickByTickTrade, ApiMessage>;
/// What a completed-orders request returned; `complete` is false when the answer limit
/// came before the end marker (the orders are then only the first ones TWS sent).
struct CompletedOrdersAnswer {
    std::vector<CompletedOrder> orders;
    bool complete = false;
};

/// What an executions request returned, with the commission reports that arrived before its
/// end marker; `complete` is false when the answer limit came first.
struct ExecutionsAnswer {
    std::vector<Execution> executions;
    std::vector<CommissionReport> commissions;
    bool complete = false;
};

/// A registration with the reader thread: a queue of routed messages that ends with the connection.
class RoutedStream {
  public:
    RoutedStream(RoutedStream&&) noexcept;
    RoutedStream& operator=(RoutedStream&&) noexcept;
    RoutedStream(const RoutedStream&) = delete;
    RoutedStream& operator=(const RoutedStream&) = delete;
    ~RoutedStream();

  protected:
    using Route = detail::Route;
    RoutedStream(std::weak_ptr<detail::Session> session, Route route, std::int32_t key,
                 Receiver<IncomingMessage> receiver, std::chrono::milliseconds limit);
    /// The next routed message before the request's deadline; an error when the connection
    /// ended, the deadline passed or the answer grew past its message cap.
    Result<IncomingMessage> receive();
    /// An error naming the messages dropped undecoded since the request began, if any:
    /// one of them may have belonged to this answer.
    std::optional<Error> lost_messages() const;
    /// Ends the registration (no more messages are routed here); idempotent.
    void release();

    std::weak_ptr<detail::Session> session_;
    std::shared_ptr<detail::CloseNote> close_note_;
    Route route_;
    std::int32_t key_;
    std::optional<Receiver<IncomingMessage>> receiver_;
    std::chrono::milliseconds limit_;
    std::chrono::steady_clock::time_point deadline_;
    std::size_t max_messages_ = 0;
    std::size_t received_ = 0;
    std::uint64_t failures_at_start_ = 0;
    bool released_ = false;

    friend class Connection;
};

/// Account-summary lines of one request until its end marker; cancel when done.
class AccountSummaryStream : public RoutedStream {
  public:
    /// The next line; nothing after the end marker; an error for a request-scoped TWS error,
    /// a closed connection, an answer past its deadline or message cap, or a lost message.
    Result<std::optional<AccountSummaryLine>> next();
    /// Sends the cancel (TWS would otherwise resend changes every few minutes) and ends the stream.
    void cancel();
    ~AccountSummaryStream();
    AccountSummaryStream(AccountSummaryStream&&) noexcept = default;
    std::int32_t req_id() const { return key_; }

  private:
    using RoutedStream::RoutedStream;
    bool ended_ = false;
    friend class Connection;
};

/// Position lines until the end marker; cancel when done (one positions request per connection at a time).
class PositionsStream : public RoutedStream {
  public:
    /// The next line; nothing after the end marker; an error when the connection ended, the
    /// answer ran past its deadline or message cap, or a message was lost undecoded.
    Result<std::optional<PositionLine>> next();
    /// Sends the cancel and ends the stream, letting the next positions request go.
    void cancel();
    ~PositionsStream();
    PositionsStream(PositionsStream&&) noexcept = default;

  private:
    using RoutedStream::RoutedStream;
    bool ended_ = false;
    friend class Connection;
};

/// An all-open-orders snapshot: open orders, statuses and notices until the end marker.
class OpenOrdersStream : public RoutedStream {
  public:
    /// The next item; nothing after the end marker; an error when the connection ended, the
    /// answer ran past its deadline or message cap, or a message was lost undecoded.
    Result<std::optional<OpenOrdersItem>> next();
    OpenOrdersStream(OpenOrdersStream&&) noexcept = default;

  private:
    using RoutedStream::RoutedStream;
    bool ended_ = false;
    friend class Connection;
};

/// The answers to one cancel request: statuses of that order and messages carrying its id.
class CancelOrderStream : public RoutedStream {
  public:
    /// The next answer; 202 "Order Canceled" and notices come as messages; any other TWS error
    /// for the order (10147, 161, ...) is an error, as are a closed connection and the time limit.
    Result<CancelAnswer> next();
    CancelOrderStream(CancelOrderStream&&) noexcept = default;
    std::int32_t order_id() const { return key_; }

  private:
    using RoutedStream::RoutedStream;
    friend class Connection;
};

/// The connection's order-update subscription: every order event and notice TWS sends.
class OrderUpdates : public RoutedStream {
  public:
    /// Takes the next update without waiting: Empty when none is queued, Closed once the connection ended.
    std::expected<OrderUpdate, RecvError> try_next();
    /// Waits at most `limit` for the next update.
    std::expected<OrderUpdate, RecvError> next_for(std::chrono::milliseconds limit);
    OrderUpdates(OrderUpdates&&) noexcept = default;

  private:
    using RoutedStream::RoutedStream;
    friend class Connection;
};

/// A profit-and-loss subscription for one account; blocking reads that end with the connection.
class PnlSubscription : public RoutedStream {
  public:
    /// Blocks for the next update; an error once the connection ended, the subscription was
    /// cancelled, or TWS answered with an error for it.
    Result<Pnl> next();
    /// Sends the cancel and ends the subscription (from the thread that reads it;
    /// other threads use `Connection::cancel_pnl`).
    void cancel();
    ~PnlSubscription();
    PnlSubscription(PnlSubscription&&) noexcept = default;
    std::int32_t req_id() const { return key_; }

  private:
    using RoutedStream::RoutedStream;
    bool cancelled_ = false;
    friend class Connection;
};

/// The connection's market-data feed: every market-data message of every request.
class MarketFeed : public RoutedStream {
  public:
    /// Waits at most `limit` for the next message; Closed once the connection ended.
    std::expected<MarketMessage, RecvError> next_for(std::chrono::milliseconds limit);
    /// Takes the next message without waiting.
    std::expected<MarketMessage, RecvError> try_next();
    MarketFeed(MarketFeed&&) noexcept = default;

  private:
    using RoutedStream::RoutedStream;
    friend class Connection;
};

/// One open TWS API connection. All operations may be called from several threads at once.
class Connection {
  public:
    /// Connects to "host:port" with a client id: TCP, handshake (v176..178), startApi, and waits
    /// until TWS has sent its managed accounts and next valid order id.
    static Result<std::shared_ptr<Connection>> connect(std::string_view address, std::int32_t client_id,
                                                       ConnectOptions options = {});

    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    /// The negotiated server version (176..178).
    int server_version() const;
    /// TWS's connection-time text from the handshake, kept verbatim.
    const std::string& connection_time() const;
    /// The client id this connection started the API with.
    std::int32_t client_id() const;
    /// Whether the socket has ended (closed by either side or failed).
    bool is_closed() const;

    /// Asks for the managed account codes and waits for the answer.
    Result<std::vector<std::string>> managed_accounts();

    /// Requests the account summary for a group ("All") and comma-joined tags.
    Result<AccountSummaryStream> request_account_summary(std::string_view group, std::string_view tags);
    /// Requests the positions of every accessible account; waits while another positions request is open.
    Result<PositionsStream> request_positions();
    /// Requests every open order of every client; waits while another snapshot is open.
    Result<OpenOrdersStream> request_all_open_orders();
    /// Opens a subscriber of the order-update subscription.
    Result<OrderUpdates> order_updates();

    /// Allocates the next order id from this connection's counter (atomically).
    std::int32_t next_order_id();
    /// Sends an order under an id from `next_order_id`. TWS refuses (error 103) an id not above
    /// every id it has seen, so threads placing concurrently should use `submit_order`.
    Result<void> place_order(std::int32_t order_id, const Contract& contract, const OrderRequest& order);
    /// Allocates the next order id and sends the order in one step, so ids reach TWS in
    /// increasing order even when several threads place orders; returns the id used.
    Result<std::int32_t> submit_order(const Contract& contract, const OrderRequest& order);
    /// Sends a cancel for an order and returns the stream of its answers.
    Result<CancelOrderStream> cancel_order(std::int32_t order_id);

    /// Asks for contracts matching a pattern; an error answer fails with "unexpected error: {}",
    /// and a connection that ends before the answer fails as every request does.
    Result<std::vector<SymbolSample>> matching_symbols(std::string_view pattern);
    /// Asks for the details of a contract: every record until the end marker (possibly none),
    /// or the TWS error answer as a failure.
    Result<std::vector<ContractDetails>> contract_details(const Contract& contract);

    /// Subscribes to the profit and loss of an account (empty model code for the whole account).
    Result<PnlSubscription> request_pnl(std::string_view account, std::string_view model_code);
    /// Cancels a PnL subscription by its request id from any thread; its reader then sees the end.
    Result<void> cancel_pnl(std::int32_t req_id);

    /// Opens a subscriber of the market-data feed (open it before sending the requests).
    Result<MarketFeed> market_feed();
    /// Sets the data type of later market-data requests (1 live, 3 delayed where not subscribed).
    Result<void> request_market_data_type(std::int32_t type);
    /// A fresh request id for the market-data requests (register it before sending, so no answer is missed).
    std::int32_t new_request_id();
    /// Requests streamed top-of-book ticks for a contract under `req_id`.
    Result<void> request_market_data(std::int32_t req_id, const Contract& contract);
    /// Cancels a market-data request.
    Result<void> cancel_market_data(std::int32_t req_id);
    /// Requests the depth rows of a contract under `req_id` (`smart`: aggregated over venues).
    Result<void> request_market_depth(std::int32_t req_id, const Contract& contract, std::int32_t rows,
                                      bool smart);
    /// Cancels a depth request with the flag it was sent with.
    Result<void> cancel_market_depth(std::int32_t req_id, bool smart);
    /// Requests live tick-by-tick data of a kind ("AllLast", "Last", ...) under `req_id`.
    Result<void> request_tick_by_tick(std::int32_t req_id, const Contract& contract, std::string_view kind);
    /// Cancels a tick-by-tick request.
    Result<void> cancel_tick_by_tick(std::int32_t req_id);
    /// Asks for the completed orders TWS still holds (only API orders when `api_only`) and
    /// collects them until the end marker or `limit` orders; waits while another such request is open.
    Result<CompletedOrdersAnswer> completed_orders(bool api_only, std::size_t limit);
    /// Asks for the executions matching `filter` and collects them with their commission reports
    /// until the end marker or `limit` executions; a TWS error for the request fails it.
    Result<ExecutionsAnswer> executions(const ExecutionFilter& filter, std::size_t limit);

    /// Messages that could not be decoded and were dropped (the stream stays in sync).
    std::uint64_t decode_failures() const;

  private:
    explicit Connection(std::shared_ptr<detail::Session> session);
    std::shared_ptr<detail::Session> session_;
};

}  // namespace corvax::tws
