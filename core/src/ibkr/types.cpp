/*
 * Converts TWS API records and texts into the broker-neutral order, account, position, metrics,
 * symbol and instrument records, and parses TWS number and id texts. Each function reads only its
 * arguments and builds a fresh value. order_from_ibkr relies on the status, type, side and
 * time-in-force mappers, and the metrics functions look values up by TWS tag name.
 */
#include "ibkr/types.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace corvax::ibkr {

std::optional<double> parse_decimal(std::string_view text) {
    // TWS's "not available" markers (the int and long extremes) are no value, like the
    // max double and the infinities below.
    if (text == "2147483647" || text == "9223372036854775807" || text == "-9223372036854775808")
        return std::nullopt;
    double value = 0.0;
    const char* end = text.data() + text.size();
    // from_chars must use up the whole text: "12.5x" stops before the x and is refused, and a
    // leading '+' or blank is refused as well.
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
    // The size test also drops the max double itself, a finite value that TWS uses as unset.
    if (ec != std::errc() || ptr != end || !std::isfinite(value) ||
        std::abs(value) >= std::numeric_limits<double>::max())
        return std::nullopt;
    return value;
}

namespace {

std::optional<double> value_of(const std::map<std::string, double, std::less<>>& values,
                               std::string_view tag) {
    // The std::less<> comparator lets find take the string_view without building a std::string.
    if (auto it = values.find(tag); it != values.end()) return it->second;
    return std::nullopt;
}

std::optional<std::string> non_empty(const std::string& text) {
    if (text.empty()) return std::nullopt;
    return text;
}

}  // namespace

std::string normalize_order_status(std::string_view s) {
    if (s == "ApiPending" || s == "PendingSubmit" || s == "PreSubmitted") return "PENDING";
    if (s == "Submitted") return "WORKING";
    if (s == "Filled") return "FILLED";
    if (s == "Cancelled" || s == "ApiCancelled") return "CANCELLED";
    if (s == "Inactive") return "REJECTED";
    // Any other status is returned upper-cased in ASCII only, e.g. "Unknown" gives "UNKNOWN".
    std::string upper(s);
    for (char& c : upper) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return upper;
}

std::string order_type_from_ibkr(std::string_view t) {
    if (t == "MKT") return "MARKET";
    if (t == "LMT") return "LIMIT";
    if (t == "STP") return "STOP";
    if (t == "STP LMT") return "STOP_LIMIT";
    return std::string(t);
}

std::string side_from_ibkr(std::string_view action) {
    return action == "BUY" ? "BUY" : "SELL";
}

std::string tif_from_ibkr(std::string_view tif) {
    if (tif == "GTC" || tif == "IOC" || tif == "GTD") return std::string(tif);
    return "DAY";
}

Order order_from_ibkr(const tws::OpenOrder& open, const tws::OrderStatus* status) {
    Order o;
    o.account = open.order.account;
    o.order_id = std::to_string(open.order_id);
    o.order_chain_id = o.order_id;
    o.instrument = open.contract.symbol;
    o.type = order_type_from_ibkr(open.order.order_type);
    o.side = side_from_ibkr(open.order.action);
    o.tif = tif_from_ibkr(open.order.tif);
    o.time_in_force = o.tif;
    // When a status record is known, its status takes precedence over the open record's own state
    // text.
    o.status = normalize_order_status(status ? status->status : open.state.status);
    o.quantity = open.order.total_quantity;
    o.limit_price = open.order.limit_price;
    if (status) {
        // An average fill price of zero or below is left absent rather than reported as a price;
        // filled and remaining quantities are copied as given.
        if (status->avg_fill_price > 0) o.average_price = status->avg_fill_price;
        o.filled_quantity = status->filled;
        o.remaining_quantity = status->remaining;
    }
    return o;
}

Account account_from_ibkr(std::string_view code) {
    Account a;
    a.id = std::string(code);
    a.account_code = a.id;
    a.currency = "USD";
    a.paper_money = code.starts_with("DU");
    return a;
}

Position position_from_ibkr(const tws::PositionLine& line) {
    Position p;
    const std::string con_id = std::to_string(line.contract.con_id);
    // The uid joins account and contract id, e.g. account "ACC" with con_id 123 gives "ACC-123",
    // so one contract held in two accounts stays two positions.
    p.uid = fmt::format("{}-{}", line.account, con_id);
    p.account_id = line.account;
    p.position_key = PositionKey{con_id, line.contract.symbol};
    p.quantity = line.position;
    // Cost is the size times the average cost, whatever the sign: -10 shares at 25.0 give 250.0.
    // With no average cost, cost is left unset.
    if (line.avg_cost) p.cost = std::abs(line.position) * *line.avg_cost;
    p.cost_basis = line.avg_cost;
    p.symbol = line.contract.symbol;
    return p;
}

