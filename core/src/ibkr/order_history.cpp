/*
 * Builds an order history from two TWS answers, the completed orders and the executions, and keeps
 * both as raw JSON records too. fetch_order_history asks the connection for both, the executions
 * filtered from the query's start, then build_history collapses corrected executions, groups fills
 * by perm id, turns each completed order into an Order and files it under its account when its
 * time falls in the query range. TWS timestamps go through parse_tws_time, which reads a UTC form
 * or a local time in New York or a named zone, and notes explain gaps in what TWS returned.
 */
#include "ibkr/order_history.hpp"

#include <algorithm>
#include <chrono>
#include <map>

#include <date/tz.h>
#include <fmt/format.h>

#include "corvax/json_values.hpp"
#include "ibkr/types.hpp"

namespace corvax::ibkr {

namespace {

// Longest zone name find_zone will look up; longer text is refused before the zone database is
// searched.
constexpr std::size_t kMaxZoneName = 64;

// Looks a name up only when it fits kMaxZoneName, uses just letters, digits and / _ - +, and has
// no "..". An unknown name makes locate_zone throw, which becomes nullptr so callers test one
// value.
const date::time_zone* find_zone(std::string_view name) {
    if (name.empty() || name.size() > kMaxZoneName) return nullptr;
    const bool plain = std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '/' ||
               c == '_' || c == '-' || c == '+';
    });
    if (!plain || name.find("..") != std::string_view::npos) return nullptr;
    try {
        return date::locate_zone(name);
    } catch (const std::exception&) {
        return nullptr;
    }
}

const date::time_zone* new_york() {
    // Looked up once on first use; if the database lacks it every call returns nullptr, and
    // callers fall back to UTC dates or reject local times.
    static const date::time_zone* zone = find_zone("America/New_York");
    return zone;
}

