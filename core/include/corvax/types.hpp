#pragma once
/// Broker-neutral trading records and how they cross the JSON boundary.
///
/// Every field of a JSON-read record is optional: a missing key or JSON null
/// leaves it absent, unknown keys are ignored. Records read under DXtrade's
/// key names (`Order`, `OrderLeg`, `Position`, `PositionKey`, `Instrument`,
/// `AccountMetrics`) have `read_*` functions taking a parsed value and
/// `parse_*` functions taking raw text, where a repeated key is an error.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "corvax/error.hpp"

namespace corvax {

using Json = nlohmann::json;

struct OrderLeg {
    std::optional<std::string> instrument;
    std::optional<std::string> position_effect;
    std::optional<double> price;
    std::optional<double> leg_ratio;
    std::optional<double> quantity;
    std::optional<double> filled_quantity;
    std::optional<double> remaining_quantity;
    std::optional<double> average_price;

    friend bool operator==(const OrderLeg&, const OrderLeg&) = default;
};

struct Order {
    std::optional<std::string> account;
    std::optional<std::string> order_id;
    std::optional<std::string> order_code;
    std::optional<std::int64_t> version;
    std::optional<std::string> client_order_id;
    std::optional<std::string> action_code;
    std::optional<std::int64_t> leg_count;
    std::optional<std::string> type;
    std::optional<std::string> instrument;  ///< the instrument's symbol
    std::optional<std::string> status;
    std::optional<bool> final_status;
    std::optional<std::string> side;
    std::optional<std::string> tif;
    std::optional<std::vector<OrderLeg>> legs;
    std::optional<std::string> issue_time;
    std::optional<std::string> transaction_time;
    std::optional<std::string> order_chain_id;
    std::optional<double> quantity;
    std::optional<double> limit_price;
    std::optional<double> average_price;
    std::optional<double> filled_quantity;
    std::optional<double> remaining_quantity;
    std::optional<std::string> reject_reason;
    std::optional<std::string> time_in_force;
    // Read but never written:
    std::optional<Json> instruments;
    std::optional<std::int64_t> created_time;    ///< epoch milliseconds
    std::optional<std::int64_t> modified_time;   ///< epoch milliseconds
    std::optional<std::int64_t> last_fill_time;  ///< epoch milliseconds

    friend bool operator==(const Order&, const Order&) = default;
};

struct PositionKey {
    std::optional<std::string> instrument_id;
    std::optional<std::string> position_code;

    friend bool operator==(const PositionKey&, const PositionKey&) = default;
};

struct Position {
    std::optional<std::string> uid;
    std::optional<std::string> account_id;
    std::optional<PositionKey> position_key;
    std::optional<double> quantity;
    std::optional<double> cost;
    std::optional<double> cost_basis;
    std::optional<double> open_cost;
    std::optional<double> margin_rate;
    std::optional<std::int64_t> time;
    std::optional<std::int64_t> modified_time;
    std::optional<std::string> user_login;
    std::optional<Json> take_profit;
    std::optional<Json> stop_loss;
    std::optional<std::string> symbol;

    friend bool operator==(const Position&, const Position&) = default;
};

struct Account {
    std::string id;
    std::optional<std::string> account_code;
    std::optional<std::string> cash_type;
    std::optional<std::vector<std::string>> trade_asset_types;
    std::optional<std::string> currency;
    /// true for a paper (demo) account, false for a live one, absent when unknown.
    std::optional<bool> paper_money;

    friend bool operator==(const Account&, const Account&) = default;
};

struct AccountMetrics {
    std::optional<double> available_funds;
    std::optional<double> open_pl;
    std::optional<double> equity;
    std::optional<double> initial_margin;
    std::optional<double> maintenance_margin;
    std::optional<double> net_liquidation;
    std::optional<double> cash_without_loan;
    std::optional<double> stock_buying_power;
    std::optional<double> settled_funds;
    std::optional<double> day_closed_pl;
    std::optional<double> day_net_pl;
    std::optional<double> day_open_pl;

    friend bool operator==(const AccountMetrics&, const AccountMetrics&) = default;
};

/// Whether a symbol can be borrowed for a short sale, as the broker classifies it.
struct BorrowStatus {
    enum class Kind { EasyToBorrow, HardToBorrow, Unrecognised };
    Kind kind = Kind::Unrecognised;
    std::string raw;  ///< the broker's own value

