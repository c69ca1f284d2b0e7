#pragma once
// A scripted WebSocket server on 127.0.0.1 for one client connection: it records the
// upgrade request, answers it, then plays its script while collecting every text frame
// the client sends. Steps wait on events (a client frame, the test's own signal), never
// on the clock, and a close reads on until the client's close reply, so the client sees
// a clean Close rather than a reset caused by frames left unread.

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <variant>
#include <vector>

namespace corvax::test {

struct SendText {
    std::string text;
};
/// Reads client frames until the client sends this text (or the connection ends).
struct AwaitClientText {
    std::string text;
};
/// Runs the test's callable, which returns once the event the script waits for happened.
struct AwaitSignal {
    std::function<void()> wait;
};
/// Sends a close frame with code 1000, reads until the client's close reply and stops playing.
struct CloseConnection {};
/// Drops the connection with a TCP reset (no close frame) and stops playing.
struct ResetConnection {};
/// Keeps reading client frames until the client closes (or the connection drops).
struct AwaitClientClose {};

using Step =
    std::variant<SendText, AwaitClientText, AwaitSignal, CloseConnection, ResetConnection, AwaitClientClose>;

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
    enum class ReadUntil {
        Nothing,      ///< only the frames already waiting
        Text,         ///< the given text frame
        ClientClose,  ///< the client's close, which is answered
        CloseReply,   ///< the client's answer to our close
    };
    /// Reads client frames; false when the connection ended before what was awaited.
    bool read_client_frames(int fd, ReadUntil until, const std::string& text = {});

    std::vector<Step> script_;
    int listen_fd_ = -1;
    std::uint16_t port_ = 0;
    std::thread thread_;
    std::mutex mutex_;
    std::string request_;
    std::vector<std::string> texts_;
};

}  // namespace corvax::test
