#pragma once
// A scripted WebSocket server on 127.0.0.1 for one client connection: it records the
// upgrade request, answers it, then plays its script (send text, pause, close) while
// collecting every text frame the client sends.

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <variant>
#include <vector>

namespace corvax::test {

struct SendText {
    std::string text;
};
struct Pause {
    std::chrono::milliseconds duration;
};
/// Sends a close frame with code 1000 and stops playing.
struct CloseConnection {};
/// Keeps reading client frames until the client closes (or the connection drops).
struct AwaitClientClose {};

using Step = std::variant<SendText, Pause, CloseConnection, AwaitClientClose>;

class ScriptedPeer {
public:
    explicit ScriptedPeer(std::vector<Step> script);
    ~ScriptedPeer();
    ScriptedPeer(const ScriptedPeer&) = delete;
    ScriptedPeer& operator=(const ScriptedPeer&) = delete;

    /// "http://127.0.0.1:PORT", the base URL a client is given.
    std::string base_url() const;
    std::uint16_t port() const { return port_; }

    /// Waits for the session to end, then returns the raw upgrade request head.
    std::string upgrade_request();
    /// Waits for the session to end, then returns the client's text frames in order.
    std::vector<std::string> received_texts();

private:
    void run();
    void read_client_frames(int fd, bool until_close);

    std::vector<Step> script_;
    int listen_fd_ = -1;
    std::uint16_t port_ = 0;
    std::thread thread_;
    std::mutex mutex_;
    std::string request_;
    std::vector<std::string> texts_;
};

}  // namespace corvax::test
