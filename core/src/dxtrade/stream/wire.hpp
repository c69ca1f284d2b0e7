#pragma once
/// DXtrade stream wire records: the bodies of the WebSocket messages, read from
/// already parsed JSON values.
///
/// Each reader accepts the record as a JSON object (unknown keys ignored) or as a
/// JSON array holding the fields in declaration order; a scalar or null is a read
/// error. Field rules: optional (null or missing → absent), required (missing →
/// error), defaulted (missing → default, null → error). Integers must be JSON
/// integers that fit in 64 bits; doubles accept any JSON number.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "corvax/error.hpp"
#include "corvax/types.hpp"

namespace corvax::dxtrade {

/// One account as the platform lists it; `id` is a number or a string in practice.
struct DxTradeAccount {
    Json id;  ///< required; JSON null is a value
    std::optional<std::string> account_code;
    std::optional<bool> paper_money;
    std::optional<std::string> cash_type;
    std::optional<std::vector<std::string>> trade_asset_types;
    std::optional<std::string> currency;

    /// Turns the wire account into the broker-neutral `Account` (id via `value_to_string`).
    Account into_normalized() &&;

    friend bool operator==(const DxTradeAccount&, const DxTradeAccount&) = default;
};

/// Body of ACCOUNTS.
struct AccountsBody {
    std::optional<DxTradeAccount> current_account;   ///< "currentAccount", optional
    std::vector<DxTradeAccount> available_accounts;  ///< "availableAccounts", defaulted
};

/// Body of ACCOUNT_METRICS.
struct AccountMetricsBody {
    std::optional<AccountMetrics> all_metrics;  ///< "allMetrics", optional
};

/// One QUOTE entry; every field optional.
struct QuoteWire {
    std::optional<std::string> symbol;
    std::optional<double> bid;
    std::optional<double> ask;
    std::optional<double> mark_price;
    std::optional<std::int64_t> date;  ///< epoch milliseconds
};

/// One TRADE entry; every field optional.
struct TradeWire {
    std::optional<std::string> symbol;
    std::optional<double> last;
    std::optional<std::int64_t> volume;
    std::optional<std::int64_t> quantity;
    std::optional<std::int64_t> time;  ///< epoch milliseconds
    std::optional<std::int64_t> last_direction;
};

/// One SUMMARY entry; the five prices are read by the NaN-tolerant rule.
struct SummaryWire {
    std::optional<std::string> symbol;
    std::optional<double> day_high;
    std::optional<double> day_low;
    std::optional<double> day_open;
    std::optional<double> day_close_price;
    std::optional<double> prev_day_close;
    std::optional<std::int64_t> open_interest;
    std::optional<std::int64_t> quantity;
};

/// Body of SHORT_LOCATE_DESTINATIONS.
struct ShortLocateDestinationsBody {
    std::vector<std::string> destination_codes;  ///< "destinationCodes", defaulted
};

/// One SHORT_LOCATE_ORDER entry; "orderId" required, the rest defaulted.
struct ShortLocateOrderWire {
    std::int64_t order_id = 0;
    std::string account_id;
    std::string account_code;
    std::int64_t created_time = 0;  ///< epoch milliseconds
    std::string state;
    std::string symbol;
    std::int64_t requested_quantity = 0;
    std::int64_t offer_quantity = 0;
    std::int64_t filled_quantity = 0;
    double offer_price = 0.0;
    double fill_price = 0.0;
    double total_price = 0.0;
    std::string provider;
    std::int64_t expires_in = 0;
    std::optional<std::string> reject_reason;
};

/// Body of the four short-locate update types; every field optional.
struct ShortLocateUpdateBody {
    std::optional<std::string> id;
    std::optional<std::string> request_id;
    std::optional<std::string> symbol;
    std::optional<std::int64_t> requested_quantity;
    std::optional<std::int64_t> quantity;
    std::optional<std::string> destination;
    std::optional<std::string> status;
    std::optional<std::int64_t> available_quantity;
    std::optional<double> rate;
    std::optional<double> rate_per_share;
    std::optional<double> total_cost;
    std::optional<std::string> expires_at;
    std::optional<std::int64_t> expiration_time;  ///< epoch milliseconds
    std::optional<std::int64_t> created_time;     ///< epoch milliseconds
    std::optional<std::string> message;
};

/// Body of USER_SETTINGS.
struct UserSettingsBody {
    std::map<std::string, std::string> settings;  ///< "settings", required
};

/// Body of CMEG_DEFAULT_BROKERAGE_ROUTING: account id → (instrument kind → route).
struct DefaultRoutesBody {
    std::map<std::string, std::map<std::string, std::string>> default_routes;  ///< required
};

/// One exchange's share of a ladder level.
struct LadderExchangeWire {
    std::string exchange_code;  ///< required
    std::int64_t size = 0;      ///< defaulted
    friend bool operator==(const LadderExchangeWire&, const LadderExchangeWire&) = default;
};

/// One price level of a ladder book.
struct LadderLevelWire {
    double price = 0.0;                                ///< required
    std::int64_t size = 0;                             ///< required
    std::vector<LadderExchangeWire> market_maker_tos;  ///< "marketMakerTOs", defaulted
    friend bool operator==(const LadderLevelWire&, const LadderLevelWire&) = default;
};

/// The symbol and book kind of a ladder book.
struct LadderSymbolWire {
    std::string symbol;        ///< required
    std::string model_filter;  ///< required; "ORDER" for the order book
    friend bool operator==(const LadderSymbolWire&, const LadderSymbolWire&) = default;
};

/// One order book of a LADDER message.
struct LadderBookWire {
    LadderSymbolWire order_book_symbol;  ///< required
    std::vector<LadderLevelWire> bids;   ///< defaulted
    std::vector<LadderLevelWire> asks;   ///< defaulted
    friend bool operator==(const LadderBookWire&, const LadderBookWire&) = default;
};

/// One time-and-sales print.
struct TimeAndSaleEntryWire {
    std::int64_t time = 0;  ///< epoch milliseconds, required
    std::optional<std::string> exchange_code;
    double price = 0.0;  ///< required
    double size = 0.0;   ///< required
    std::optional<std::string> type;
    friend bool operator==(const TimeAndSaleEntryWire&, const TimeAndSaleEntryWire&) = default;
};

/// The prints of one symbol in a TIME_AND_SALE message.
struct TimeAndSaleSymbolWire {
    std::string symbol;                      ///< required
    std::vector<TimeAndSaleEntryWire> list;  ///< defaulted
    friend bool operator==(const TimeAndSaleSymbolWire&, const TimeAndSaleSymbolWire&) = default;
};

/// One order rejection found in a MESSAGE body (built by extraction, not read as a record).
struct OrderRejection {
    std::string code;
    std::string symbol;
    std::string reason;
    friend bool operator==(const OrderRejection&, const OrderRejection&) = default;
};

/// Readers of the wire records from a parsed JSON value; a `Json` error names the first fault.
Result<DxTradeAccount> read_dxtrade_account(const Json& value);
Result<AccountsBody> read_accounts_body(const Json& value);
Result<AccountMetricsBody> read_account_metrics_body(const Json& value);
Result<QuoteWire> read_quote_wire(const Json& value);
Result<TradeWire> read_trade_wire(const Json& value);
Result<SummaryWire> read_summary_wire(const Json& value);
Result<ShortLocateDestinationsBody> read_short_locate_destinations_body(const Json& value);
Result<ShortLocateOrderWire> read_short_locate_order_wire(const Json& value);
Result<ShortLocateUpdateBody> read_short_locate_update_body(const Json& value);
Result<UserSettingsBody> read_user_settings_body(const Json& value);
Result<DefaultRoutesBody> read_default_routes_body(const Json& value);
Result<LadderBookWire> read_ladder_book_wire(const Json& value);
Result<TimeAndSaleSymbolWire> read_time_and_sale_symbol_wire(const Json& value);

}  // namespace corvax::dxtrade
