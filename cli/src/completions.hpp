#pragma once
// Shell completion scripts made from the command tree.

#include <string>
#include <string_view>
#include <vector>

#include "command_tree.hpp"

namespace corvax::cli {

/// The shells `completion_script` writes for.
inline const std::vector<std::string> kCompletionShells = {"bash", "zsh", "fish"};

/// The completion script of `tree` for `shell`, empty for a shell not in `kCompletionShells`:
/// every command, option and value set of the tree; a value naming a file completes file
/// names. Names and values that are not plain words (letters, digits and ._+@%/-) are left out.
std::string completion_script(std::string_view shell, const CommandNode& tree);

}  // namespace corvax::cli
