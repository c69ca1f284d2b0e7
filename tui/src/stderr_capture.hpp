#pragma once
/// Standard error is not the screen: while the front end runs, what the core writes to
/// standard error (the connect lines, the debug notes) goes to the debug log or, without
/// one, to the message line.

#include <optional>
#include <string>
#include <thread>

#include "app.hpp"
#include "corvax/channel.hpp"
#include "corvax/error.hpp"

namespace corvax::tui {

class StderrCapture {
  public:
    /// Points descriptor 2 at `debug_log` (appended to, created with mode 0600) or, without
    /// one, at a pipe whose lines a reader thread sends to `notes`, escaped.
    static Result<std::unique_ptr<StderrCapture>> start(const std::optional<std::string>& debug_log,
                                                        Sender<Note> notes);
    /// Restores standard error and ends the reader.
    ~StderrCapture();
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;

    /// Puts the original standard error back (idempotent).
    void restore();

  private:
    StderrCapture() = default;
    int saved_ = -1;
    std::thread reader_;
};

}  // namespace corvax::tui
