#pragma once
/// Typed records of the TWS API messages this client sends and receives.
///
/// Numbers TWS marks as "not available" (an empty field or one of its maximum
/// literals) are absent optionals where the field is optional, never huge values.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace corvax::tws {

/// A contract as it appears in requests and answers; unused fields stay empty.
struct Contract {
    std::int32_t con_id = 0;
    std::string symbol;
    std::string sec_type;
    std::string last_trade_date_or_contract_month;
    double strike = 0.0;
    std::string right;
    std::string multiplier;
    std::string exchange;
    std::string primary_exchange;
    std::string currency;
    std::string local_symbol;
    std::string trading_class;
    /// Company name; only matching-symbol answers fill it (contract details have none).
    std::string description;

    friend bool operator==(const Contract&, const Contract&) = default;
};

/// The stock contract for a symbol: STK routed SMART in USD.
Contract stock_contract(std::string symbol);

/// What an order placed by this client carries; every other attribute keeps TWS's default.
struct OrderRequest {
    std::string action;  ///< "BUY" or "SELL"
    double total_quantity = 0.0;
    std::string order_type;             ///< "MKT", "LMT", "STP" or "STP LMT"
    std::optional<double> limit_price;  ///< LMT and STP LMT only
    std::string tif;                    ///< "DAY", "GTC", "IOC", "FOK"
    std::string account;                ///< empty: TWS's default account
    std::optional<double> aux_price;    ///< the stop price of STP and STP LMT
    bool what_if = false;               ///< a preview: TWS checks the order and places nothing

    friend bool operator==(const OrderRequest&, const OrderRequest&) = default;
};

/// The account list TWS pushes after connecting and answers to a request (message 15).
struct ManagedAccounts {
    std::vector<std::string> accounts;
    friend bool operator==(const ManagedAccounts&, const ManagedAccounts&) = default;
};

/// The next order id TWS will accept from this client id (message 9).
struct NextValidId {
    std::int32_t order_id = 0;
    friend bool operator==(const NextValidId&, const NextValidId&) = default;
};

/// An error, warning or notice (message 4); `id` is a request id, an order id or -1.
struct ApiMessage {
    std::int32_t id = -1;
    std::int32_t code = 0;
    std::string message;
    std::string advanced_order_reject_json;
    friend bool operator==(const ApiMessage&, const ApiMessage&) = default;
};

/// Readable rendering of an API message, e.g. "TWS error 200 (id 9001): No security definition ...";
/// the gateway's text is quoted with `peer_text`.
std::string describe(const ApiMessage& message);

/// The order part of an open-order message.
struct OrderInfo {
    std::string action;
    double total_quantity = 0.0;
    std::string order_type;
    std::optional<double> limit_price;
    std::optional<double> aux_price;
    std::string tif;
    std::string oca_group;
    std::string account;
    std::string open_close;
    std::int32_t origin = 0;
    std::string order_ref;
    std::int32_t client_id = 0;
    std::int64_t perm_id = 0;
    bool outside_rth = false;
    bool hidden = false;
    std::string good_after_time;
    std::string good_till_date;
    std::string model_code;
    std::int32_t parent_id = 0;
    bool what_if = false;
    friend bool operator==(const OrderInfo&, const OrderInfo&) = default;
};

/// The order-state part of an open-order message.
struct OrderState {
    std::string status;
    std::string init_margin_before;  ///< margin texts as TWS sends them; see `margin_value`
    std::string maint_margin_before;
    std::string equity_with_loan_before;
    std::string init_margin_change;
    std::string maint_margin_change;
    std::string equity_with_loan_change;
    std::string init_margin_after;
    std::string maint_margin_after;
    std::string equity_with_loan_after;
    std::optional<double> commission;
    std::optional<double> min_commission;
    std::optional<double> max_commission;
    std::string commission_currency;
    std::string warning_text;
    friend bool operator==(const OrderState&, const OrderState&) = default;
};

/// One open order as TWS reports it (message 5).
struct OpenOrder {
    std::int32_t order_id = 0;
    Contract contract;
    OrderInfo order;
    OrderState state;
    friend bool operator==(const OpenOrder&, const OpenOrder&) = default;
};

/// The latest status of an order (message 3).
struct OrderStatus {
    std::int32_t order_id = 0;
    std::string status;
    double filled = 0.0;
    double remaining = 0.0;
    double avg_fill_price = 0.0;
    std::int64_t perm_id = 0;
    std::int32_t parent_id = 0;
    double last_fill_price = 0.0;
    std::int32_t client_id = 0;
    std::string why_held;
    std::optional<double> mkt_cap_price;
    friend bool operator==(const OrderStatus&, const OrderStatus&) = default;
};

