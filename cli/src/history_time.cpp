/*
 * Parses YYYY-MM-DD dates and converts between civil times and epoch milliseconds for the history
 * commands. New York times use the tz database zone, looked up once and cached. When that zone
 * cannot be found, new_york_ms returns nothing and new_york_text falls back to UTC. The text
 * helpers format an instant as UTC, New York or the machine's local time.
 */
#include "history_time.hpp"

#include <ctime>

#include <date/tz.h>
#include <fmt/format.h>

namespace corvax::cli {

namespace {

const date::time_zone* new_york() {
    // The lookup runs once; a throw from a tz database without the zone is turned into nullptr.
    static const date::time_zone* zone = []() -> const date::time_zone* {
        try {
            return date::locate_zone("America/New_York");
        } catch (const std::exception&) {
            return nullptr;
        }
    }();
    return zone;
}

/// Reads 1..max_digits digits at `i`.
std::expected<long long, std::string> digits(std::string_view s, std::size_t& i, std::size_t max_digits) {
    if (i >= s.size()) return std::unexpected("premature end of input");
    if (s[i] < '0' || s[i] > '9') return std::unexpected("input contains invalid characters");
    long long v = 0;
    std::size_t n = 0;
    // At least one digit is required and at most max_digits are read, so nine year digits cannot
    // overflow long long.
    while (i < s.size() && n < max_digits && s[i] >= '0' && s[i] <= '9') {
        v = v * 10 + (s[i] - '0');
        ++i;
        ++n;
    }
    return v;
}

std::expected<void, std::string> literal(std::string_view s, std::size_t& i, char c) {
    if (i >= s.size()) return std::unexpected("premature end of input");
    if (s[i] != c) return std::unexpected("input contains invalid characters");
    ++i;
    return {};
}

}  // namespace

std::expected<CivilDate, std::string> parse_date(std::string_view text) {
    std::size_t i = 0;
    bool negative = false;
    // A leading sign is accepted, so "-44-03-15" parses as year -44. "2024-3-5" is also accepted,
    // since month and day take one or two digits.
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    auto year = digits(text, i, 9);
    if (!year) return std::unexpected(year.error());
    if (auto d = literal(text, i, '-'); !d) return std::unexpected(d.error());
    auto month = digits(text, i, 2);
    if (!month) return std::unexpected(month.error());
    if (auto d = literal(text, i, '-'); !d) return std::unexpected(d.error());
    auto day = digits(text, i, 2);
    if (!day) return std::unexpected(day.error());
    if (i != text.size()) return std::unexpected("trailing input");
    const long long y = negative ? -*year : *year;
    // The calendar keeps years in 16 bits: a year it cannot hold must not wrap around.
    if (y < static_cast<int>(date::year::min()) || y > static_cast<int>(date::year::max()))
        return std::unexpected("input is out of range");
    const date::year_month_day ymd{date::year(static_cast<int>(y)),
                                   date::month(static_cast<unsigned>(*month)),
                                   date::day(static_cast<unsigned>(*day))};
    // ok() rejects dates such as 2023-02-29, month 13 or day 0.
    if (!ymd.ok()) return std::unexpected("input is out of range");
    return CivilDate{static_cast<int>(y), static_cast<unsigned>(*month), static_cast<unsigned>(*day)};
}

CivilDate local_date(std::chrono::system_clock::time_point now) {
    const std::time_t t = std::chrono::system_clock::to_time_t(now);
    std::tm local{};
    // localtime_r uses the process's time zone, so the date is the machine's local one.
    localtime_r(&t, &local);
    return {local.tm_year + 1900, static_cast<unsigned>(local.tm_mon + 1),
            static_cast<unsigned>(local.tm_mday)};
}

std::optional<std::int64_t> new_york_ms(CivilDate d, int hh, int mm, int ss) {
    const auto* zone = new_york();
    if (!zone) return std::nullopt;
    const date::local_days day{date::year(d.year) / date::month(d.month) / date::day(d.day)};
    const date::local_seconds wall =
        day + std::chrono::hours(hh) + std::chrono::minutes(mm) + std::chrono::seconds(ss);
    const auto info = zone->get_info(wall);
    std::chrono::seconds offset{};
    switch (info.result) {
        // A wall time skipped by a clock change has no instant and yields nothing.
        case date::local_info::nonexistent:
            return std::nullopt;
        case date::local_info::unique:
            offset = info.first.offset;
            break;
        case date::local_info::ambiguous:
            offset = info.first.offset;
            break;  // the earlier instant
    }
    // Example: 2024-01-15 00:00 with the EST offset of -5 h gives 05:00 UTC, since the negative
    // offset is subtracted.
    const auto utc = wall.time_since_epoch() - offset;
    return std::chrono::duration_cast<std::chrono::milliseconds>(utc).count();
}

std::string utc_text(std::int64_t ms) {
    constexpr std::int64_t kMaxMs = 8'210'298'412'799'999;  // the end of year 262142
    // Out-of-range instants give an empty text rather than a wrapped date.
    if (ms > kMaxMs || ms < -kMaxMs) return {};
    const date::sys_time<std::chrono::milliseconds> tp{std::chrono::milliseconds(ms)};
    const auto day = date::floor<date::days>(tp);
    const date::year_month_day ymd{day};
    const date::hh_mm_ss<std::chrono::milliseconds> time{tp - day};
    std::string out = fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", static_cast<int>(ymd.year()),
                                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                                  time.hours().count(), time.minutes().count(), time.seconds().count());
    // Milliseconds are added only when non-zero; the to bound for 2024-01-15 in New York prints as
    // 2024-01-16 04:59:59.999 UTC.
    if (time.subseconds().count() != 0) out += fmt::format(".{:03}", time.subseconds().count());
    return out + " UTC";
}

