/*
 * Implements the line-at-a-time stream buffer: each insertion appends to the held text and then
 * hands every complete line to the descriptor in one write, keeping a trailing partial line until
 * a newline, a flush, destruction or the size cap sends it.
 */
#include "stderr_lines.hpp"

#include "corvax/debug.hpp"

namespace corvax::cli {

namespace {

// A line longer than this goes out in pieces rather than growing the buffer without end.
constexpr std::size_t kMostHeld = 64 * 1024;

}  // namespace

LineBuffer::int_type LineBuffer::overflow(int_type ch) {
    if (traits_type::eq_int_type(ch, traits_type::eof())) return traits_type::not_eof(ch);
    held_.push_back(traits_type::to_char_type(ch));
    send_whole_lines();
    return ch;
}

std::streamsize LineBuffer::xsputn(const char* text, std::streamsize count) {
    held_.append(text, static_cast<std::size_t>(count));
    send_whole_lines();
    return count;
}

int LineBuffer::sync() {
    send(held_.size());
    return 0;
}

void LineBuffer::send_whole_lines() {
    // Sends up to and including the last newline, so "a\nb\nc" writes "a\nb\n" in one call and
    // keeps "c".
    const auto last = held_.rfind('\n');
    if (last != std::string::npos)
        send(last + 1);
    else if (held_.size() >= kMostHeld)
        send(held_.size());
}

void LineBuffer::send(std::size_t count) {
    write_all(fd_, std::string_view(held_).substr(0, count));
    held_.erase(0, count);
}

}  // namespace corvax::cli