// The last entry, "$LEDGER:ALL", is split across the final two literals; the pieces join with no
// separator, so a tag edited at a line end must keep its comma.
const std::string_view kAccountSummaryTags =
    "AccountType,NetLiquidation,TotalCashValue,SettledCash,AccruedCash,BuyingPower,EquityWithLoanValue,"
    "PreviousEquityWithLoanValue,GrossPositionValue,RegTEquity,RegTMargin,SMA,InitMarginReq,MaintMarginReq,"
    "AvailableFunds,ExcessLiquidity,Cushion,FullInitMarginReq,FullMaintMarginReq,FullAvailableFunds,"
    "FullExcessLiquidity,LookAheadNextChange,LookAheadInitMarginReq,LookAheadMaintMarginReq,"
    "LookAheadAvailableFunds,LookAheadExcessLiquidity,HighestSeverity,DayTradesRemaining,Leverage,$LEDGER:"
    "ALL";

AccountMetrics metrics_from_summary(const std::map<std::string, double, std::less<>>& values) {
    AccountMetrics m;
    m.available_funds = value_of(values, "AvailableFunds");
    m.open_pl = value_of(values, "UnrealizedPnL");
    m.equity = value_of(values, "EquityWithLoanValue");
    m.initial_margin = value_of(values, "InitMarginReq");
    m.maintenance_margin = value_of(values, "MaintMarginReq");
    m.net_liquidation = value_of(values, "NetLiquidation");
    m.cash_without_loan = value_of(values, "TotalCashValue");
    m.stock_buying_power = value_of(values, "BuyingPower");
    m.day_closed_pl = value_of(values, "RealizedPnL");
    return m;
}

AccountMetrics metrics_from_pnl(const std::optional<AccountMetrics>& summary, const tws::Pnl& update) {
    AccountMetrics m;
    // Without a summary only the three P&L fields are set; the summary's open and day-closed
    // values are never carried over, since the update supplies them.
    if (summary) {
        m.available_funds = summary->available_funds;
        m.equity = summary->equity;
        m.initial_margin = summary->initial_margin;
        m.maintenance_margin = summary->maintenance_margin;
        m.net_liquidation = summary->net_liquidation;
        m.cash_without_loan = summary->cash_without_loan;
        m.stock_buying_power = summary->stock_buying_power;
    }
    m.open_pl = update.unrealized;
    m.day_closed_pl = update.realized.value_or(0.0);
    m.day_net_pl = update.daily;
    return m;
}

std::string security_type_name(std::string_view code) {
    static constexpr std::pair<std::string_view, std::string_view> kNames[] = {
        {"STK", "Stock"},         {"OPT", "Option"},      {"FUT", "Future"}, {"IND", "Index"},
        {"FOP", "FuturesOption"}, {"CASH", "ForexPair"},  {"BAG", "Spread"}, {"WAR", "Warrant"},
        {"BOND", "Bond"},         {"CMDTY", "Commodity"}, {"NEWS", "News"},  {"FUND", "MutualFund"},
        {"CRYPTO", "Crypto"},     {"CFD", "CFD"},
    };
    // Scans the fourteen pairs in order; matching is case-sensitive, so "stk" gives Other("stk").
    for (const auto& [tws_code, name] : kNames) {
        if (code == tws_code) return std::string(name);
    }
    return fmt::format("Other(\"{}\")", code);
}

SymbolSuggest symbol_suggest_from_ibkr(const tws::SymbolSample& sample) {
    SymbolSuggest s;
    s.id = std::to_string(sample.contract.con_id);
    s.name = sample.contract.symbol;
    s.description = non_empty(sample.contract.description);
    s.type = security_type_name(sample.contract.sec_type);
    s.exchange = non_empty(sample.contract.primary_exchange);
    return s;
}

Instrument instrument_from_ibkr(const tws::ContractDetails& details) {
    const tws::Contract& c = details.contract;
    Instrument i;
    i.id = std::to_string(c.con_id);
    i.symbol = c.symbol;
    // The contract's own description takes precedence; the long name fills in only when it is
    // empty.
    i.description = c.description.empty() ? details.long_name : c.description;
    i.type = security_type_name(c.sec_type);
    i.currency = c.currency;
    if (details.min_tick > 0) i.price_increment = details.min_tick;
    // An unparseable multiplier also ends up absent, since parse_decimal refuses it.
    if (!c.multiplier.empty()) i.multiplier = parse_decimal(c.multiplier);
    if (auto entries = details.trading_hours_entries(); !entries.empty()) {
        // Trading-hours entries are joined with "; " into one text; with no entries the field is
        // not set.
        i.trading_hours = fmt::format("{}", fmt::join(entries, "; "));
    }
    return i;
}

std::optional<std::int32_t> parse_order_id(std::string_view text) {
    std::string_view digits = text;
    bool negative = false;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    // A lone sign or empty text has no digits and is refused.
    if (digits.empty()) return std::nullopt;
    std::int64_t value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        // Digits accumulate in 64 bits and stop once past 2147483648, one above the int32 maximum,
        // so a long run of digits cannot overflow while "-2147483648" still fits.
        value = value * 10 + (c - '0');
        if (value > std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1) return std::nullopt;
    }
    if (negative) value = -value;
    // The range check then refuses the positive 2147483648 that the loop let through:
    // "+2147483648" is absent, while "-2147483648" gives the int32 minimum.
    if (value < std::numeric_limits<std::int32_t>::min() ||
        value > std::numeric_limits<std::int32_t>::max()) {
        return std::nullopt;
    }
    return static_cast<std::int32_t>(value);
}

}  // namespace corvax::ibkr
