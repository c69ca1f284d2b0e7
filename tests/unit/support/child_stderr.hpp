#pragma once
// Runs a function in a forked child and returns what it wrote to standard error.
// Process-wide switches (the debug flag is read once per process) are tested this way.

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

namespace corvax::testing {

/// Reads the child's end of the pipe until it closes, then reaps the child.
inline std::string collect(int fd, pid_t pid) {
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
    ::close(fd);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return out;
}

inline std::string child_stderr(const std::function<void()>& body) {
    int fds[2];
    if (::pipe(fds) != 0) return "<pipe failed>";
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        ::dup2(fds[1], STDERR_FILENO);
        body();
        ::_exit(0);
    }
    ::close(fds[1]);
    return collect(fds[0], pid);
}

/// Runs one (usually DISABLED_) test of this same test program in a fresh process with
/// CORVAX_DEBUG set to `debug` (or unset), returning its standard error. A fresh process
/// matters: the debug switch is read once per process.
inline std::string run_self_test(const std::string& test_name, const char* debug) {
    int fds[2];
    if (::pipe(fds) != 0) return "<pipe failed>";
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        ::dup2(fds[1], STDERR_FILENO);
        const int devnull = ::open("/dev/null", O_WRONLY);
        ::dup2(devnull, STDOUT_FILENO);
        if (debug)
            ::setenv("CORVAX_DEBUG", debug, 1);
        else
            ::unsetenv("CORVAX_DEBUG");
        const std::string filter = "--gtest_filter=" + test_name;
        ::execl("/proc/self/exe", "self", filter.c_str(), "--gtest_also_run_disabled_tests",
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(fds[1]);
    return collect(fds[0], pid);
}

}  // namespace corvax::testing