std::string new_york_text(std::int64_t ms) {
    const auto* zone = new_york();
    const date::sys_time<std::chrono::milliseconds> tp{std::chrono::milliseconds(ms)};
    if (!zone) return utc_text(ms);
    // Milliseconds are dropped, and the zone's abbreviation, such as EST or EDT, is appended.
    const auto info = zone->get_info(date::floor<std::chrono::seconds>(tp));
    const auto local = date::floor<std::chrono::seconds>(tp) + info.offset;
    const auto day = date::floor<date::days>(local);
    const date::year_month_day ymd{day};
    const date::hh_mm_ss<std::chrono::seconds> time{local - day};
    return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02} {}", static_cast<int>(ymd.year()),
                       static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                       time.hours().count(), time.minutes().count(), time.seconds().count(), info.abbrev);
}

std::string local_text(std::chrono::system_clock::time_point now) {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count();
    const std::time_t t = std::chrono::system_clock::to_time_t(now);
    std::tm local{};
    localtime_r(&t, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
    // The remainder is moved into 0..999999999, so instants before the epoch still give a positive
    // fraction.
    long long frac = ns % 1'000'000'000;
    if (frac < 0) frac += 1'000'000'000;
    std::string fraction;
    if (frac != 0) {
        // The fraction is trimmed to 3, 6 or 9 digits by its trailing zeros; for example, half a
        // second gives .500.
        if (frac % 1'000'000 == 0)
            fraction = fmt::format(".{:03}", frac / 1'000'000);
        else if (frac % 1'000 == 0)
            fraction = fmt::format(".{:06}", frac / 1'000);
        else
            fraction = fmt::format(".{:09}", frac);
    }
    const long off = local.tm_gmtoff;
    const long abs_off = off < 0 ? -off : off;
    // The offset comes from tm_gmtoff in seconds, so -18000 prints as -05:00.
    return fmt::format("{}{} {}{:02}:{:02}", stamp, fraction, off < 0 ? '-' : '+', abs_off / 3600,
                       abs_off % 3600 / 60);
}

}  // namespace corvax::cli
