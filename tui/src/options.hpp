#pragma once
/// The command line of corvax-tui.

#include <iosfwd>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace corvax::tui {

struct Options {
    std::optional<std::string> config_path;
    std::optional<std::string> broker;
    std::optional<std::string> script;    ///< headless: the script to run
    std::optional<std::string> dump_dir;  ///< headless: where dumps go
    std::vector<std::string> symbols;
};

/// The options, or the exit status after help (0) or a usage error (2, message on `err`).
std::variant<Options, int> parse_options(int argc, const char* const* argv, std::ostream& out,
                                         std::ostream& err);

}  // namespace corvax::tui
