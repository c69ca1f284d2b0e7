/*
 * Serves one WebSocket client over loopback TCP from a background thread that the constructor
 * starts. run() accepts the connection, stores the raw request head and answers with a 101 whose
 * accept key is derived from the client's key. It then plays the Step script in order, draining
 * client frames that are already waiting after each step. read_client_frames parses and unmasks
 * client frames, records text payloads under mutex_ and echoes client closes. The accessors join
 * the thread before reading request_ or texts_, so they block until the session has ended.
 */
#include "scripted_peer.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

#include <openssl/evp.h>
#include <openssl/sha.h>

namespace corvax::test {

namespace {

// Loops because send may write fewer bytes than asked. MSG_NOSIGNAL makes a write to a closed peer
// fail with an error instead of raising SIGPIPE in the test process.
bool write_all(int fd, const std::string& data) {
    std::size_t off = 0;
    while (off < data.size()) {
        const ssize_t n = ::send(fd, data.data() + off, data.size() - off, MSG_NOSIGNAL);
        if (n <= 0) return false;
        off += static_cast<std::size_t>(n);
    }
    return true;
}

bool read_exact(int fd, unsigned char* out, std::size_t size) {
    std::size_t off = 0;
    while (off < size) {
        const ssize_t n = ::recv(fd, out + off, size - off, 0);
        if (n <= 0) return false;
        off += static_cast<std::size_t>(n);
    }
    return true;
}

// Server frames set FIN and carry no mask. The length takes 7 bits, or 126 plus 16 bits, or 127
// plus 64 bits, all big-endian, so a 200-byte text frame starts 0x81, 126, 0x00, 0xC8.
std::string frame(unsigned char opcode, const std::string& payload) {
    std::string out;
    out.push_back(static_cast<char>(0x80 | opcode));
    if (payload.size() < 126) {
        out.push_back(static_cast<char>(payload.size()));
    } else if (payload.size() < 65536) {
        out.push_back(static_cast<char>(126));
        out.push_back(static_cast<char>((payload.size() >> 8) & 0xFF));
        out.push_back(static_cast<char>(payload.size() & 0xFF));
    } else {
        out.push_back(static_cast<char>(127));
        for (int shift = 56; shift >= 0; shift -= 8)
            out.push_back(static_cast<char>((payload.size() >> shift) & 0xFF));
    }
    return out + payload;
}

// Computes Sec-WebSocket-Accept as the SHA-1 of the key joined with the fixed WebSocket GUID, then
// base64. The 20-byte digest encodes to 28 characters, well inside the 64-byte buffer.
std::string accept_key(const std::string& key) {
    const std::string input = key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
    unsigned char digest[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const unsigned char*>(input.data()), input.size(), digest);
    unsigned char encoded[64] = {};
    const int n = EVP_EncodeBlock(encoded, digest, SHA_DIGEST_LENGTH);
    return std::string(reinterpret_cast<const char*>(encoded), static_cast<std::size_t>(n));
}

// The name must match case exactly and follow a CRLF, and the +4 skips that CRLF plus ": ". A
// missing header gives an empty string.
std::string header_value(const std::string& head, const std::string& name) {
    const auto pos = head.find("\r\n" + name + ": ");
    if (pos == std::string::npos) return {};
    const auto start = pos + name.size() + 4;
    return head.substr(start, head.find("\r\n", start) - start);
}

}  // namespace

// Port 0 lets the kernel choose a free port, which getsockname reads back. The thread starts last,
// so run() sees listen_fd_, port_ and script_ already set.
ScriptedPeer::ScriptedPeer(std::vector<Step> script) : script_(std::move(script)) {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listen_fd_, 1) != 0) {
        throw std::runtime_error("scripted peer: cannot listen");
    }
    socklen_t len = sizeof addr;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { run(); });
}

