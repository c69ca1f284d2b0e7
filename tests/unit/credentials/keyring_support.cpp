/*
 * Test helpers that run external programs and scope changes to process state. run_process spawns a
 * command, feeds it stdin and captures its stdout, while Child keeps a long-running command alive
 * with stdout sent to a file. ScopedEnv and TempDir undo an environment change or remove a
 * directory when destroyed. PrivateBus uses these helpers to start dbus-daemon from a config in
 * its own TempDir and, on request, gnome-keyring-daemon on that bus. Its destructor terminates the
 * keyring first and then the bus.
 */
#include "keyring_support.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace corvax::test {
namespace {

// The pointers borrow from argv's strings, so argv must outlive the result, and the trailing null
// ends the list as posix_spawnp requires.
std::vector<char*> c_argv(const std::vector<std::string>& argv) {
    std::vector<char*> out;
    for (const auto& a : argv) out.push_back(const_cast<char*>(a.c_str()));
    out.push_back(nullptr);
    return out;
}

// Retries waitpid after EINTR. It returns the exit code, 128 plus the signal number when killed
// (SIGTERM gives 143), or -1 when waiting fails.
int wait_status(int pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The state letter sits two characters after the last ')' in /proc/<pid>/stat, because the command
// name in parentheses may itself contain ')' or spaces. A zombie ('Z') or an unreadable file
// counts as not alive.
bool alive(int pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return false;
    const auto close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

// These pids come from the daemons' own reports, not from a direct spawn, so waitpid cannot reap
// them. Instead the loop polls /proc up to 50 times at 100 ms, about five seconds, and then
// returns either way.
void kill_and_wait(int pid) {
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    for (int i = 0; i < 50 && alive(pid); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

// Strips only trailing newlines and spaces; leading whitespace is kept.
std::string trim(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    return s;
}

}  // namespace

// O_CLOEXEC keeps the stray pipe ends out of the child, and only the dup2'd copies survive as its
// stdin and stdout. The parent closes its copies of the child's ends, so the read loop sees EOF
// once the child's side closes. Any setup or spawn failure returns a default ProcessResult.
ProcessResult run_process(const std::vector<std::string>& argv, std::string_view input) {
    int in_pipe[2];
    int out_pipe[2];
    if (::pipe2(in_pipe, O_CLOEXEC) != 0 || ::pipe2(out_pipe, O_CLOEXEC) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    auto args = c_argv(argv);
    pid_t pid = -1;
    const int rc = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in_pipe[0]);
    ::close(out_pipe[1]);
    if (rc != 0) {
        ::close(in_pipe[1]);
        ::close(out_pipe[0]);
        return {};
    }
    // Inputs here are small (a password); they fit in the pipe buffer.
    (void)!::write(in_pipe[1], input.data(), input.size());
    ::close(in_pipe[1]);
    // Reads stdout until EOF, retrying after EINTR, and only then reaps the process, so its exit
    // status is read last.
    ProcessResult result;
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(out_pipe[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        result.out.append(buf, static_cast<std::size_t>(n));
    }
    ::close(out_pipe[0]);
    result.status = wait_status(pid);
    return result;
}

// stdin is /dev/null, stdout truncates or creates out_file with mode 0600, and stderr is
// discarded. pid_ is set only when the spawn succeeded, so a failed spawn makes stop a no-op.
Child::Child(const std::vector<std::string>& argv, const std::string& out_file) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    auto args = c_argv(argv);
    pid_t pid = -1;
    if (::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) == 0) pid_ = pid;
    posix_spawn_file_actions_destroy(&actions);
}

Child::~Child() {
    stop();
}

// This is a direct child, so waitpid reaps it after SIGTERM. Setting pid_ to -1 makes a second
// call, such as the one from the destructor, do nothing.
void Child::stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    wait_status(pid_);
    pid_ = -1;
}

// old_ tells an unset variable apart from an empty one, so the destructor can restore exactly what
// was there. Nested guards on the same name must end in reverse order.
ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
    if (const char* old = std::getenv(name_.c_str())) old_ = old;
    if (value) {
        ::setenv(name_.c_str(), value->c_str(), 1);
    } else {
        ::unsetenv(name_.c_str());
    }
}

ScopedEnv::~ScopedEnv() {
    if (old_) {
        ::setenv(name_.c_str(), old_->c_str(), 1);
    } else {
        ::unsetenv(name_.c_str());
    }
}

// The directory goes under $TMPDIR unless that is unset or empty, and /tmp otherwise. mkdtemp
// fills in the XXXXXX suffix, and failure throws, because an object without a path would be
// useless.
TempDir::TempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string templ = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/corvax-test.XXXXXX";
    if (::mkdtemp(templ.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = templ;
}

// The error_code overload keeps cleanup failures from throwing out of a destructor.
TempDir::~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

// With at_runtime_socket the bus listens on a socket named "bus" inside the directory, where a
// client without an address looks under XDG_RUNTIME_DIR. Otherwise unix:dir lets the daemon choose
// the name. The policy allows every send, eavesdrop and name ownership.
PrivateBus::PrivateBus(bool at_runtime_socket) {
    const std::string conf = dir_.path() + "/bus.conf";
    std::ofstream(conf)
        << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig><type>session</type><listen>"
        << (at_runtime_socket ? "unix:path=" + dir_.path() + "/bus" : "unix:dir=" + dir_.path())
        << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
           "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
           "<allow own=\"*\"/></policy></busconfig>\n";
    // --fork returns once the bus listens; it prints its address, then its pid.
    const auto r = run_process({"dbus-daemon", "--config-file=" + conf, "--fork", "--nopidfile",
                                "--print-address=1", "--print-pid=1"});
    std::istringstream lines(r.out);
    std::string address;
    std::string pid;
    // If the daemon failed or printed fewer than two lines, the address and pid keep their initial
    // values.
    if (r.status != 0 || !std::getline(lines, address) || !std::getline(lines, pid)) return;
    bus_pid_ = std::atoi(pid.c_str());
    address_ = trim(address);
}

// The keyring is a client of the bus, so it is stopped first.
PrivateBus::~PrivateBus() {
    kill_and_wait(keyring_pid_);
    kill_and_wait(bus_pid_);
}

// env gives the keyring its own HOME, runtime directory and bus address without changing this
// process's environment. With unlock, a fixed password is fed on stdin for --unlock.
bool PrivateBus::start_keyring(bool unlock) {
    const std::string home = dir_.path() + "/home";
    std::filesystem::create_directories(home);
    std::vector<std::string> argv = {"env",
                                     "HOME=" + home,
                                     "XDG_RUNTIME_DIR=" + dir_.path(),
                                     "DBUS_SESSION_BUS_ADDRESS=" + address_,
                                     "gnome-keyring-daemon",
                                     "--daemonize",
                                     "--components=secrets"};
    if (unlock) argv.push_back("--unlock");
    if (run_process(argv, unlock ? "throw-away keyring password" : "").status != 0) return false;
    // The daemon returns before it owns its name, so the bus is asked up to 100 times at 100 ms
    // for the pid owning org.freedesktop.secrets. The literal reply is a type word followed by the
    // pid, and the type word is skipped.
    for (int i = 0; i < 100; ++i) {
        const auto r = run_process({"dbus-send", "--bus=" + address_, "--print-reply=literal",
                                    "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                                    "org.freedesktop.DBus.GetConnectionUnixProcessID",
                                    "string:org.freedesktop.secrets"});
        if (r.status == 0) {
            std::istringstream words(r.out);
            std::string type;
            words >> type >> keyring_pid_;
            return keyring_pid_ > 0;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

// Success here means only that dbus-send exited with status 0.
bool PrivateBus::lock_login_collection() const {
    return run_process({"dbus-send", "--bus=" + address_, "--print-reply", "--dest=org.freedesktop.secrets",
                        "/org/freedesktop/secrets", "org.freedesktop.Secret.Service.Lock",
                        "array:objpath:/org/freedesktop/secrets/collection/login"})
               .status == 0;
}

// True only when both variables are set, the address is non-empty, and the two are equal.
bool on_private_keyring() {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    const char* marker = std::getenv("CORVAX_PRIVATE_KEYRING");
    return address != nullptr && marker != nullptr && *address != '\0' && std::string_view(address) == marker;
}

// The file named at build time is read once, thread-safely, on the first call, with trailing
// newlines and spaces trimmed. An unreadable file gives an empty string.
const std::string& test_password() {
    static const std::string password = [] {
        std::ifstream in(CORVAX_TEST_PASSWORD_FILE, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return trim(text.str());
    }();
    return password;
}

}  // namespace corvax::test