/// End of an all-open-orders snapshot (message 53).
struct OpenOrderEnd {
    friend bool operator==(const OpenOrderEnd&, const OpenOrderEnd&) = default;
};

/// One fill (message 11); `req_id` is -1 when TWS sends it unasked.
struct Execution {
    std::int32_t req_id = -1;
    std::int32_t order_id = 0;
    Contract contract;
    std::string exec_id;
    std::string time;
    std::string account;
    std::string exchange;
    std::string side;
    double shares = 0.0;
    double price = 0.0;
    std::int64_t perm_id = 0;
    std::int32_t client_id = 0;
    std::int32_t liquidation = 0;
    double cum_qty = 0.0;
    double avg_price = 0.0;
    std::string order_ref;
    std::string ev_rule;
    std::optional<double> ev_multiplier;
    std::string model_code;
    std::int32_t last_liquidity = 0;
    bool pending_price_revision = false;
    friend bool operator==(const Execution&, const Execution&) = default;
};

/// Commission of one fill (message 59).
struct CommissionReport {
    std::string exec_id;
    std::optional<double> commission;
    std::string currency;
    std::optional<double> realized_pnl;
    std::optional<double> yield;
    std::int32_t yield_redemption_date = 0;
    friend bool operator==(const CommissionReport&, const CommissionReport&) = default;
};

/// One completed (filled, cancelled or inactive) order (message 101): the fields this client reads.
struct CompletedOrder {
    Contract contract;
    std::string action;
    double total_quantity = 0.0;  ///< often 0 for filled orders: use `filled_quantity`
    std::string order_type;
    std::optional<double> limit_price;
    std::optional<double> aux_price;
    std::string tif;
    std::string account;
    std::string order_ref;
    std::int64_t perm_id = 0;
    std::string status;
    std::optional<double> filled_quantity;
    std::string completed_time;    ///< e.g. "20250415 19:38:31 America/New_York"
    std::string completed_status;  ///< free text, e.g. "Filled Size: 100"
    friend bool operator==(const CompletedOrder&, const CompletedOrder&) = default;
};

/// End of a completed-orders answer (message 102).
struct CompletedOrdersEnd {
    friend bool operator==(const CompletedOrdersEnd&, const CompletedOrdersEnd&) = default;
};

/// End of the executions answering one request (message 55).
struct ExecutionEnd {
    std::int32_t req_id = 0;
    friend bool operator==(const ExecutionEnd&, const ExecutionEnd&) = default;
};

/// Which executions a request asks for; an empty text matches everything.
struct ExecutionFilter {
    std::int32_t client_id = 0;  ///< 0: every client
    std::string account;
    std::string time;  ///< only executions after this time, "yyyymmdd-hh:mm:ss" in UTC
    std::string symbol;
    std::string sec_type;
    std::string exchange;
    std::string side;  ///< "BUY" or "SELL"
    friend bool operator==(const ExecutionFilter&, const ExecutionFilter&) = default;
};

/// One position line (message 61).
struct PositionLine {
    std::string account;
    Contract contract;
    double position = 0.0;
    std::optional<double> avg_cost;  ///< absent when TWS marks it unset
    friend bool operator==(const PositionLine&, const PositionLine&) = default;
};

/// End of the position lines of a positions request (message 62).
struct PositionEnd {
    friend bool operator==(const PositionEnd&, const PositionEnd&) = default;
};

/// One account-summary line (message 63); the value is TWS's text.
struct AccountSummaryLine {
    std::int32_t req_id = 0;
    std::string account;
    std::string tag;
    std::string value;
    std::string currency;
    friend bool operator==(const AccountSummaryLine&, const AccountSummaryLine&) = default;
};

/// End of an account-summary answer (message 64).
struct AccountSummaryEnd {
    std::int32_t req_id = 0;
    friend bool operator==(const AccountSummaryEnd&, const AccountSummaryEnd&) = default;
};

/// One contract-details record (message 10).
struct ContractDetails {
    std::int32_t req_id = 0;
    Contract contract;
    std::string market_name;
    double min_tick = 0.0;
    std::string order_types;
    std::string valid_exchanges;
    std::int32_t price_magnifier = 0;
    std::int32_t under_con_id = 0;
    std::string long_name;
    std::string contract_month;
    std::string industry;
    std::string category;
    std::string subcategory;
    std::string time_zone_id;
    std::string trading_hours;  ///< ";"-separated sessions as TWS sends them
    std::string liquid_hours;
    std::string ev_rule;
    std::optional<double> ev_multiplier;
    std::vector<std::pair<std::string, std::string>> sec_id_list;
    std::int32_t agg_group = 0;
    std::string under_symbol;
    std::string under_sec_type;
    std::string market_rule_ids;
    std::string real_expiration_date;
    std::string stock_type;
    std::optional<double> min_size;
    std::optional<double> size_increment;
    std::optional<double> suggested_size_increment;

