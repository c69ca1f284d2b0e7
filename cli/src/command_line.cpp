/*
 * Turns argv into a CommandLine with CLI11. Tree builds the whole command tree in its constructor
 * and binds every positional, option and flag to one of its own members, so app.parse fills those
 * members directly; result() then reads which subcommand was parsed and which options were
 * actually given, and builds the matching cmd value. parse_command_line runs the parse and answers
 * help, completions, a missing subcommand and a bare `locate` itself, returning an exit status
 * instead of a CommandLine in those cases. command_tree builds the same tree only to describe it,
 * without parsing anything.
 */
#include "command_line.hpp"

#include <charconv>
#include <cmath>
#include <memory>
#include <ostream>

#include <fmt/format.h>
#include <CLI/CLI.hpp>

#include "command_tree.hpp"
#include "completions.hpp"
#include "corvax/order_entry.hpp"
#include "version.hpp"

namespace corvax::cli {

namespace {

/// A signed 64-bit decimal integer, nothing else (CLI11's own conversion also takes hex,
/// octal, "+5" and saturates on overflow).
const CLI::Validator kStrictInt64(
    [](std::string& in) -> std::string {
        // std::from_chars for an integer takes only an optional '-' and decimal digits, with no
        // '+', whitespace or base prefix, and reports result_out_of_range on overflow; requiring p
        // to reach the end rejects trailing text, e.g. "0x10" stops after "0" and fails.
        std::int64_t v{};
        auto [p, ec] = std::from_chars(in.data(), in.data() + in.size(), v);
        if (in.empty() || ec != std::errc{} || p != in.data() + in.size())
            return "not a 64-bit integer: '" + in + "'";
        // An empty message tells CLI11 the value is accepted.
        return {};
    },
    "INT64");

/// A finite number above zero, written as a plain decimal number (quantities and prices).
const CLI::Validator kPositiveNumber(
    [](std::string& in) -> std::string {
        // Floating from_chars also takes forms such as "1e3" (1000) and "inf" or "nan"; the
        // isfinite and above-zero tests then reject infinities, NaN, zero and negatives.
        double v{};
        auto [p, ec] = std::from_chars(in.data(), in.data() + in.size(), v);
        if (in.empty() || ec != std::errc{} || p != in.data() + in.size() || !std::isfinite(v) || v <= 0.0)
            return "not a finite number above zero: '" + in + "'";
        return {};
    },
    "NUMBER");

/// One of the time-in-force words.
const CLI::Validator kTimeInForce(
    [](std::string& in) -> std::string {
        // Which spellings count is decided by parse_time_in_force; this only turns its refusal
        // into CLI11's error text.
        if (!parse_time_in_force(in)) return "not one of day, gtc, ioc, fok: '" + in + "'";
        return {};
    },
    "TIF");

// No error check: it is only called on texts kPositiveNumber has already accepted, so the parse
// succeeds; on a failed parse v would stay 0.
double number_of(const std::string& text) {
    double v{};
    std::from_chars(text.data(), text.data() + text.size(), v);
    return v;
}

/// The whole command tree plus the places the parsed values land.
struct Tree {
    // CLI11 writes parsed values through pointers to the members bound below, so a Tree must stay
    // at one address from construction until result() has read them.
    CLI::App app{kDescription, kProgramName};
    std::string config_path, broker;
    // Kept so result() can ask count() and tell an option given on the command line from a member
    // still holding its default.
    CLI::Option* config_opt = nullptr;
    CLI::Option* broker_opt = nullptr;
    CLI::Option* json_opt = nullptr;
    bool json = false;

    CLI::App* status = nullptr;
    CLI::App* positions = nullptr;
    CLI::App* orders = nullptr;
    CLI::App* accounts = nullptr;
    CLI::App* probe_history = nullptr;
    CLI::App* order_history = nullptr;
    CLI::App* lookup = nullptr;
    CLI::App* locate = nullptr;
    CLI::App* destinations = nullptr;
    CLI::App* list = nullptr;
    CLI::App* request = nullptr;
    CLI::App* accept = nullptr;
    CLI::App* decline = nullptr;
    CLI::App* doctor = nullptr;
    CLI::App* quote = nullptr;
    CLI::App* watch = nullptr;
    CLI::App* order = nullptr;
    CLI::App* buy = nullptr;
    CLI::App* sell = nullptr;
    CLI::App* cancel = nullptr;
    CLI::App* close = nullptr;
    CLI::App* help = nullptr;
    CLI::App* completions = nullptr;
    std::vector<std::string> quote_symbols;
    cmd::Watch watch_args;
    std::int64_t watch_count = 0;
    double watch_seconds = 0.0;
    CLI::Option* watch_count_opt = nullptr;
    CLI::Option* watch_seconds_opt = nullptr;

