/*
 * Runs a Python fake gateway as a child process and gives tests a JSON control channel to it. The
 * constructor writes the scenario to a temp file and spawns the script with the file's path. It
 * reads the child's first stdout line, which must be "ready <api port> <control port>", and then
 * opens a loopback TCP connection to the control port. control() sends one JSON line and parses
 * one line back, and recorded() and failures() are two views of the same "recorded" answer. The
 * destructor closes the socket, stops and reaps the child, and deletes the temp file.
 */
#include "fake_gateway.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

// posix_spawn takes the environment explicitly; passing environ lets the child inherit this
// process's variables.
extern char** environ;

namespace corvax::tws::testing {
namespace {

// Returns the text before the next '\n' and keeps any bytes after it in pending for the next call,
// so a read that spans two lines loses nothing; end of stream or a read error throws instead of
// returning a partial line.
std::string read_line(int fd, std::string& pending) {
    while (true) {
        const auto nl = pending.find('\n');
        if (nl != std::string::npos) {
            std::string line = pending.substr(0, nl);
            pending.erase(0, nl + 1);
            return line;
        }
        char buffer[65536];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) throw std::runtime_error("fake gateway: stream ended");
        pending.append(buffer, static_cast<std::size_t>(n));
    }
}

}  // namespace

FakeGateway::FakeGateway(const nlohmann::json& scenario) {
    // mkstemp rewrites the XXXXXX in place, so after the call path holds the name of the file
    // actually created.
    char path[] = "/tmp/tws-scenario-XXXXXX";
    const int fd = ::mkstemp(path);
    if (fd < 0) throw std::runtime_error("mkstemp failed");
    const std::string text = scenario.dump();
    // A short write counts as failure, because the child parses the whole file as JSON.
    if (::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
        throw std::runtime_error("write");
    ::close(fd);
    // Recorded so the destructor can unlink the file.
    scenario_path_ = path;

    int out[2];
    if (::pipe(out) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // In the child, stdout becomes the pipe's write end, and its copy of the read end is closed so
    // it holds only the writing side.
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::string python = CORVAX_PYTHON;
    std::string script = CORVAX_FAKE_GATEWAY;
    std::string flag = "--scenario";
    // posix_spawn wants mutable char* arguments, hence data() on non-const strings that outlive
    // the call.
    char* argv[] = {python.data(), script.data(), flag.data(), scenario_path_.data(), nullptr};
    // posix_spawn, unlike posix_spawnp, does no PATH search, so CORVAX_PYTHON must name the
    // interpreter by path.
    if (posix_spawn(&pid_, python.c_str(), &actions, nullptr, argv, environ) != 0) {
        throw std::runtime_error("cannot start the fake gateway");
    }
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    std::string pending;
    const std::string ready = read_line(out[0], pending);
    ::close(out[0]);
    // Both ports must parse; otherwise the whole line is put in the exception so the child's
    // complaint is visible.
    if (std::sscanf(ready.c_str(), "ready %d %d", &port_, &control_port_) != 2) {
        throw std::runtime_error("fake gateway said: " + ready);
    }
    control_fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(control_port_));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(control_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        throw std::runtime_error("cannot reach the fake gateway's control port");
    }
}

FakeGateway::~FakeGateway() {
    // Each resource is released only if it was acquired, using the -1 and empty defaults as
    // markers.
    if (control_fd_ >= 0) ::close(control_fd_);
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    if (!scenario_path_.empty()) ::unlink(scenario_path_.c_str());
}

std::string FakeGateway::address() const {
    return "127.0.0.1:" + std::to_string(port_);
}

nlohmann::json FakeGateway::control(const nlohmann::json& command) {
    const std::string line = command.dump() + "\n";
    // MSG_NOSIGNAL makes a closed peer return an error rather than raise SIGPIPE; a partial send
    // is treated as failure too.
    if (::send(control_fd_, line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size())) {
        throw std::runtime_error("control write failed");
    }
    // pending_ lives in the object so any bytes read past one answer's newline are kept for the
    // next control() call.
    return nlohmann::json::parse(read_line(control_fd_, pending_));
}

// Same command as failures(); only the key picked from the answer differs.
nlohmann::json FakeGateway::recorded() {
    return control({{"cmd", "recorded"}})["recorded"];
}

nlohmann::json FakeGateway::failures() {
    return control({{"cmd", "recorded"}})["failures"];
}

}  // namespace corvax::tws::testing
