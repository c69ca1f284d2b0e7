/*
 * Installs one handler for SIGINT and SIGTERM that only sets a sig_atomic_t flag, saving the old
 * handlers for the destructor to restore; the flag is global, so each construction clears it.
 */
#include "stop_signal.hpp"

#include <csignal>

namespace corvax::cli {

namespace {

volatile std::sig_atomic_t g_stop = 0;
struct sigaction g_old_int {};
struct sigaction g_old_term {};

extern "C" void on_stop_signal(int) {
    g_stop = 1;
}

}  // namespace

StopSignals::StopSignals() {
    g_stop = 0;
    struct sigaction action {};
    action.sa_handler = on_stop_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    sigaction(SIGINT, &action, &g_old_int);
    sigaction(SIGTERM, &action, &g_old_term);
}

StopSignals::~StopSignals() {
    sigaction(SIGINT, &g_old_int, nullptr);
    sigaction(SIGTERM, &g_old_term, nullptr);
}

bool StopSignals::requested() const {
    return g_stop != 0;
}

}  // namespace corvax::cli