    // One set of order values: only one of buy and sell is ever parsed.
    std::string order_symbol, order_quantity, order_limit, order_stop, order_tif = "day", cancel_id,
                                                                       close_symbol;
    bool order_preview = false, order_yes = false, cancel_yes = false, close_half = false, close_yes = false;

    // Carries the --output value, whose default capture_default_str shows in help; account, from
    // and to are set on a copy in result() only when given.
    cmd::OrderHistory history;
    std::string history_account, history_from, history_to;
    CLI::Option* history_account_opt = nullptr;
    CLI::Option* history_from_opt = nullptr;
    CLI::Option* history_to_opt = nullptr;
    std::vector<std::string> symbols;
    std::string locate_symbol, locate_quantity, locate_destination, accept_id, decline_id;
    CLI::Option* destination_opt = nullptr;
    std::vector<std::string> help_path;
    std::string completions_shell;

    // Builds the tree once; the help listing and the description from describe_app follow the
    // order subcommands and options are added here.
    Tree() {
        app.set_version_flag("-V,--version", version_text());
        config_opt = app.add_option("-c,--config", config_path, "Path to config file")
                         ->option_text("CONFIG")
                         ->check(file_name());
        broker_opt = app.add_option("-b,--broker", broker, "Override broker type (dxtrade or ibkr)")
                         ->option_text("BROKER")
                         ->check(suggests({"dxtrade", "ibkr"}));
        json_opt = app.add_flag("--json", json, "Print results as JSON on standard output");

        status = app.add_subcommand("status", "Connect and show account status");
        positions = app.add_subcommand("positions", "Connect and show open positions");
        orders = app.add_subcommand("orders", "Connect and show pending orders");
        accounts = app.add_subcommand("accounts", "Show accounts");
        probe_history = app.add_subcommand(
            "probe-history", "Probe trade journal and trade history endpoints (dumps raw JSON)");

        order_history = app.add_subcommand("order-history", "Dump order history for a date range");
        history_account_opt = order_history
                                  ->add_option("-a,--account", history_account,
                                               "Account ID (if omitted, uses the default from config)")
                                  ->option_text("ACCOUNT");
        history_from_opt =
            order_history->add_option("-f,--from", history_from, "Start date (YYYY-MM-DD). Defaults to today")
                ->option_text("FROM");
        history_to_opt =
            order_history->add_option("-t,--to", history_to, "End date (YYYY-MM-DD). Defaults to today")
                ->option_text("TO");
        order_history->add_option("-o,--output", history.output, "Output format: table (default), csv, json")
            ->option_text("OUTPUT")
            ->capture_default_str()
            ->check(suggests({"table", "csv", "json"}));

        lookup = app.add_subcommand(
            "lookup", "Look up a symbol and show instrument info (including ETB/HTB borrow status)");
        lookup->add_option("SYMBOLS", symbols, "Symbol(s) to look up")->required();

        locate = app.add_subcommand("locate", "Short locate operations");
        destinations = locate->add_subcommand("destinations", "Show available short locate destinations");
        list = locate->add_subcommand("list", "Show current short locate requests");
        request = locate->add_subcommand("request", "Request a short locate quote");
        request->add_option("SYMBOL", locate_symbol, "Symbol to locate")->required();
        request->add_option("QUANTITY", locate_quantity, "Quantity of shares")
            ->required()
            ->check(kStrictInt64);
        destination_opt = request
                              ->add_option("-d,--destination", locate_destination,
                                           "Destination (use 'locate destinations' to see options). If "
                                           "omitted, uses first available")
                              ->option_text("DESTINATION");
        accept = locate->add_subcommand("accept", "Accept a quoted short locate");
        accept->add_option("LOCATE_ID", accept_id, "Locate request ID")->required();
        decline = locate->add_subcommand("decline", "Decline a quoted short locate");
        decline->add_option("LOCATE_ID", decline_id, "Locate request ID")->required();
        // Zero or one locate subcommand is accepted, so a bare `locate` parses without error and
        // parse_command_line answers it with the locate help and status 2.
        locate->require_subcommand(0, 1);

        doctor = app.add_subcommand("doctor",
                                    "Check the configuration, the keyring and the connection to the broker");

        quote = app.add_subcommand("quote", "Show one quote per symbol: bid, ask, last, volume and time");
        quote->add_option("SYMBOLS", quote_symbols, "Symbol(s) to quote")->required();

        watch = app.add_subcommand("watch", "Stream quotes (and depth or trades) until interrupted");
        watch->add_option("SYMBOLS", watch_args.symbols, "Symbol(s) to watch")->required();
        watch->add_flag("--depth", watch_args.depth, "Also print the top five levels of each book side");
        watch->add_flag("--trades", watch_args.trades, "Also print one line per trade");
        // Both stop conditions must be positive; result() copies each into the Watch only when it
        // was given, leaving the Watch's own default otherwise.
        watch_count_opt = watch->add_option("--count", watch_count, "Stop after N lines")
                              ->option_text("N")
                              ->check(CLI::PositiveNumber);
        watch_seconds_opt = watch->add_option("--for", watch_seconds, "Stop after SECONDS")
                                ->option_text("SECONDS")
                                ->check(CLI::PositiveNumber);
        order = app.add_subcommand("order", "Place or cancel an order (asks for confirmation)");
        // Adds two identical subcommands bound to the same members; they cannot clash because
        // require_subcommand(1, 1) below lets exactly one of buy, sell and cancel be parsed.
        for (const auto& [sub, side] : {std::pair{&buy, "buy"}, std::pair{&sell, "sell"}}) {
            *sub = order->add_subcommand(
                side, fmt::format("Place a {} order: MARKET without prices, LIMIT with --limit, "
                                  "STOP with --stop, STOP_LIMIT with both",
                                  side));
            (*sub)->add_option("SYMBOL", order_symbol, "Symbol to trade")->required();
            (*sub)
                ->add_option("QTY", order_quantity, "Quantity (a number above zero)")
                ->required()
                ->check(kPositiveNumber);
            (*sub)
                ->add_option("--limit", order_limit, "Limit price")
                ->option_text("PRICE")
                ->check(kPositiveNumber);
            (*sub)
                ->add_option("--stop", order_stop, "Stop price")
                ->option_text("PRICE")
                ->check(kPositiveNumber);
            (*sub)
                ->add_option("--tif", order_tif, "Time in force: day (default), gtc, ioc, fok")
                ->option_text("TIF")
                ->check(kTimeInForce);
            (*sub)->add_flag("--preview", order_preview,
                             "Show the ticket and the broker's preview; send nothing");
            (*sub)->add_flag("--yes", order_yes,
                             "Send without asking (needed when standard input is not a terminal)");
        }
        cancel = order->add_subcommand("cancel", "Cancel an open order");
        cancel->add_option("ORDER_ID", cancel_id, "The order id (orderId in `--json orders`)")->required();
        cancel->add_flag("--yes", cancel_yes, "Send without asking");
        // Exactly one of buy, sell and cancel must follow `order`; CLI11 reports anything else as
        // a parse error.
        order->require_subcommand(1, 1);

        close = app.add_subcommand(
            "close", "Close the current account's position in a symbol (asks for confirmation)");
        close->add_option("SYMBOL", close_symbol, "Symbol of the position")->required();
        close->add_flag("--half", close_half,
                        "Close half the position, rounded down to the quantity increment");
        close->add_flag("--yes", close_yes, "Send without asking");

        help = app.add_subcommand("help", "Print this message or the help of the given subcommand(s)");
        help->add_option("COMMAND", help_path, "Subcommand whose help to show");
        completions =
            app.add_subcommand("completions", "Print the shell completion script for the given shell");
        completions->add_option("SHELL", completions_shell, "bash, zsh or fish")
            ->required()
            ->check(CLI::IsMember(kCompletionShells));
        // Zero is allowed so parse_command_line can print its own "a subcommand is required"
        // message with the full help.
        app.require_subcommand(0, 1);
    }

