// corvax-cli: parse, load the configuration, connect, run one command, exit.
#include <iostream>
#include <variant>

#include "app.hpp"
#include "backends.hpp"
#include "command_line.hpp"

int main(int argc, char** argv) {
    using namespace corvax::cli;
    auto parsed = parse_command_line(argc, argv, std::cout, std::cerr);
    if (const int* status = std::get_if<int>(&parsed)) return *status;

    const int status = run(std::get<CommandLine>(parsed), connect_backend, Io{std::cout, std::cerr});
    std::cout.flush();
    return status;
}
