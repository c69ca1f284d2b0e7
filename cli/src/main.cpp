// corvax-cli: parse, load the configuration, connect, run one command, exit.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <variant>

#include "app.hpp"
#include "backends.hpp"
#include "command_line.hpp"

namespace {

// A standard stream the caller closed is re-opened read-only on /dev/null: files the run
// opens cannot take its number (and receive our output), and a write to it still fails.
void hold_standard_streams() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        const int held = ::open("/dev/null", O_RDONLY);
        if (held >= 0 && held != fd) {
            ::dup2(held, fd);
            ::close(held);
        }
    }
}

// Output that never reached its destination is a failure: `status` when every write to
// standard output succeeded, else 1 after one line on standard error.
int finish(int status) {
    errno = 0;
    std::cout.flush();
    int error = errno;
    if (std::fflush(stdout) != 0 && error == 0) error = errno;
    if (std::cout.good() && std::ferror(stdout) == 0) return status;
    std::fprintf(stderr, "write error: %s\n", std::strerror(error != 0 ? error : EIO));
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace corvax::cli;
    hold_standard_streams();
    auto parsed = parse_command_line(argc, argv, std::cout, std::cerr);
    if (const int* status = std::get_if<int>(&parsed)) return finish(*status);

    const int status = run(std::get<CommandLine>(parsed), connect_backend, Io{std::cout, std::cerr});
    return finish(status);
}