    // Formats the help of `target`, headed by `name`, which carries the full path such as
    // "<program> locate".
    std::string help_text(CLI::App* target, const std::string& name) const {
        return target->get_formatter()->make_help(target, name, CLI::AppFormatMode::Normal);
    }

    // The first subcommand found parsed in this chain decides the command; the final else takes
    // decline because parse_command_line has already answered help, completions, no subcommand and
    // a bare `locate`, so decline is the only one left.
    CommandLine result() const {
        CommandLine line{};
        // Set only when given, so an absent option leaves the CommandLine's own empty value rather
        // than an empty string.
        if (config_opt->count()) line.config_path = config_path;
        if (broker_opt->count()) line.broker = broker;
        line.json = json_opt->count() > 0;
        if (status->parsed())
            line.command = cmd::Status{};
        else if (positions->parsed())
            line.command = cmd::Positions{};
        else if (orders->parsed())
            line.command = cmd::Orders{};
        else if (accounts->parsed())
            line.command = cmd::Accounts{};
        else if (probe_history->parsed())
            line.command = cmd::ProbeHistory{};
        else if (order_history->parsed()) {
            // The copy already holds the --output value; the date and account fields are
            // overwritten only when their options were given.
            cmd::OrderHistory h = history;
            if (history_account_opt->count()) h.account = history_account;
            if (history_from_opt->count()) h.from = history_from;
            if (history_to_opt->count()) h.to = history_to;
            line.command = std::move(h);
        } else if (lookup->parsed()) {
            line.command = cmd::Lookup{symbols};
        } else if (destinations->parsed()) {
            line.command = cmd::Locate{cmd::LocateDestinations{}};
        } else if (list->parsed()) {
            line.command = cmd::Locate{cmd::LocateList{}};
        } else if (request->parsed()) {
            cmd::LocateRequest r;
            r.symbol = locate_symbol;
            // kStrictInt64 has already accepted this text, so the conversion succeeds and fills
            // the quantity.
            std::from_chars(locate_quantity.data(), locate_quantity.data() + locate_quantity.size(),
                            r.quantity);
            if (destination_opt->count()) r.destination = locate_destination;
            line.command = cmd::Locate{std::move(r)};
        } else if (doctor->parsed()) {
            line.command = cmd::Doctor{};
        } else if (quote->parsed()) {
            line.command = cmd::Quote{quote_symbols};
        } else if (watch->parsed()) {
            cmd::Watch w = watch_args;
            if (watch_count_opt->count()) w.count = watch_count;
            if (watch_seconds_opt->count()) w.seconds = watch_seconds;
            line.command = std::move(w);
        } else if (buy->parsed() || sell->parsed()) {
            cmd::OrderPlace o;
            o.buy = buy->parsed();
            o.symbol = order_symbol;
            o.quantity = number_of(order_quantity);
            // Both subcommands bind the same members, so whether --limit or --stop was given is
            // asked of the subcommand that was actually parsed.
            CLI::App* sub = o.buy ? buy : sell;
            if (sub->get_option("--limit")->count()) o.limit_price = number_of(order_limit);
            if (sub->get_option("--stop")->count()) o.stop_price = number_of(order_stop);
            // Always set: "day" when --tif was not given, otherwise a value kTimeInForce accepted.
            o.tif = order_tif;
            o.preview = order_preview;
            o.yes = order_yes;
            line.command = cmd::Order{std::move(o)};
        } else if (cancel->parsed()) {
            line.command = cmd::Order{cmd::OrderCancel{cancel_id, cancel_yes}};
        } else if (close->parsed()) {
            line.command = cmd::Close{close_symbol, close_half, close_yes};
        } else if (accept->parsed()) {
            line.command = cmd::Locate{cmd::LocateAccept{accept_id}};
        } else {
            line.command = cmd::Locate{cmd::LocateDecline{decline_id}};
        }
        return line;
    }
};

}  // namespace

ParseResult parse_command_line(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
    // Held on the heap at one address for the whole parse, since the options point into the Tree's
    // members.
    auto tree = std::make_unique<Tree>();
    CLI::App& app = tree->app;
    // With no arguments at all, the full help goes to err and the status is 2.
    if (argc <= 1) {
        err << app.help();
        return 2;
    }
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // The ParseErrors with exit code 0 are --help and --version: app.exit prints their text to
        // out and returns 0; every other error is printed to err with status 2.
        if (e.get_exit_code() == 0) return app.exit(e, out, err);
        app.exit(e, err, err);
        return 2;
    }