    friend bool operator==(const BorrowStatus&, const BorrowStatus&) = default;
};

struct Instrument {
    std::optional<std::string> id;
    std::optional<std::string> symbol;
    std::optional<std::string> description;
    std::optional<std::string> type;
    std::optional<std::string> subtype;
    std::optional<std::string> currency;
    std::optional<std::int32_t> currency_precision;
    std::optional<std::int32_t> precision;
    std::optional<double> pips_size;
    std::optional<double> quantity_increment;
    std::optional<std::int32_t> quantity_precision;
    std::optional<double> price_increment;
    std::optional<double> lot_size;
    std::optional<double> multiplier;
    std::optional<bool> open;  ///< whether the market is open
    std::optional<std::string> trading_hours;
    std::optional<std::map<std::string, std::string>> additional_fields;
    /// Set by the back end; absent when the broker did not say.
    std::optional<BorrowStatus> borrow;

    friend bool operator==(const Instrument&, const Instrument&) = default;
};

struct PriceQuote {
    std::string symbol;
    std::optional<double> bid;
    std::optional<double> ask;
    std::optional<double> last;
    std::optional<std::int64_t> time;  ///< epoch milliseconds
    std::optional<std::int64_t> volume;
    std::optional<double> bid_size{};
    std::optional<double> ask_size{};
    std::optional<double> last_size{};
    /// The previous session's closing price.
    std::optional<double> prev_close{};
    /// Whether the values are delayed (free delayed data in place of a live subscription).
    bool delayed = false;

    friend bool operator==(const PriceQuote&, const PriceQuote&) = default;
};

enum class ShortLocateStatus { Pending, Quoted, Accepted, Declined, Expired, Failed };

/// "Pending", "Quoted", ...: the variant name.
std::string_view to_string(ShortLocateStatus status);

struct ShortLocateQuote {
    std::string expires_at;
    std::int64_t available_quantity = 0;
    double rate_per_share = 0.0;  ///< dollars
    double total_cost = 0.0;      ///< dollars

    friend bool operator==(const ShortLocateQuote&, const ShortLocateQuote&) = default;
};

struct ShortLocateRequest {
    std::string id;
    std::string symbol;
    std::string destination;
    std::string created_at;
    std::int64_t quantity = 0;
    ShortLocateStatus status = ShortLocateStatus::Pending;
    std::optional<ShortLocateQuote> quote;

    friend bool operator==(const ShortLocateRequest&, const ShortLocateRequest&) = default;
};

struct SymbolSuggest {
    std::optional<std::string> id;
    std::optional<std::string> name;
    std::optional<std::string> description;
    std::optional<std::string> type;
    std::optional<std::string> exchange;
    std::optional<double> tick_size;

    friend bool operator==(const SymbolSuggest&, const SymbolSuggest&) = default;
};

// ---- JSON field helpers -------------------------------------------------

/// Any JSON number becomes its f64 value; everything else (null, "NaN", bools, ...) is absent.
std::optional<double> nan_as_none(const Json& value);
/// Absent, NaN and ±inf become null; finite values a JSON number.
Json nan_as_none_json(std::optional<double> value);
/// null → absent; string → unchanged; number → decimal text; other → compact JSON text.
std::optional<std::string> string_or_number(const Json& value);
/// Epoch milliseconds → "%Y-%m-%dT%H:%M:%SZ" in UTC (milliseconds dropped); empty when unrepresentable.
std::string epoch_ms_to_iso(std::int64_t ms);

// ---- Reading and writing records --------------------------------------

/// Reads a record from a parsed JSON object. Fails with a `Json` error on a wrong type.
Result<Order> read_order(const Json& value);
Result<std::vector<Order>> read_orders(const Json& value);
Result<OrderLeg> read_order_leg(const Json& value);
Result<Position> read_position(const Json& value);
Result<PositionKey> read_position_key(const Json& value);
Result<Instrument> read_instrument(const Json& value);
Result<AccountMetrics> read_account_metrics(const Json& value);

/// Parses raw JSON text into a value, rejecting a key repeated within one object.
Result<Json> parse_json_strict(std::string_view text);

/// Reads a record from raw JSON text; a key repeated within any object makes it unreadable.
Result<Order> parse_order(std::string_view text);
Result<std::vector<Order>> parse_orders(std::string_view text);
Result<Position> parse_position(std::string_view text);
Result<Instrument> parse_instrument(std::string_view text);
Result<AccountMetrics> parse_account_metrics(std::string_view text);

}  // namespace corvax
