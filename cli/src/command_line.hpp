#pragma once
// The parsed command line of corvax-cli.

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace corvax::cli {

inline constexpr const char* kProgramName = "corvax-cli";
inline constexpr const char* kDescription = "Quarvelle Trader CLI";

namespace cmd {
struct Status {};
struct Positions {};
struct Orders {};
struct Accounts {};
struct ProbeHistory {};
struct OrderHistory {
    std::optional<std::string> account;
    std::optional<std::string> from;
    std::optional<std::string> to;
    std::string output = "table";
};
struct Lookup {
    std::vector<std::string> symbols;
};
struct LocateDestinations {
    static constexpr std::string_view kName = "locate destinations";
};
struct LocateList {
    static constexpr std::string_view kName = "locate list";
};
struct LocateRequest {
    static constexpr std::string_view kName = "locate request";
    std::string symbol;
    std::int64_t quantity = 0;
    std::optional<std::string> destination;
};
struct LocateAccept {
    static constexpr std::string_view kName = "locate accept";
    std::string locate_id;
};
struct LocateDecline {
    static constexpr std::string_view kName = "locate decline";
    std::string locate_id;
};
/// A nested command: each alternative names itself (`kName`) in messages.
using Locate = std::variant<LocateDestinations, LocateList, LocateRequest, LocateAccept, LocateDecline>;
struct Doctor {};
struct Quote {
    std::vector<std::string> symbols;
};
struct Watch {
    std::vector<std::string> symbols;
    bool depth = false;
    bool trades = false;
    std::optional<std::int64_t> count;  ///< stop after this many lines
    std::optional<double> seconds;      ///< stop after this long
};
/// `order buy|sell SYMBOL QTY [--limit P] [--stop P] [--tif T] [--preview] [--yes]`; checked by the parser.
struct OrderPlace {
    static constexpr std::string_view kName = "order";
    bool buy = true;
    std::string symbol;
    double quantity = 0.0;
    std::optional<double> limit_price;
    std::optional<double> stop_price;
    std::string tif = "day";  ///< day, gtc, ioc or fok
    bool preview = false;
    bool yes = false;
};
/// `order cancel ORDER_ID [--yes]`.
struct OrderCancel {
    static constexpr std::string_view kName = "order cancel";
    std::string order_id;
    bool yes = false;
};
using Order = std::variant<OrderPlace, OrderCancel>;
/// `close SYMBOL [--half] [--yes]`.
struct Close {
    std::string symbol;
    bool half = false;
    bool yes = false;
};
}  // namespace cmd

using Command = std::variant<cmd::Status, cmd::Positions, cmd::Orders, cmd::Accounts, cmd::ProbeHistory,
                             cmd::OrderHistory, cmd::Lookup, cmd::Locate, cmd::Doctor, cmd::Quote, cmd::Watch,
                             cmd::Order, cmd::Close>;

struct CommandLine {
    std::optional<std::string> config_path;
    std::optional<std::string> broker;
    bool json = false;  // --json: results as one JSON document on standard output
    Command command;
};

/// Either the parsed command line, or the exit status to end with after the parser has
/// printed help, version or a usage error (to `out` for help/version, `err` otherwise).
using ParseResult = std::variant<CommandLine, int>;

/// Parses argv. Usage errors (and no arguments at all, which prints the help) go to `err`
/// with status 2; --help, --version and `completions SHELL` (the shell's completion script)
/// print to `out` with status 0.
ParseResult parse_command_line(int argc, const char* const* argv, std::ostream& out, std::ostream& err);

}  // namespace corvax::cli
