/*
 * Tests parse_command_line by passing argument lists and capturing what it writes to standard
 * output and standard error. The result is a variant: an exit status when parsing ends the run, or
 * a CommandLine record when a command should execute. Usage errors must give status 2 with text
 * only on standard error. Help and version must give 0 with text only on standard output. Valid
 * lines must fill the record's global options and its nested command variants.
 */
#include "command_line.hpp"

#include <gtest/gtest.h>

#include <sstream>

#include "version.hpp"

namespace corvax::cli {
namespace {

// Holds the parse result together with the text each stream received during that one call.
struct Parsed {
    ParseResult result;
    std::string out, err;
};

// Inserts the program name as argv[0], so each test lists only the real arguments; the stream
// contents are taken after parsing ends.
Parsed parse(std::vector<const char*> args) {
    args.insert(args.begin(), "corvax-cli");
    std::ostringstream out, err;
    auto r = parse_command_line(static_cast<int>(args.size()), args.data(), out, err);
    return {std::move(r), out.str(), err.str()};
}

// Returns -1 when the result is a CommandLine, so comparing with an expected status fails the
// assertion instead of throwing bad_variant_access.
int status_of(const Parsed& p) {
    return std::holds_alternative<int>(p.result) ? std::get<int>(p.result) : -1;
}

TEST(CommandLine, UsageErrorsExitTwoOnStandardError) {
    // Quantity values that are not decimal, are hexadecimal or overflow 64 bits are all rejected,
    // as are missing positionals, an option with no value and a global option placed after a
    // subcommand.
    const std::vector<std::vector<const char*>> cases = {
        {"bogus"},
        {"status", "--config", "x.toml"},
        {"locate", "request", "AAPL", "abc"},
        {"locate", "request", "AAPL", "0x10"},
        {"locate", "request", "AAPL", "99999999999999999999"},
        {"locate", "request", "AAPL"},
        {"lookup"},
        {"locate", "accept"},
        {"--config"},
        {"locate", "--json", "list"},
    };
    for (const auto& args : cases) {
        const auto p = parse(args);
        // Streaming args[0] makes a failure message name the case that failed.
        EXPECT_EQ(status_of(p), 2) << args[0];
        EXPECT_TRUE(p.out.empty());
        EXPECT_FALSE(p.err.empty());
    }
    // The message names the positional and repeats the bad text, then adds one line pointing to
    // --help.
    EXPECT_EQ(parse({"locate", "request", "AAPL", "abc"}).err,
              "QUANTITY: not a 64-bit integer: 'abc'\nRun with --help for more information.\n");
}

TEST(CommandLine, HelpWhenNothingOrLocateAlone) {
    // No arguments counts as a usage error: the top-level help, which lists the commands, goes to
    // standard error with status 2.
    const auto none = parse({});
    EXPECT_EQ(status_of(none), 2);
    EXPECT_NE(none.err.find("Quarvelle Trader CLI"), std::string::npos);
    EXPECT_NE(none.err.find("order-history"), std::string::npos);

    // A command group given with no subcommand prints that group's help, again as an error.
    const auto locate = parse({"locate"});
    EXPECT_EQ(status_of(locate), 2);
    EXPECT_NE(locate.err.find("Usage: corvax-cli locate"), std::string::npos);
    EXPECT_NE(locate.err.find("destinations"), std::string::npos);
}

TEST(CommandLine, HelpAndVersionGoToStandardOutput) {
    const auto version = parse({"-V"});
    EXPECT_EQ(status_of(version), 0);
    // The version text is followed by exactly one newline and nothing else.
    EXPECT_EQ(version.out, std::string(version_text()) + "\n");

    const auto help = parse({"help", "locate", "request"});
    EXPECT_EQ(status_of(help), 0);
    EXPECT_NE(help.out.find("Usage: corvax-cli locate request [OPTIONS] SYMBOL QUANTITY"), std::string::npos);
    EXPECT_NE(help.out.find(
                  "Destination (use 'locate destinations' to see options). If omitted, uses first available"),
              std::string::npos);

    // Asking for help on an unknown command is a usage error, not a help request.
    EXPECT_EQ(status_of(parse({"help", "nope"})), 2);
    const auto sub = parse({"order-history", "--help"});
    EXPECT_EQ(status_of(sub), 0);
    EXPECT_NE(sub.out.find("Output format: table (default), csv, json"), std::string::npos);
}

TEST(CommandLine, BuildsTheCommandRecord) {
    auto p = parse({"-c", "x.toml", "--broker", "IBKR", "order-history", "-a", "A1", "--from", "2024-03-10"});
    ASSERT_TRUE(std::holds_alternative<CommandLine>(p.result));
    const auto& line = std::get<CommandLine>(p.result);
    EXPECT_EQ(line.config_path, "x.toml");
    EXPECT_EQ(line.broker, "IBKR");  // passed on unchanged, checked after loading
    const auto& h = std::get<cmd::OrderHistory>(line.command);
    EXPECT_EQ(h.account, "A1");
    EXPECT_EQ(h.from, "2024-03-10");
    EXPECT_EQ(h.to, std::nullopt);
    EXPECT_EQ(h.output, "table");

    // "-5" is taken as the QUANTITY positional, not as an option, and stays negative; the parser
    // does not check the sign.
    auto r = parse({"locate", "request", "aapl", "-5", "-d", "LOCB"});
    ASSERT_TRUE(std::holds_alternative<CommandLine>(r.result));
    const auto& req =
        std::get<cmd::LocateRequest>(std::get<cmd::Locate>(std::get<CommandLine>(r.result).command));
    EXPECT_EQ(req.symbol, "aapl");
    EXPECT_EQ(req.quantity, -5);
    EXPECT_EQ(req.destination, "LOCB");

    auto l = parse({"lookup", "aapl", "msft"});
    EXPECT_EQ(std::get<cmd::Lookup>(std::get<CommandLine>(l.result).command).symbols,
              (std::vector<std::string>{"aapl", "msft"}));
    auto d = parse({"locate", "decline", "ID-1"});
    EXPECT_EQ(std::get<cmd::LocateDecline>(std::get<cmd::Locate>(std::get<CommandLine>(d.result).command))
                  .locate_id,
              "ID-1");
}

TEST(CommandLine, DoctorTakesTheGlobalOptions) {
    const auto p = parse({"-c", "x.toml", "--json", "-b", "ibkr", "doctor"});
    ASSERT_TRUE(std::holds_alternative<CommandLine>(p.result));
    const auto& line = std::get<CommandLine>(p.result);
    EXPECT_TRUE(std::holds_alternative<cmd::Doctor>(line.command));
    EXPECT_TRUE(line.json);
    EXPECT_EQ(line.config_path, "x.toml");
    EXPECT_EQ(line.broker, "ibkr");
    // doctor takes no positional, so an extra word is a usage error.
    EXPECT_EQ(status_of(parse({"doctor", "extra"})), 2);
}

}  // namespace
}  // namespace corvax::cli
