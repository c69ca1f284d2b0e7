// corvax-cli-docs OUTDIR: writes the manual page and the shell completion scripts of
// corvax-cli, made from its command tree, at build time (not installed itself):
//   OUTDIR/corvax-cli.1  OUTDIR/bash/corvax-cli  OUTDIR/zsh/_corvax-cli  OUTDIR/fish/corvax-cli.fish
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include "command_line.hpp"
#include "command_tree.hpp"
#include "completions.hpp"
#include "man_page.hpp"
#include "version.hpp"

namespace {

// Creates the parent directory first and ignores its error code. A directory that cannot be made
// shows up as a stream that fails to open, which the single check after close reports with the
// errno text.
bool write_file(const std::filesystem::path& path, const std::string& text) {
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << text;
    file.close();
    if (!file) {
        std::cerr << "corvax-cli-docs: cannot write " << path.string() << ": " << std::strerror(errno)
                  << '\n';
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace corvax::cli;
    if (argc != 2) {
        std::cerr << "usage: corvax-cli-docs OUTDIR\n";
        return 2;
    }
    const std::filesystem::path dir = argv[1];
    const CommandNode tree = command_tree();
    const std::string program = kProgramName;
    // The && chain stops at the first file that fails, so later files are not written and the exit
    // status is 1; a wrong argument count exits with 2 instead.
    const bool ok = write_file(dir / (program + ".1"), man_page(tree, version_text())) &&
                    write_file(dir / "bash" / program, completion_script("bash", tree)) &&
                    write_file(dir / "zsh" / ("_" + program), completion_script("zsh", tree)) &&
                    write_file(dir / "fish" / (program + ".fish"), completion_script("fish", tree));
    return ok ? 0 : 1;
}
