#pragma once
/// The DXtrade implementations of the broker interface: the request handle and the streamer.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvax/broker.hpp"
#include "dxtrade/session/cookie_jar.hpp"
#include "dxtrade/session/http.hpp"
#include "dxtrade/session/ws.hpp"

namespace corvax::dxtrade {

/// A logged-in DXtrade session; shared, every operation may run on any thread.
class DxTradeHandle final : public BrokerHandle {
  public:
    std::shared_ptr<const HttpClient> agent;
    std::string base_url;     ///< without trailing "/"
    std::string csrf_token;   ///< empty when the login page held none
    std::string tracking_id;  ///< from the last handshake
    std::shared_ptr<SharedCookieJar> cookies;
    std::shared_ptr<SharedAccountId> account_id;
    std::optional<std::string> default_stock_route;

    /// The 16 request headers in order; the Cookie value is built under the jar's lock.
    HeaderList auth_headers() const;

    /// Writes "[sls] Cookie keys: [...] (len=N)" through `log_always`; the caller holds the jar's lock.
    static void log_cookie_keys(const CookieJar& jar);

    /// The body of a failed answer (merging its cookies into `jar`), or empty text for a
    /// failure without an answer; both cases write an "[sls]" debug-log line.
    static std::string extract_error_body(const HttpFailure& failure, SharedCookieJar& jar);

    /// "REJECTED: {}" from a JSON object's non-empty "message" (else "error") string.
    static std::optional<std::string> parse_sls_error(std::string_view body);

    /// Pre-check, then the order, with one header list; writes the "[order]" lines to standard
    /// error. The order answer's body, or `Config` (side, non-finite number), `Json`
    /// (unserializable payload; nothing sent), `Http`, `Io`.
    Result<std::string> place_order(std::string_view symbol, std::string_view side, double quantity,
                                    std::string_view order_type, std::optional<double> limit_price,
                                    std::optional<double> stop_price, std::string_view time_in_force,
                                    std::optional<std::string> position_effect,
                                    std::optional<std::string> instrument_id) override;
    /// POST /api/positions/close for the session's account; the answer body, or `Http`.
    Result<std::string> close_position(std::string_view position_code, std::string_view symbol) override;
    /// DELETE /api/orders/cancel; the answer body, or `Http`.
    Result<std::string> cancel_order(std::string_view account_id, std::string_view order_id) override;
    /// Symbol suggestions for STOCK and ETF; `Http` or `Io` "Failed to read JSON: {}".
    Result<std::vector<SymbolSuggest>> search_symbol(std::string_view query) override;
    /// One instrument's reference data; `Http` or `Io` "Failed to read JSON: {}".
    Result<Instrument> get_instrument_info(std::string_view symbol) override;
    /// Registers interest in quotes (two PUTs); never fails, answers are dropped.
    Result<void> subscribe_quotes(const std::vector<std::string>& add) override;
    /// Registers order-book interest (ORDER and COMPOSITE_REGIONAL per symbol); never fails.
    Result<void> subscribe_depth(const std::vector<std::string>& add,
                                 const std::vector<std::string>& remove) override;
    /// Registers time-and-sales interest; never fails.
    Result<void> subscribe_timeandsale(const std::vector<std::string>& add,
                                       const std::vector<std::string>& remove) override;
    /// Sends the account switch under the jar's lock; on success the account cell becomes `account_id`.
    Result<void> switch_account(std::string_view account_id) override;
    std::string_view broker_name() const override { return "dxtrade"; }
    /// The three short-locate requests share one fully logged ("[sls]") procedure; every error
    /// is `Http`: the server's "REJECTED: ..." text, or "Short locate {op} rejected|failed: ...".
    Result<void> request_short_locate(std::string_view symbol, std::int64_t quantity,
                                      std::optional<std::string> destination) override;
    Result<void> accept_short_locate(std::string_view locate_id) override;
    Result<void> decline_short_locate(std::string_view locate_id) override;
    /// POST /api/orders/historyToOrders; the answer is dropped and the call always succeeds:
    /// "POST /api/orders/historyToOrders from={} to={}", "POST sent, listening for WS response...".
    Result<HistoryRequestSent> request_order_history(std::int64_t from_ms, std::int64_t to_ms) override;
    /// Not offered: positions arrive on the stream only (`Unsupported` "positions on request").
    Result<std::vector<Position>> get_positions() override;
    /// Not offered: orders arrive on the stream only (`Unsupported` "open orders on request").
    Result<std::vector<Order>> get_orders() override;
    /// Nothing to end here: the handle holds no connection of its own (the stream thread owns
    /// the WebSocket and ends with the process).
    void disconnect() override;

    /// POSTs the order payload to the buying-power pre-check only; its figures are
    /// "resultingBP", "estimatedBPEffect" and "potentialDayTrader" (or "response", the answer
    /// cut to 500 characters, when it carries none); `Http` when the pre-check fails.
    Result<OrderPreview> preview_order(const OrderDraft& order) override;
    /// POSTs the order payload (no pre-check); the answer's "orderId" when it has one, the
    /// request id as the client order id, the payload with the request id's session part masked.
    Result<OrderAck> send_order(const OrderDraft& order) override;
    /// DELETEs by the order's account and "orderChainId"; `Config` when the record has no chain id.
    Result<OrderAck> send_cancel(const Order& order) override;
    /// The platform's close request for a whole position, an opposite CLOSING market order for part of it.
    Result<OrderAck> send_close(const Position& position, double quantity) override;

  private:
    /// The order payload under `request_id` for the session's account and route.
    Result<std::string> trading_payload(const OrderDraft& order, std::string_view request_id) const;
};

/// Reads a symbol-search answer: an object whose "suggests" (missing: no hits; null is a
/// fault) lists suggestion objects. Neither is taken in array form.
Result<std::vector<SymbolSuggest>> read_search_answer(const Json& value);

/// Starts the stream thread on the WebSocket left open by connect.
class DxTradeStreamer final : public BrokerStreamer {
  public:
    DxTradeStreamer(std::unique_ptr<WebSocket> websocket, std::optional<SessionRefresher> refresher)
        : websocket_(std::move(websocket)), refresher_(std::move(refresher)) {}

    /// Sets the 5 s read limit, creates the channel and starts the stream thread; callable once.
    Result<EventStream> start() override;

  private:
    std::unique_ptr<WebSocket> websocket_;
    std::optional<SessionRefresher> refresher_;
};

}  // namespace corvax::dxtrade
