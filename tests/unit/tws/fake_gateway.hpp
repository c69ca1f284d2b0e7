#pragma once
// Test fixture: runs the Python fake gateway as a child process on 127.0.0.1 and
// talks to its control port.

#include <string>

#include <nlohmann/json.hpp>

namespace corvax::tws::testing {

class FakeGateway {
  public:
    /// Starts the fake with a scenario (merged over its defaults) and waits for its ready line.
    explicit FakeGateway(const nlohmann::json& scenario);
    ~FakeGateway();
    FakeGateway(const FakeGateway&) = delete;
    FakeGateway& operator=(const FakeGateway&) = delete;

    /// "127.0.0.1:<api port>".
    std::string address() const;
    int port() const { return port_; }

    /// Sends one control command and returns its JSON answer.
    nlohmann::json control(const nlohmann::json& command);
    /// The client messages the fake decoded so far (each {"id", "fields"}).
    nlohmann::json recorded();
    /// Layout failures the fake found in client messages.
    nlohmann::json failures();

  private:
    int pid_ = -1;
    int port_ = 0;
    int control_port_ = 0;
    int control_fd_ = -1;
    std::string scenario_path_;
    std::string pending_;
};

}  // namespace corvax::tws::testing
