#include "stderr_lines.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <ostream>
#include <string>

namespace corvax::cli {
namespace {

/// A pipe whose write end takes our lines and, between two insertions, a line written
/// straight to the descriptor the way the core's threads write theirs.
struct Pipe {
    int fds[2] = {-1, -1};
    Pipe() {
        EXPECT_EQ(::pipe2(fds, O_CLOEXEC | O_NONBLOCK), 0);
        EXPECT_GE(::fcntl(fds[1], F_SETPIPE_SZ, 1 << 20), 1 << 20);  // room for a whole test's text
    }
    ~Pipe() {
        ::close(fds[0]);
        ::close(fds[1]);
    }
    void other_writer(std::string_view line) const {
        ASSERT_EQ(::write(fds[1], line.data(), line.size()), static_cast<ssize_t>(line.size()));
    }
    std::string read_all() const {
        std::string text;
        char chunk[4096];
        for (ssize_t n; (n = ::read(fds[0], chunk, sizeof chunk)) > 0;)
            text.append(chunk, static_cast<std::size_t>(n));
        return text;
    }
};

TEST(LineBuffer, ALineGoesOutWholeWhateverIsWrittenBetweenItsPieces) {
    Pipe pipe;
    LineBuffer buffer(pipe.fds[1]);
    std::ostream err(&buffer);
    err << "ZZZZ: no such contract"
        << " (TWS error " << 200 << ')';
    pipe.other_writer("[ibkr] order stream thread exited\n");
    err << '\n'
        << "NOPERM: no market data permission\n"
        << "held";
    EXPECT_EQ(pipe.read_all(),
              "[ibkr] order stream thread exited\n"
              "ZZZZ: no such contract (TWS error 200)\n"
              "NOPERM: no market data permission\n");
    err << " until a flush";  // a prompt, which waits for an answer on the same line
    err.flush();
    EXPECT_EQ(pipe.read_all(), "held until a flush");
}

TEST(LineBuffer, ALineWithoutEndIsSentInBoundedPiecesAndTheRestAtDestruction) {
    Pipe pipe;
    const std::string endless(200 * 1024, 'x');
    {
        LineBuffer buffer(pipe.fds[1]);
        std::ostream err(&buffer);
        err << endless.substr(0, 70 * 1024);
        EXPECT_EQ(pipe.read_all().size(), 70u * 1024);
        err << "tail";
    }
    EXPECT_EQ(pipe.read_all(), "tail");
}

}  // namespace
}  // namespace corvax::cli
