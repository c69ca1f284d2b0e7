/*
 * Turns the command line into either Options or the exit status main should return. CLI11 parses
 * the flags first, and then each positional symbol is checked as symbol text.
 */
#include "options.hpp"

#include <ostream>

#include <fmt/format.h>
#include <CLI/CLI.hpp>

#include "app.hpp"
#include "corvax/peer_text.hpp"

namespace corvax::tui {

std::variant<Options, int> parse_options(int argc, const char* const* argv, std::ostream& out,
                                         std::ostream& err) {
    Options o;
    CLI::App app("corvax-tui: live quotes, depth, time and sales, positions and orders", "corvax-tui");
    app.add_option("-c,--config", o.config_path, "Configuration file (default ~/.config/corvax/config.toml)")
        ->option_text("PATH");
    app.add_option("-b,--broker", o.broker, "Broker back end, overriding the file: dxtrade or ibkr")
        ->option_text("NAME");
    auto* script = app.add_option("--script", o.script, "Run headless: read keys and waits from FILE")
                       ->option_text("FILE");
    auto* dump = app.add_option("--dump", o.dump_dir, "Headless: write the screens the script dumps into DIR")
                     ->option_text("DIR");
    // The two headless options only come together: --script without --dump, or --dump without
    // --script, is a parse error and so exits with 2.
    script->needs(dump);
    dump->needs(script);
    app.add_option("symbols", o.symbols, "Symbols to watch (default: the watchlist of the [tui] table)")
        ->option_text("SYMBOL...");
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // A zero exit code is a help request, so the help goes to out and 0 comes back. Any other
        // parse error is printed to err and always returns 2, whatever CLI11's own code was.
        if (e.get_exit_code() == 0) return app.exit(e, out, err);
        app.exit(e, err, err);
        return 2;
    }
    for (const std::string& symbol : o.symbols) {
        // The first bad symbol stops the parse with status 2. The echoed argument passes through
        // peer_text with a limit of 40, so a long argument cannot flood err.
        if (!is_symbol_text(symbol)) {
            err << fmt::format("Not a symbol: '{}' (1 to 20 of A-Z, a-z, 0-9, '.', ':', '/', '_', '-')\n",
                               peer_text(symbol, 40));
            return 2;
        }
    }
    return o;
}

}  // namespace corvax::tui
