#pragma once
// The manual page corvax-cli(1), made from the command tree.

#include <string>
#include <string_view>

#include "command_tree.hpp"

namespace corvax::cli {

/// The roff source of the manual page of `tree` (section 1): name, synopsis, every command
/// with its options and arguments, exit statuses, environment, files and examples;
/// `version` goes to the page's footer.
std::string man_page(const CommandNode& tree, std::string_view version);

}  // namespace corvax::cli
