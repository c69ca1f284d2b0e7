#pragma once
// The command tree the parser is built from, as plain data for the generators of the shell
// completions and the manual: a command added to the parser appears in both by itself.

#include <string>
#include <vector>

namespace CLI {
class App;
class Validator;
}  // namespace CLI

namespace corvax::cli {

/// One option or positional argument of a command.
struct OptionNode {
    std::vector<std::string> names;  ///< "-c", "--config"; empty for a positional
    std::string value_name;          ///< CONFIG, SYMBOL; empty for a flag
    std::string description;
    std::vector<std::string> values;  ///< the values it takes when they form a set
    bool file = false;                ///< the value names a file
    bool required = false;
    bool repeats = false;  ///< takes several values (SYMBOLS...)
};

/// One command: the program itself at the root, then its subcommands.
struct CommandNode {
    std::string name;
    std::string description;
    std::vector<OptionNode> options;      ///< with names, in the order they were added
    std::vector<OptionNode> positionals;  ///< in order
    std::vector<CommandNode> commands;    ///< the shown subcommands, in order
};

/// The command tree of corvax-cli (defined beside the parser).
CommandNode command_tree();

/// `app` and everything below it; subcommands and options without a group (hidden) are left out.
CommandNode describe_app(CLI::App& app);

/// A check that accepts every value and names the usual ones for the completions and the
/// manual, for options whose value the commands check themselves with their own message.
CLI::Validator suggests(std::vector<std::string> values);

/// A check that accepts every value and marks it as a file name for the completions.
CLI::Validator file_name();

}  // namespace corvax::cli