    // Walks help_path down the tree, e.g. `help locate request` shows the help of "<program>
    // locate request"; an unknown word stops with an error and status 2.
    if (tree->help->parsed()) {
        CLI::App* target = &app;
        std::string name = kProgramName;
        for (const auto& word : tree->help_path) {
            try {
                target = target->get_subcommand(word);
            } catch (const CLI::OptionNotFound&) {
                err << "error: unrecognized subcommand '" << word
                    << "'\nRun with --help for more information.\n";
                return 2;
            }
            name += " " + word;
        }
        out << tree->help_text(target, name);
        return 0;
    }
    if (tree->completions->parsed()) {
        out << completion_script(tree->completions_shell, describe_app(app));
        return 0;
    }
    // Possible because the top level accepts zero subcommands; the error line is followed by the
    // full help.
    if (app.get_subcommands().empty()) {
        err << "error: a subcommand is required\n" << app.help();
        return 2;
    }
    // A bare `locate` prints the locate help and fails with status 2, since result() has no
    // command for it.
    if (tree->locate->parsed() && tree->locate->get_subcommands().empty()) {
        err << tree->help_text(tree->locate, std::string(kProgramName) + " locate");
        return 2;
    }
    return tree->result();
}

// Builds a fresh tree and describes it; nothing is parsed.
CommandNode command_tree() {
    Tree tree;
    return describe_app(tree.app);
}

}  // namespace corvax::cli
