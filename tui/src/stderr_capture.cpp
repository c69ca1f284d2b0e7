/*
 * Redirects descriptor 2 while the front end runs. start keeps a close-on-exec copy of the old
 * standard error, then points descriptor 2 either at the appended debug log or at the write end of
 * a pipe. A reader thread drains that pipe line by line into notes. restore puts the saved
 * descriptor back, which closes the pipe's write end at descriptor 2, so the reader meets end of
 * file and can be joined.
 */
#include "stderr_capture.hpp"

#include <fcntl.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "corvax/peer_text.hpp"

namespace corvax::tui {

namespace {

// A longer line is cut: the message line shows one screen row anyway.
constexpr std::size_t kMaxLine = 4096;

// The reader thread: owns the pipe's read end, sends each line to `notes`; ends at end
// of file, which comes once descriptor 2 no longer points at the pipe.
void read_lines(int fd, Sender<Note> notes) {
    std::string line;
    char buffer[1024];
    for (;;) {
        // EINTR retries the read; end of file or any other error ends the loop.
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        for (ssize_t i = 0; i < n; ++i) {
            if (buffer[i] == '\n') {
                notes.send(Note{peer_text(line, 300), false});
                line.clear();
            } else if (line.size() < kMaxLine) {
                line += buffer[i];
            }
        }
    }
    // A last line without a newline is still sent before the read end is closed.
    if (!line.empty()) notes.send(Note{peer_text(line, 300), false});
    ::close(fd);
}

Error os_error(std::string_view what) {
    return Error::io(fmt::format("{}: {}", what, std::strerror(errno)));
}

}  // namespace

Result<std::unique_ptr<StderrCapture>> StderrCapture::start(const std::optional<std::string>& debug_log,
                                                            Sender<Note> notes) {
    std::unique_ptr<StderrCapture> capture(new StderrCapture());
    // F_DUPFD_CLOEXEC at 3 or above keeps the copy off descriptors 0 to 2 and out of child
    // processes. Any later failure destroys capture, and its destructor puts this copy back on
    // descriptor 2.
    capture->saved_ = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
    if (capture->saved_ < 0) return fail(os_error("Cannot keep standard error"));
    if (debug_log) {
        const int fd = ::open(debug_log->c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOCTTY, 0600);
        if (fd < 0)
            return fail(os_error(fmt::format("Cannot open the debug log {}", peer_text(*debug_log, 200))));
        // The log's descriptor is closed whether dup2 worked or not; on success, descriptor 2
        // keeps the file open.
        const bool moved = ::dup2(fd, STDERR_FILENO) >= 0;
        ::close(fd);
        if (!moved) return fail(os_error("Cannot redirect standard error"));
        // With a debug log there is no reader thread, so restore only brings back the saved
        // descriptor.
        return capture;
    }
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return fail(os_error("Cannot make a pipe"));
    if (::dup2(ends[1], STDERR_FILENO) < 0) {
        ::close(ends[0]);
        ::close(ends[1]);
        return fail(os_error("Cannot redirect standard error"));
    }
    ::close(ends[1]);
    capture->reader_ = std::thread(read_lines, ends[0], std::move(notes));
    return capture;
}

void StderrCapture::restore() {
    // saved_ is -1 after the first restore, so a second call or the destructor does nothing.
    if (saved_ < 0) return;
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
    saved_ = -1;
    if (reader_.joinable()) reader_.join();
}

StderrCapture::~StderrCapture() {
    restore();
}

}  // namespace corvax::tui