// Shutting down the listening socket wakes a run() still blocked in accept when no client ever
// connected, so the join cannot hang. The descriptor is closed only once the thread is gone.
ScriptedPeer::~ScriptedPeer() {
    ::shutdown(listen_fd_, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    ::close(listen_fd_);
}

std::string ScriptedPeer::base_url() const {
    return "http://127.0.0.1:" + std::to_string(port_);
}

std::string ScriptedPeer::upgrade_request() {
    if (thread_.joinable()) thread_.join();
    std::lock_guard lock(mutex_);
    return request_;
}

std::vector<std::string> ScriptedPeer::received_texts() {
    if (thread_.joinable()) thread_.join();
    std::lock_guard lock(mutex_);
    return texts_;
}

// In Nothing mode a zero-timeout poll returns true as soon as no bytes are waiting. Opcodes other
// than text and close, such as ping, are read and then ignored.
bool ScriptedPeer::read_client_frames(int fd, ReadUntil until, const std::string& text) {
    while (true) {
        if (until == ReadUntil::Nothing) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 0) <= 0) return true;
        }
        unsigned char head[2];
        if (!read_exact(fd, head, 2)) return false;
        const unsigned opcode = head[0] & 0x0F;
        std::uint64_t len = head[1] & 0x7F;
        if (len == 126 || len == 127) {
            unsigned char ext[8];
            const std::size_t n = len == 126 ? 2 : 8;
            if (!read_exact(fd, ext, n)) return false;
            len = 0;
            for (std::size_t i = 0; i < n; ++i) len = (len << 8) | ext[i];
        }
        unsigned char mask[4] = {};
        // A mask key is read only when the mask bit is set. Otherwise mask stays zero and the XOR
        // below leaves the payload unchanged.
        if ((head[1] & 0x80) != 0 && !read_exact(fd, mask, 4)) return false;
        std::string payload(len, '\0');
        if (len > 0 && !read_exact(fd, reinterpret_cast<unsigned char*>(payload.data()), len)) return false;
        for (std::size_t i = 0; i < payload.size(); ++i)
            payload[i] = static_cast<char>(payload[i] ^ mask[i % 4]);
        if (opcode == 0x1) {
            {
                std::lock_guard lock(mutex_);
                texts_.push_back(payload);
            }
            if (until == ReadUntil::Text && payload == text) return true;
        } else if (opcode == 0x8) {
            // A client-initiated close is echoed with the same payload. In CloseReply mode the
            // frame is already the answer to our close, so nothing is sent. A close in Nothing or
            // Text mode returns false, which ends the script.
            if (until != ReadUntil::CloseReply) write_all(fd, frame(0x8, payload));
            return until == ReadUntil::ClientClose || until == ReadUntil::CloseReply;
        }
    }
}

void ScriptedPeer::run() {
    const int fd = ::accept(listen_fd_, nullptr, nullptr);
    if (fd < 0) return;
    // The head is read one byte at a time, so no frame bytes after the blank line are consumed.
    std::string head;
    char c;
    while (head.find("\r\n\r\n") == std::string::npos && ::recv(fd, &c, 1, 0) == 1) head.push_back(c);
    {
        std::lock_guard lock(mutex_);
        request_ = head;
    }
    write_all(fd,
              "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
              "Sec-WebSocket-Accept: " +
                  accept_key(header_value(head, "Sec-WebSocket-Key")) + "\r\n\r\n");
    for (const Step& step : script_) {
        if (const auto* send = std::get_if<SendText>(&step)) {
            if (!write_all(fd, frame(0x1, send->text))) break;
        } else if (const auto* text = std::get_if<AwaitClientText>(&step)) {
            if (!read_client_frames(fd, ReadUntil::Text, text->text)) break;
        } else if (const auto* signal = std::get_if<AwaitSignal>(&step)) {
            signal->wait();
        } else if (std::holds_alternative<CloseConnection>(step)) {
            // The two bytes 0x03 0xE8 are close code 1000 in network byte order.
            if (write_all(fd, frame(0x8, std::string("\x03\xE8", 2))))
                read_client_frames(fd, ReadUntil::CloseReply);
            break;
        } else if (std::holds_alternative<ResetConnection>(step)) {
            // Turning linger on with a zero timeout makes close() send a TCP reset instead of a
            // normal shutdown.
            const linger abort{1, 0};
            ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
            break;
        } else {
            // The only alternative left here is AwaitClientClose.
            read_client_frames(fd, ReadUntil::ClientClose);
            break;
        }
        // A close from the client ends the script: the peer answered it already.
        if (!read_client_frames(fd, ReadUntil::Nothing)) break;
    }
    ::close(fd);
}

}  // namespace corvax::test
