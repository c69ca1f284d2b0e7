#pragma once
/// The Interactive Brokers implementation of the broker handle.

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "corvax/broker.hpp"
#include "tws/connection.hpp"

namespace corvax::ibkr {

class MarketSubscriptions;

/// The stop flag shared by the handle and the stream threads; set once by `disconnect`.
using ShutdownFlag = std::shared_ptr<std::atomic<bool>>;

/// One TWS API connection, the account the handle works on and the threads' stop flag.
/// Shared by the front end and the stream threads; every operation may run on any thread.
/// Each of the three cells has its own guard, held only to copy or replace the value:
/// no lock is held while talking to TWS and no code holds two of them.
class IbkrHandle final : public BrokerHandle {
  public:
    IbkrHandle(std::shared_ptr<tws::Connection> client, std::string account_id, ShutdownFlag shutdown);

    /// The shared connection, or `Config` "IBKR client disconnected" after `disconnect`.
    Result<std::shared_ptr<tws::Connection>> client() const;
    /// A copy of the account the handle works on.
    std::string account_id() const;
    /// The stop flag shared with the stream threads.
    const ShutdownFlag& shutdown() const { return shutdown_; }
    /// The open market-data requests, shared with the market-data thread.
    const std::shared_ptr<MarketSubscriptions>& market() const { return market_; }

    /// Submits a MARKET or LIMIT stock order for the current account: "Order {id} submitted".
    /// The side must be exactly "BUY" or "SELL", the quantity and a given limit price finite
    /// and above zero; every input is checked before TWS is contacted.
    Result<std::string> place_order(std::string_view symbol, std::string_view side, double quantity,
                                    std::string_view order_type, std::optional<double> limit_price,
                                    std::optional<double> stop_price, std::string_view time_in_force,
                                    std::optional<std::string> position_effect,
                                    std::optional<std::string> instrument_id) override;
    /// Sends the cancel and waits for a cancelled status (or the end of the answers):
    /// "Order {id} cancelled" means the cancel was sent, not that TWS confirmed it.
    Result<std::string> cancel_order(std::string_view account_id, std::string_view order_id) override;
    /// Always fails: this back end never closes positions itself.
    Result<std::string> close_position(std::string_view position_code, std::string_view symbol) override;
    /// Contracts matching a text, in TWS's order; `Config` "Symbol search failed: {}" on failure.
    Result<std::vector<SymbolSuggest>> search_symbol(std::string_view query) override;
    /// The first contract details of a US stock symbol (passed unchanged).
    Result<Instrument> get_instrument_info(std::string_view symbol) override;
    /// Replaces the current account and makes it the only one order history shows; sends
    /// nothing and checks nothing.
    Result<void> switch_account(std::string_view account_id) override;
    /// The current account's positions (empty when TWS could not be asked).
    Result<std::vector<Position>> get_positions() override;
    /// Every open order TWS reports, of every account.
    Result<std::vector<Order>> get_orders() override;
    std::string_view broker_name() const override { return "ibkr"; }
    /// Sends reqMktData for each symbol not yet subscribed (live data; the market-data thread
    /// asks again for delayed data when TWS refuses live data). Quotes arrive as `PriceUpdate`.
    Result<void> subscribe_quotes(const std::vector<std::string>& add) override;
    /// Cancels the depth of `remove` and sends smart-depth reqMktDepth for `add`; books arrive as
    /// `MarketDepth`.
    Result<void> subscribe_depth(const std::vector<std::string>& add,
                                 const std::vector<std::string>& remove) override;
    /// Cancels the prints of `remove` and sends reqTickByTickData "AllLast" for `add`; prints arrive as
    /// `TimeAndSale`.
    Result<void> subscribe_timeandsale(const std::vector<std::string>& add,
                                       const std::vector<std::string>& remove) override;
    /// Asks TWS for its completed orders and executions, then sends the orders of [from, to]
    /// as one `Orders` event per account (only the account chosen by `switch_account`, if one
    /// was) followed by `HistoryEnd` with its notes. Fails when the event stream has not been
    /// started or either request fails; then nothing is sent.
    Result<HistoryRequestSent> request_order_history(std::int64_t from_ms, std::int64_t to_ms) override;
    /// Gives the handle the stream's sender for the answers of later requests (order history).
    void attach_events(Sender<BrokerEvent> events);
    /// Drops that sender, so the stream's channel can close once its threads have ended.
    void detach_events();
    /// Not offered: `Unsupported` "short locates".
    Result<void> request_short_locate(std::string_view symbol, std::int64_t quantity,
                                      std::optional<std::string> destination) override;
    /// Not offered: `Unsupported` "short locates".
    Result<void> accept_short_locate(std::string_view locate_id) override;
    /// Not offered: `Unsupported` "short locates".
    Result<void> decline_short_locate(std::string_view locate_id) override;
    /// Cancels every open market-data request, sets the stop flag and drops the connection, which ends the
    /// subscriptions once the last reference is gone. Writes its "[ibkr] disconnect: ..." lines; idempotent.
    void disconnect() override;

    /// Places the order as a what-if (whatIf 1) and waits up to 10 s for TWS's preview: margin
    /// before, change and after, commission and warnings. `Config` "what-if refused: {}" for an
    /// error about that order, "no what-if answer within 10s" when none came.
    Result<OrderPreview> preview_order(const OrderDraft& order) override;
    /// Submits a MKT, LMT, STP or STP LMT stock order for the current account; the TWS order id.
    Result<OrderAck> send_order(const OrderDraft& order) override;
    /// Sends the cancel and follows its answers for up to 10 s, so the answer is always `settled`:
    /// cancelled, filled, rejected (an error about that order, e.g. 10147) or unknown.
    Result<OrderAck> send_cancel(const Order& order) override;
    /// An opposite market order for `quantity`.
    Result<OrderAck> send_close(const Position& position, double quantity) override;

  private:
    mutable std::mutex client_mutex_;
    std::optional<std::shared_ptr<tws::Connection>> client_;
    mutable std::shared_mutex account_mutex_;
    std::string account_id_;
    bool account_chosen_ = false;
    mutable std::mutex events_mutex_;
    std::optional<Sender<BrokerEvent>> events_;
    ShutdownFlag shutdown_;
    std::shared_ptr<MarketSubscriptions> market_;
};

}  // namespace corvax::ibkr
