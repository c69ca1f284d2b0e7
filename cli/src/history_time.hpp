#pragma once
// Calendar dates read in New York time, and the time texts of the history commands.

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace corvax::cli {

struct CivilDate {
    int year;
    unsigned month, day;
};

/// Parses "YYYY-MM-DD"; the error is the parser's text ("input is out of range", ...).
std::expected<CivilDate, std::string> parse_date(std::string_view text);

/// The calendar date of the machine's local time zone at `now`.
CivilDate local_date(std::chrono::system_clock::time_point now);

/// Epoch milliseconds of the wall-clock time `hh:mm:ss` on `date` in America/New_York,
/// taking the earlier instant when it occurs twice; absent when it does not exist.
std::optional<std::int64_t> new_york_ms(CivilDate date, int hh, int mm, int ss);

/// "YYYY-MM-DD HH:MM:SS[.mmm] UTC" for epoch milliseconds; empty when unrepresentable.
std::string utc_text(std::int64_t ms);

/// "YYYY-MM-DD HH:MM:SS EST" (New York wall clock with the zone abbreviation).
std::string new_york_text(std::int64_t ms);

/// Local date-time with its fraction of a second (3, 6 or 9 digits, none when zero) and
/// numeric UTC offset, e.g. "2024-03-05 10:11:12.123456789 +01:00".
std::string local_text(std::chrono::system_clock::time_point now);

}  // namespace corvax::cli