    /// The trading-hours sessions, split on ';' with empty pieces dropped.
    std::vector<std::string> trading_hours_entries() const;

    friend bool operator==(const ContractDetails&, const ContractDetails&) = default;
};

/// End of a contract-details answer (message 52).
struct ContractDetailsEnd {
    std::int32_t req_id = 0;
    friend bool operator==(const ContractDetailsEnd&, const ContractDetailsEnd&) = default;
};

/// One matching-symbols entry; the contract carries con_id, symbol, sec_type,
/// primary_exchange, currency and description.
struct SymbolSample {
    Contract contract;
    std::vector<std::string> derivative_sec_types;
    std::string issuer_id;
    friend bool operator==(const SymbolSample&, const SymbolSample&) = default;
};

/// The answer to a matching-symbols request (message 79).
struct SymbolSamples {
    std::int32_t req_id = 0;
    std::vector<SymbolSample> samples;
    friend bool operator==(const SymbolSamples&, const SymbolSamples&) = default;
};

/// One profit-and-loss update (message 94); each value is absent when TWS has none.
struct Pnl {
    std::int32_t req_id = 0;
    std::optional<double> daily;
    std::optional<double> unrealized;
    std::optional<double> realized;
    friend bool operator==(const Pnl&, const Pnl&) = default;
};

/// A price tick of a market-data request (message 1); the price is absent for TWS's -1
/// ("no data now"), and the size is the one TWS attaches to bid, ask and last ticks.
struct TickPrice {
    std::int32_t req_id = 0;
    std::int32_t tick_type = 0;
    std::optional<double> price;
    std::optional<double> size;
    std::int32_t attr_mask = 0;  ///< bit 0 canAutoExecute, bit 1 pastLimit, bit 2 preOpen
    friend bool operator==(const TickPrice&, const TickPrice&) = default;
};

/// A size tick of a market-data request (message 2); absent for -1 and the unset literals.
struct TickSize {
    std::int32_t req_id = 0;
    std::int32_t tick_type = 0;
    std::optional<double> size;
    friend bool operator==(const TickSize&, const TickSize&) = default;
};

/// A text tick of a market-data request (message 46), e.g. the last trade time in epoch seconds.
struct TickString {
    std::int32_t req_id = 0;
    std::int32_t tick_type = 0;
    std::string value;
    friend bool operator==(const TickString&, const TickString&) = default;
};

/// The kind of data a market-data request receives (message 58): 1 live, 2 frozen, 3 delayed, 4 delayed
/// frozen.
struct MarketDataType {
    std::int32_t req_id = 0;
    std::int32_t type = 0;
    friend bool operator==(const MarketDataType&, const MarketDataType&) = default;
};

/// One row change of a depth request (messages 12 and 13; `market_maker` is empty for 12).
struct DepthRow {
    std::int32_t req_id = 0;
    std::int32_t position = 0;
    std::string market_maker;
    std::int32_t operation = 0;  ///< 0 insert, 1 update, 2 delete
    std::int32_t side = 0;       ///< 0 ask, 1 bid
    double price = 0.0;
    double size = 0.0;
    friend bool operator==(const DepthRow&, const DepthRow&) = default;
};

/// One trade of a tick-by-tick request of kind Last (1) or AllLast (2) (message 99).
struct TickByTickTrade {
    std::int32_t req_id = 0;
    std::int32_t tick_type = 0;
    std::int64_t time = 0;  ///< epoch seconds
    double price = 0.0;
    double size = 0.0;
    std::int32_t attr_mask = 0;  ///< bit 0 pastLimit, bit 1 unreported
    std::string exchange;
    std::string special_conditions;
    friend bool operator==(const TickByTickTrade&, const TickByTickTrade&) = default;
};

/// A message this client does not use, skipped by its frame length.
struct OtherMessage {
    std::int32_t message_id = 0;
    friend bool operator==(const OtherMessage&, const OtherMessage&) = default;
};

/// Every decoded incoming message.
using IncomingMessage =
    std::variant<ManagedAccounts, NextValidId, ApiMessage, OpenOrder, OrderStatus, OpenOrderEnd, Execution,
                 CommissionReport, PositionLine, PositionEnd, AccountSummaryLine, AccountSummaryEnd,
                 ContractDetails, ContractDetailsEnd, SymbolSamples, Pnl, TickPrice, TickSize, TickString,
                 MarketDataType, DepthRow, TickByTickTrade, CompletedOrder, CompletedOrdersEnd, ExecutionEnd,
                 OtherMessage>;

}  // namespace corvax::tws
