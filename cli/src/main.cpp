// corvax-cli: parse, load the configuration, connect, run one command, exit.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <streambuf>
#include <string>
#include <variant>

#include "app.hpp"
#include "command_line.hpp"
#include "stderr_lines.hpp"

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

/// Standard output through a buffer of our own that keeps the cause of the first failed
/// write: the stream's state only says that output was lost, this says why.
class StdoutBuffer : public std::streambuf {
  public:
    StdoutBuffer() { setp(buffer_, buffer_ + sizeof buffer_); }
    StdoutBuffer(const StdoutBuffer&) = delete;
    StdoutBuffer& operator=(const StdoutBuffer&) = delete;
    ~StdoutBuffer() override = default;

    /// The errno of the first failed write, or 0.
    int error() const { return error_; }

  protected:
    int_type overflow(int_type ch) override {
        if (!drain()) return traits_type::eof();
        if (!traits_type::eq_int_type(ch, traits_type::eof())) {
            *pptr() = traits_type::to_char_type(ch);
            pbump(1);
        }
        return traits_type::not_eof(ch);
    }
    int sync() override { return drain() ? 0 : -1; }

  private:
    bool drain() {
        const char* next = pbase();
        while (error_ == 0 && next < pptr()) {
            const ssize_t n = ::write(STDOUT_FILENO, next, static_cast<std::size_t>(pptr() - next));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0)
                error_ = n < 0 ? errno : EIO;
            else
                next += n;
        }
        setp(buffer_, buffer_ + sizeof buffer_);
        return error_ == 0;
    }

    char buffer_[8192];
    int error_ = 0;
};

/// Flushes both standard streams and gives them back their own buffers. Output that never
/// reached its destination is a failure: `status` when every write succeeded, else 1 after
/// one line on standard error.
int finish(int status, StdoutBuffer& buffer, std::streambuf* original, std::streambuf* original_err) {
    std::cout.flush();
    const bool lost = !std::cout.good() || buffer.error() != 0;
    std::cout.rdbuf(original);
    if (lost)
        std::cerr << "write error: " << std::strerror(buffer.error() != 0 ? buffer.error() : EIO) << '\n';
    std::cerr.flush();
    std::cerr.rdbuf(original_err);
    return lost ? 1 : status;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace corvax::cli;
    // A write to a peer or a pipe that has gone fails with EPIPE, which every writer checks;
    // the signal would end the run silently instead (OpenSSL's and libcurl's writes included).
    std::signal(SIGPIPE, SIG_IGN);
    hold_standard_streams();
    StdoutBuffer buffer;
    std::streambuf* const original = std::cout.rdbuf(&buffer);
    // A terminal sees each line as it is written, as with the C library's own buffering.
    if (::isatty(STDOUT_FILENO) != 0) std::cout.setf(std::ios::unitbuf);
    // Standard error goes out a whole line at a time, so the core's threads, which write
    // lines of their own, cannot land inside one of ours.
    LineBuffer err_lines;
    std::streambuf* const original_err = std::cerr.rdbuf(&err_lines);
    std::cerr.unsetf(std::ios::unitbuf);

    auto parsed = parse_command_line(argc, argv, std::cout, std::cerr);
    if (const int* status = std::get_if<int>(&parsed)) return finish(*status, buffer, original, original_err);

    Trading trading;
    trading.terminal = ::isatty(STDIN_FILENO) != 0;
    trading.read_answer = []() -> std::optional<std::string> {
        std::string line;
        if (!std::getline(std::cin, line)) return std::nullopt;
        return line;
    };
    const int status =
        run(std::get<CommandLine>(parsed), connect_backend, Io{std::cout, std::cerr}, {}, trading);
    return finish(status, buffer, original, original_err);
}