// Reads an unsigned decimal with no sign or spaces; empty text or any other character gives
// nullopt. Callers pass at most four digits, so the int cannot overflow.
std::optional<int> number(std::string_view text) {
    if (text.empty()) return std::nullopt;
    int value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

std::int64_t to_ms(date::sys_seconds t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

// Floors to whole seconds, so 1500 ms gives second 1 and -500 ms gives second -1.
date::sys_seconds to_sys(std::int64_t ms) {
    return date::sys_seconds{std::chrono::floor<std::chrono::seconds>(std::chrono::milliseconds{ms})};
}

// The execution id without its revision (the part after the last '.'): a later execution
// with the same stem corrects the earlier one.
std::string_view exec_stem(std::string_view exec_id) {
    const auto dot = exec_id.rfind('.');
    return dot == std::string_view::npos ? exec_id : exec_id.substr(0, dot);
}

// Keeps a value only when above zero, so a reported quantity of 0 counts as missing.
std::optional<double> positive(std::optional<double> v) {
    if (v && *v > 0.0) return v;
    return std::nullopt;
}

}  // namespace

// Accepts 8 date digits then "-HH:MM:SS" as UTC, or 8 date digits, one or two spaces, "HH:MM:SS"
// and an optional " Zone" as local time in that zone, New York when none is given. The result is
// milliseconds since the epoch.
std::optional<std::int64_t> parse_tws_time(std::string_view text) {
    // 17 is the shortest accepted form: 8 date digits, the '-' and 8 time characters.
    if (text.size() < 17) return std::nullopt;
    const auto year = number(text.substr(0, 4));
    const auto month = number(text.substr(4, 2));
    const auto day = number(text.substr(6, 2));
    if (!year || !month || !day) return std::nullopt;
    const date::year_month_day ymd{date::year{*year}, date::month{static_cast<unsigned>(*month)},
                                   date::day{static_cast<unsigned>(*day)}};
    if (!ymd.ok()) return std::nullopt;
    const bool utc = text[8] == '-';
    std::size_t i = 8;
    if (utc) {
        ++i;
    } else {
        while (i < text.size() && text[i] == ' ' && i < 10) ++i;
        if (i == 8) return std::nullopt;
    }
    // Needs 8 more characters from i, with ':' at i+2 and i+5.
    if (text.size() < i + 8 || text[i + 2] != ':' || text[i + 5] != ':') return std::nullopt;
    const auto hh = number(text.substr(i, 2));
    const auto mm = number(text.substr(i + 3, 2));
    const auto ss = number(text.substr(i + 6, 2));
    // A second of 60 is refused, as is any hour above 23 or minute above 59.
    if (!hh || !mm || !ss || *hh > 23 || *mm > 59 || *ss > 59) return std::nullopt;
    const auto time_of_day = std::chrono::hours{*hh} + std::chrono::minutes{*mm} + std::chrono::seconds{*ss};
    std::string_view rest = text.substr(i + 8);
    if (utc) {
        // The UTC form takes no zone suffix after the time.
        if (!rest.empty()) return std::nullopt;
        return to_ms(date::sys_days{ymd} + time_of_day);
    }
    const date::time_zone* zone = new_york();
    if (!rest.empty()) {
        if (rest.front() != ' ') return std::nullopt;
        rest.remove_prefix(1);
        // A named zone replaces New York; a name find_zone refuses makes the parse fail below.
        zone = find_zone(rest);
    }
    if (zone == nullptr) return std::nullopt;
    const date::local_seconds local{date::local_days{ymd} + time_of_day};
    // choose::earliest keeps to_sys from throwing on a local time that is ambiguous or skipped at
    // a clock change; a time that occurs twice maps to the earlier instant.
    return to_ms(zone->to_sys(local, date::choose::earliest));
}

std::string tws_filter_time(std::int64_t ms) {
    // Formats in UTC in the dash form parse_tws_time reads as UTC, whole seconds only.
    return date::format("%Y%m%d-%H:%M:%S", to_sys(ms));
}

// The New York calendar date of an instant, or its UTC date when the zone was not found.
std::string new_york_date(std::int64_t ms) {
    const auto* zone = new_york();
    if (zone == nullptr) return date::format("%Y-%m-%d", to_sys(ms));
    return date::format("%Y-%m-%d", date::make_zoned(zone, to_sys(ms)));
}

// Start of the New York day holding ms: convert to local time, floor to the day, convert back;
// without the zone the UTC day start is used.
std::int64_t new_york_midnight(std::int64_t ms) {
    const auto* zone = new_york();
    if (zone == nullptr) return to_ms(date::floor<date::days>(to_sys(ms)));
    const auto local = zone->to_local(to_sys(ms));
    return to_ms(zone->to_sys(date::floor<date::days>(local), date::choose::earliest));
}

// "BOT" and "BUY" mean a purchase; every other text, empty included, counts as SELL.
std::string side_from_execution(std::string_view side) {
    return side == "BOT" || side == "BUY" ? "BUY" : "SELL";
}

// The perm id serves as both order id and chain id, and every order built here is marked final.
Order order_from_completed(const tws::CompletedOrder& completed, std::span<const tws::Execution> fills) {
    Order o;
    o.account = completed.account;
    o.order_id = std::to_string(completed.perm_id);
    o.order_chain_id = o.order_id;
    o.instrument = completed.contract.symbol;
    o.side = side_from_ibkr(completed.action);
    o.type = order_type_from_ibkr(completed.order_type);
    o.status = normalize_order_status(completed.status);
    o.final_status = true;
    o.tif = tif_from_ibkr(completed.tif);
    o.time_in_force = o.tif;
    // Any order type containing LMT, e.g. a stop limit, keeps its limit price.
    if (completed.order_type.find("LMT") != std::string::npos) o.limit_price = completed.limit_price;

    double filled = 0.0;
    double notional = 0.0;
    std::optional<std::int64_t> last_fill;
    // Each execution carries the order's cumulative quantity and average price so far; the
    // one with the largest cumulative quantity covers fills from before the requested range too.
    const tws::Execution* latest = nullptr;
    for (const auto& fill : fills) {
        filled += fill.shares;
        notional += fill.shares * fill.price;
        if (auto t = parse_tws_time(fill.time); t && (!last_fill || *t > *last_fill)) last_fill = t;
        if (fill.cum_qty > 0.0 && fill.avg_price > 0.0 && (!latest || fill.cum_qty > latest->cum_qty))
            latest = &fill;
    }
    // The latest cumulative figures win only when they cover at least the listed fills. Example:
    // fills of 30 at 10 and 20 at 11 sum to 50 with notional 520; if the latest says 80 at an
    // average of 10.5, filled becomes 80 and notional 840.
    if (latest && latest->cum_qty >= filled) {
        filled = latest->cum_qty;
        notional = latest->avg_price * latest->cum_qty;
    }
    // TWS's own filled quantity takes precedence; the fill total is used only when TWS gave none
    // above zero.
    o.filled_quantity = positive(completed.filled_quantity);
    if (!o.filled_quantity && filled > 0.0) o.filled_quantity = filled;
    // Fills that account for less than the order's filled quantity give no true average.
    const bool whole = !o.filled_quantity || filled + 1e-9 >= *o.filled_quantity;
    // Example: TWS reports 100 filled but the fills cover 60, so whole is false and no average
    // price is set; the 1e-9 slack lets rounding in the sum pass.
    if (filled > 0.0 && whole) o.average_price = notional / filled;
    // A filled order often carries a total quantity of 0: its size is then what was filled.
    o.quantity = completed.total_quantity > 0.0 ? completed.total_quantity : o.filled_quantity.value_or(0.0);
    if (o.filled_quantity && o.quantity)
        o.remaining_quantity = std::max(0.0, *o.quantity - *o.filled_quantity);
    o.last_fill_time = last_fill;
    // The completion time sets the transaction and modified times; without a readable one the
    // latest fill time is used, and with neither the order has no modified time, so build_history
    // drops it.
    if (auto done = parse_tws_time(completed.completed_time)) {
        o.transaction_time = epoch_ms_to_iso(*done);
        o.modified_time = done;
    } else if (last_fill) {
        o.transaction_time = epoch_ms_to_iso(*last_fill);
        o.modified_time = last_fill;
    }
    return o;
}

nlohmann::ordered_json completed_order_json(const tws::CompletedOrder& order) {
    const auto& k = order.contract;
    return nlohmann::ordered_json{
        {"permId", order.perm_id},
        {"account", order.account},
        {"conId", k.con_id},
        {"symbol", k.symbol},
        {"secType", k.sec_type},
        {"currency", k.currency},
        {"action", order.action},
        {"totalQuantity", order.total_quantity},
        {"orderType", order.order_type},
        {"lmtPrice", number_or_null(order.limit_price)},
        {"auxPrice", number_or_null(order.aux_price)},
        {"tif", order.tif},
        {"orderRef", order.order_ref},
        {"status", order.status},
        {"filledQuantity", number_or_null(order.filled_quantity)},
        {"completedTime", order.completed_time},
        {"completedStatus", order.completed_status},
    };
}

nlohmann::ordered_json execution_json(const tws::Execution& execution,
                                      const tws::CommissionReport* commission) {
    const auto& k = execution.contract;
    nlohmann::ordered_json out{
        {"execId", execution.exec_id},
        {"permId", execution.perm_id},
        {"orderId", execution.order_id},
        {"clientId", execution.client_id},
        {"acctNumber", execution.account},
        {"time", execution.time},
        {"symbol", k.symbol},
        {"secType", k.sec_type},
        {"currency", k.currency},
        {"exchange", execution.exchange},
        {"side", execution.side},
        {"shares", execution.shares},
        {"price", execution.price},
        {"cumQty", execution.cum_qty},
        {"avgPrice", execution.avg_price},
        {"orderRef", execution.order_ref},
    };
    // Without a commission report the three commission fields are JSON null.
    out["commission"] = commission ? number_or_null(commission->commission) : nullptr;
    out["commissionCurrency"] = commission ? nlohmann::ordered_json(commission->currency) : nullptr;
    out["realizedPNL"] = commission ? number_or_null(commission->realized_pnl) : nullptr;
    return out;
}

History build_history(const tws::CompletedOrdersAnswer& completed, const tws::ExecutionsAnswer& executions,
                      const HistoryQuery& query) {
    // Executions by perm id, corrections replacing what they correct.
    std::map<std::string, std::size_t, std::less<>> by_stem;
    std::vector<tws::Execution> fills;
    for (const auto& execution : executions.executions) {
        const auto stem = exec_stem(execution.exec_id);
        // A later execution with the same stem overwrites the earlier one in its slot, so
        // first-seen order is kept but the newest revision wins: "A.01" then "A.02" leave one fill
        // holding the data of "A.02".
        if (auto it = by_stem.find(stem); it != by_stem.end()) {
            fills[it->second] = execution;
        } else {
            by_stem.emplace(std::string(stem), fills.size());
            fills.push_back(execution);
        }
    }
    std::map<std::int64_t, std::vector<tws::Execution>> fills_of;
    // Fills are moved out here; the fills vector is not read again.
    for (auto& fill : fills) fills_of[fill.perm_id].push_back(std::move(fill));

    // earliest starts at the New York midnight of now and moves back to the oldest readable time
    // among every execution and completed order, those of other accounts and outside the range
    // included.
    std::int64_t earliest = new_york_midnight(query.now_ms);
    const auto widen = [&](std::string_view time) {
        if (auto t = parse_tws_time(time)) earliest = std::min(earliest, *t);
    };
    for (const auto& execution : executions.executions) widen(execution.time);
    for (const auto& order : completed.orders) widen(order.completed_time);

    History history;
    for (const auto& record : completed.orders) {
        // Filters by the query's account when one is given; orders of every status are kept.
        if (query.account && record.account != *query.account) continue;
        const auto it = fills_of.find(record.perm_id);
        const std::span<const tws::Execution> own = it == fills_of.end()
                                                        ? std::span<const tws::Execution>{}
                                                        : std::span<const tws::Execution>(it->second);
        Order order = order_from_completed(record, own);
        const auto time = order.modified_time;
        // Orders with no time, or outside from_ms to to_ms inclusive, are left out.
        if (!time || *time < query.from_ms || *time > query.to_ms) continue;
        // Accounts appear in the order their first kept order was seen, found by a linear search
        // per order.
        auto slot = std::find_if(history.accounts.begin(), history.accounts.end(),
                                 [&](const auto& entry) { return entry.first == record.account; });
        if (slot == history.accounts.end()) {
            history.accounts.emplace_back(record.account, std::vector<Order>{});
            slot = std::prev(history.accounts.end());
        }
        slot->second.push_back(std::move(order));
    }

    // The raw records hold every completed order and execution TWS returned, corrected executions
    // included, unfiltered by account or range.
    event::HistoryRecords raw_orders{"completed orders", {}};
    for (const auto& record : completed.orders) raw_orders.records.push_back(completed_order_json(record));
    std::map<std::string_view, const tws::CommissionReport*> commission_of;
    // When several reports share an exec id, the last one wins.
    for (const auto& c : executions.commissions) commission_of.insert_or_assign(c.exec_id, &c);
    event::HistoryRecords raw_fills{"executions", {}};
    for (const auto& execution : executions.executions) {
        const auto it = commission_of.find(execution.exec_id);
        raw_fills.records.push_back(
            execution_json(execution, it == commission_of.end() ? nullptr : it->second));
    }
    history.raw = {std::move(raw_orders), std::move(raw_fills)};

    // Added when the query starts before the New York day of the oldest time seen, as nothing
    // older came back.
    if (query.from_ms < new_york_midnight(earliest)) {
        history.notes.push_back(fmt::format(
            "TWS returns executions only since {}; earlier orders are not shown", new_york_date(earliest)));
    }
    if (!completed.complete) {
        history.notes.push_back(
            fmt::format("TWS sent more than {} completed orders; only the first {} are shown",
                        completed.orders.size(), completed.orders.size()));
    }
    if (!executions.complete) {
        history.notes.push_back(
            fmt::format("TWS sent more than {} executions; fill prices and times use the first {} only",
                        executions.executions.size(), executions.executions.size()));
    }
    return history;
}

Result<History> fetch_order_history(tws::Connection& client, const HistoryQuery& query) {
    // Completed orders are asked for first and executions second, each capped at
    // kHistoryAnswerLimit; a failure of either ends the call with that error.
    auto completed = client.completed_orders(false, kHistoryAnswerLimit);
    if (!completed) return fail(completed.error());
    tws::ExecutionFilter filter;
    filter.account = query.account.value_or(std::string{});
    // The execution filter starts at the query's from_ms in UTC; an absent account becomes an
    // empty filter account.
    filter.time = tws_filter_time(query.from_ms);
    auto executions = client.executions(filter, kHistoryAnswerLimit);
    if (!executions) return fail(executions.error());
    return build_history(*completed, *executions, query);
}

}  // namespace corvax::ibkr
