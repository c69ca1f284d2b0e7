#pragma once
// Test support for the credential store: child processes, environment overrides, and
// private session buses (with or without a gnome-keyring on them).

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvax::test {

/// Exit status (or 128 + signal) and standard output of a finished command.
struct ProcessResult {
    int status = -1;
    std::string out;
};

/// Runs `argv` to completion with `input` on its standard input; its standard error is discarded.
ProcessResult run_process(const std::vector<std::string>& argv, std::string_view input = {});

/// A running child process whose standard output goes to a file; killed and reaped on destruction.
class Child {
  public:
    Child(const std::vector<std::string>& argv, const std::string& out_file);
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child();
    /// Sends SIGTERM and waits for the process to end.
    void stop();

  private:
    int pid_ = -1;
};

/// Sets (or, with nullopt, unsets) an environment variable for the life of this object.
class ScopedEnv {
  public:
    ScopedEnv(std::string name, std::optional<std::string> value);
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;
    ~ScopedEnv();

  private:
    std::string name_;
    std::optional<std::string> old_;
};

/// A fresh directory under $TMPDIR (or /tmp), removed with its contents on destruction.
class TempDir {
  public:
    TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    ~TempDir();
    const std::string& path() const { return path_; }

  private:
    std::string path_;
};

/// A private session bus without service activation; optionally a gnome-keyring on it.
/// Daemons are stopped on destruction. `ok()` tells whether everything asked for started.
class PrivateBus {
  public:
    /// `at_runtime_socket`: listen on "bus" in the bus's own directory (see `runtime_dir`),
    /// where a client looks when DBUS_SESSION_BUS_ADDRESS is unset.
    explicit PrivateBus(bool at_runtime_socket = false);
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;
    ~PrivateBus();

    bool ok() const { return !address_.empty(); }
    const std::string& address() const { return address_; }
    /// The directory holding the bus socket, usable as XDG_RUNTIME_DIR.
    const std::string& runtime_dir() const { return dir_.path(); }
    /// Starts gnome-keyring (Secret Service only) with a throw-away password; `unlock` creates
    /// and unlocks the login collection, else the keyring has no collection at all.
    bool start_keyring(bool unlock);
    /// Locks the login collection through the Secret Service "Lock" method.
    bool lock_login_collection() const;

  private:
    TempDir dir_;
    std::string address_;
    int bus_pid_ = -1;
    int keyring_pid_ = -1;
};

/// True under tests/support/with-keyring, whose keyring tests may clear; never a desktop's own keyring.
bool on_private_keyring();

/// The test password (read once from the file the build names); never print it.
const std::string& test_password();

}  // namespace corvax::test
