#pragma once
/// SIGTERM, SIGINT and SIGHUP turned into a flag the UI loop reads, so the terminal is
/// restored before the process ends.

namespace corvax::tui {

/// Blocks the three signals in the calling thread (and so in every thread it starts
/// later) and starts the thread that waits for them. Call first in main, before any thread.
void watch_signals();
/// The signal received so far, 0 for none.
int pending_signal();
/// Ends the process by the default action of `signal` (after the terminal was restored).
[[noreturn]] void die_of(int signal);

}  // namespace corvax::tui
