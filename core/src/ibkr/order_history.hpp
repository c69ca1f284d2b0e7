#pragma once
/// Order history over TWS: completed orders and executions turned into order records for a
/// time range. Pure functions, no I/O, apart from `fetch_order_history`.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "corvax/error.hpp"
#include "corvax/events.hpp"
#include "corvax/types.hpp"
#include "tws/connection.hpp"

namespace corvax::ibkr {

/// The most completed orders, and the most executions, read for one history request.
inline constexpr std::size_t kHistoryAnswerLimit = 10000;

/// A TWS time as epoch milliseconds: "yyyymmdd hh:mm:ss" with one or two blanks and an
/// optional time-zone name (America/New_York when there is none), or "yyyymmdd-hh:mm:ss" in
/// UTC. Absent for any other text, an unknown zone or an impossible date.
std::optional<std::int64_t> parse_tws_time(std::string_view text);

/// Epoch milliseconds as the executions filter's time, "yyyymmdd-hh:mm:ss" in UTC.
std::string tws_filter_time(std::int64_t ms);

/// "YYYY-MM-DD": the New York calendar date of an instant.
std::string new_york_date(std::int64_t ms);

/// Epoch milliseconds of 00:00:00 New York time on the New York date of an instant.
std::int64_t new_york_midnight(std::int64_t ms);

/// An execution's side as an order side: BUY for "BOT" (and "BUY"), SELL for every other side.
std::string side_from_execution(std::string_view side);

/// One completed order as an order record, with the executions of the same perm id filling in
/// the average fill price, the filled quantity and the fill time where the order lacks them.
/// The perm id is the order's id and chain id; the completion time (else the last fill) its time.
Order order_from_completed(const tws::CompletedOrder& completed, std::span<const tws::Execution> fills);

/// What to pick out of TWS's answers.
struct HistoryQuery {
    std::int64_t from_ms = 0;
    std::int64_t to_ms = 0;
    std::optional<std::string> account;  ///< nothing: every account
    std::int64_t now_ms = 0;
};

/// A completed order as TWS sent it, under TWS's field names (absent numbers are null).
nlohmann::ordered_json completed_order_json(const tws::CompletedOrder& order);
/// An execution as TWS sent it, with the commission report of the same execution id when one came.
nlohmann::ordered_json execution_json(const tws::Execution& execution,
                                      const tws::CommissionReport* commission);

/// The orders of the range grouped by account (in the order accounts first appear), the
/// notes on what the answer may lack, and every record TWS returned ("completed orders",
/// "executions") as JSON.
struct History {
    std::vector<std::pair<std::string, std::vector<Order>>> accounts;
    std::vector<std::string> notes;
    std::vector<event::HistoryRecords> raw;
};

/// The completed orders of the range (and account), each with its executions. An execution id
/// differing from an earlier one only after its last '.' is a correction that replaces it.
/// Notes: "TWS returns executions only since {date}; earlier orders are not shown" when the
/// range starts before the New York day of the earliest record TWS returned (today at the
/// latest), and one note per answer that reached the limit before its end marker.
History build_history(const tws::CompletedOrdersAnswer& completed, const tws::ExecutionsAnswer& executions,
                      const HistoryQuery& query);

/// Sends both requests (executions of `query.account`, or of every account, since the start of
/// the range) and builds the history; a failed request fails the whole.
Result<History> fetch_order_history(tws::Connection& client, const HistoryQuery& query);

}  // namespace corvax::ibkr
