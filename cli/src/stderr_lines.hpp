#pragma once
// Standard error a line at a time: the core's threads write their own lines to the same
// descriptor, and a line of ours sent in pieces would let one of theirs in between.

#include <streambuf>
#include <string>

#include <unistd.h>

namespace corvax::cli {

/// A stream buffer that holds text until it ends a line, then hands every whole line held
/// to the descriptor in one write. `sync` (a stream's flush) also sends a partial line, as
/// a prompt needs; the stream using it must not be `unitbuf`, or every insertion flushes.
/// Write errors are dropped: standard error has nowhere to report them.
class LineBuffer : public std::streambuf {
  public:
    explicit LineBuffer(int fd = STDERR_FILENO) : fd_(fd) {}
    LineBuffer(const LineBuffer&) = delete;
    LineBuffer& operator=(const LineBuffer&) = delete;
    ~LineBuffer() override { send(held_.size()); }

  protected:
    int_type overflow(int_type ch) override;
    std::streamsize xsputn(const char* text, std::streamsize count) override;
    int sync() override;

  private:
    /// Sends the first `count` characters held.
    void send(std::size_t count);
    void send_whole_lines();

    int fd_;
    std::string held_;
};

}  // namespace corvax::cli
