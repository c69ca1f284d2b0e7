/*
 * Turns SIGTERM, SIGINT and SIGHUP into a flag. The signals are blocked in the calling thread, and
 * a detached thread takes them with sigwait and stores the first one in g_signal. die_of later
 * ends the process by that signal's default action.
 */
#include "signals.hpp"

#include <pthread.h>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <thread>

namespace corvax::tui {

namespace {

// 0 means no signal yet.
std::atomic<int> g_signal{0};

sigset_t watched() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGHUP);
    return set;
}

}  // namespace

void watch_signals() {
    const sigset_t set = watched();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    // With SIGPIPE ignored, a write to a closed pipe or socket fails with an error instead of
    // ending the process.
    std::signal(SIGPIPE, SIG_IGN);
    // The watcher owns nothing but the flag; it runs until the process ends.
    std::thread([set] {
        for (;;) {
            int signal = 0;
            if (sigwait(&set, &signal) == 0) {
                int none = 0;
                // The exchange only replaces 0, so a later signal never overwrites the first one.
                g_signal.compare_exchange_strong(none, signal);
            }
        }
    }).detach();
}

int pending_signal() {
    return g_signal.load();
}

void die_of(int signal) {
    std::signal(signal, SIG_DFL);
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, signal);
    // The signal is still blocked in this thread, so it is unblocked before raise. If the process
    // survives, _Exit ends it with 128 plus the signal.
    pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
    raise(signal);
    std::_Exit(128 + signal);
}

}  // namespace corvax::tui
