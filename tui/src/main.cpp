// corvax-tui: parse, load the configuration, take the terminal, connect, show the session
// live until quit; the terminal is given back on every way out.
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <iostream>

#include <fmt/format.h>

#include "app.hpp"
#include "corvax/config.hpp"
#include "corvax/debug.hpp"
#include "corvax/peer_text.hpp"
#include "options.hpp"
#include "run.hpp"
#include "signals.hpp"
#include "stderr_capture.hpp"
#include "terminal.hpp"

namespace {

using namespace corvax;
using namespace corvax::tui;

// The terminal in use, for the terminate handler: a fatal error still gives it back.
std::atomic<Terminal*> g_terminal{nullptr};

// exchange takes the pointer and clears it, so the terminal is restored at most once even if this
// runs more than once.
[[noreturn]] void on_terminate() {
    if (Terminal* t = g_terminal.exchange(nullptr)) t->restore();
    std::abort();
}

// Returns 1 for a bad config, option, watchlist, hotkey, directory, terminal or stderr capture,
// and 2 when the script does not load. Everything that can be rejected is checked before the
// terminal is taken.
int run(const Options& options) {
    auto config = Config::load(options.config_path);
    if (!config) {
        std::cerr << fmt::format("Error loading config: {}\n", config.error().display());
        return 1;
    }
    if (options.broker) {
        auto type = parse_broker_type(*options.broker);
        if (!type) {
            std::cerr << fmt::format("Unknown broker type '{}' (expected: dxtrade, ibkr)\n",
                                     peer_text(*options.broker, 40));
            return 1;
        }
        config->broker.broker_type = *type;
    }
    // Symbols given on the command line replace the configured watchlist entirely.
    std::vector<std::string> watchlist = options.symbols.empty() ? config->tui.watchlist : options.symbols;
    for (const std::string& symbol : watchlist) {
        if (!is_symbol_text(symbol)) {
            std::cerr << fmt::format("Not a symbol in the watchlist: '{}'\n", peer_text(symbol, 40));
            return 1;
        }
    }
    // Trading keys are checked before anything is connected: a key that does not read is a
    // mistake to fix, not a key to drop.
    auto hotkeys = read_hotkeys(config->hotkeys);
    if (!hotkeys) {
        std::cerr << fmt::format("Error in the hotkeys: {}\n", hotkeys.error().text());
        return 1;
    }
    TradingSetup trading{std::move(*hotkeys), config->tui.confirm_notional, DeskSettings{}};
    trading.desk.risk = config->risk;
    std::vector<ScriptStep> steps;
    if (options.script) {
        auto loaded = load_script(*options.script);
        if (!loaded) {
            std::cerr << loaded.error().text() << '\n';
            return 2;
        }
        steps = std::move(*loaded);
        std::error_code ec;
        // The error_code overload keeps a filesystem error from throwing; an error counts as not a
        // directory.
        if (!std::filesystem::is_directory(*options.dump_dir, ec)) {
            std::cerr << fmt::format("Not a directory: {}\n", peer_text(*options.dump_dir, 200));
            return 1;
        }
    }
    // Example: refresh_ms 0 becomes 10 ms and 60000 becomes 10000 ms.
    const auto refresh =
        std::chrono::milliseconds(std::clamp<std::uint64_t>(config->tui.refresh_ms, 10, 10'000));
    const BrokerType type = config->broker.broker_type;
    App app(std::move(watchlist), std::string(config_name(type)), std::move(trading));

    std::unique_ptr<Terminal> terminal;
    // Script mode runs without a terminal, so g_terminal stays null.
    if (!options.script) {
        auto opened = open_terminal();
        if (!opened) {
            std::cerr << opened.error().text() << '\n';
            return 1;
        }
        terminal = std::move(*opened);
        // Published as soon as the terminal is open, so the terminate handler can give it back
        // from any later failure.
        g_terminal = terminal.get();
    }
    auto capture = StderrCapture::start(config->tui.debug_log, app.note_sender());
    if (!capture) {
        // Cleared before the restore, so the terminate handler cannot restore the terminal a
        // second time.
        g_terminal = nullptr;
        if (terminal) terminal->restore();
        std::cerr << capture.error().text() << '\n';
        return 1;
    }
    write_stderr(
        fmt::format("Connecting to {} ({})...\n", peer_text(config->broker.base_url, 200), debug_name(type)));

    ConnectJob connect(type, std::move(*config));
    const RunEnd end = terminal ? run_terminal(app, connect, *terminal, refresh)
                                : run_script(app, connect, steps, *options.dump_dir);
    // The terminal is given back and stderr capture stopped before anything is printed, so the
    // messages below reach the real stderr.
    g_terminal = nullptr;
    if (terminal) terminal->restore();
    (*capture)->restore();
    // A run ended by a signal goes to die_of only after the terminal and stderr are restored.
    if (end.signal != 0) die_of(end.signal);
    // One write per line: the core's threads may still be writing lines of their own.
    if (end.connect_fail) std::cerr << fmt::format("Connection failed: {}\n", end.connect_fail->display());
    if (end.error) std::cerr << fmt::format("{}\n", *end.error);
    return end.status;
}

}  // namespace

// Signal watching and the terminate handler are set before options are parsed. parse_options
// returns either an exit status to return at once or the Options to run with.
int main(int argc, char** argv) {
    watch_signals();
    std::set_terminate(on_terminate);
    auto parsed = parse_options(argc, argv, std::cout, std::cerr);
    if (const int* status = std::get_if<int>(&parsed)) return *status;
    return run(std::get<Options>(parsed));
}
