#pragma once
// A TCP client on 127.0.0.1 that talks to a server the way a user's program
// does. Connecting and send() block; reading never waits, so a test that runs
// the server in its own thread or process waits on the client with waitUntil
// while the event loop turns. Sends never raise SIGPIPE.
#include <string>
#include <string_view>

namespace vesper::test {

class LoopbackClient final {
public:
    LoopbackClient() = default;
    // Connects at once (the kernel completes the handshake before the server
    // accepts). Throws std::runtime_error when it cannot.
    explicit LoopbackClient(int port);
    ~LoopbackClient();
    LoopbackClient(const LoopbackClient&) = delete;
    LoopbackClient& operator=(const LoopbackClient&) = delete;

    // Closes any connection held and connects anew; false when it cannot.
    bool connectTo(int port);
    bool connected() const { return fd_ >= 0; }
    int descriptor() const { return fd_; }

    // Sends every byte (blocking); false when the connection failed.
    bool send(std::string_view bytes);
    // Sends what the kernel takes now without waiting; the bytes sent, 0 when
    // none could go, -1 when the connection failed.
    long trySend(std::string_view bytes);
    // Bytes not yet acknowledged by the peer's kernel (SIOCOUTQ); -1 when not
    // connected.
    int unsentBytes() const;

    // Whatever has arrived so far is appended to received(); returns false
    // once the peer has closed (or the connection failed).
    bool poll();
    const std::string& received() const { return received_; }
    // What has arrived and was not taken yet, taken out of received().
    std::string readAvailable();
    // True once the server's end has closed: seen by poll(), or now, when no
    // unread byte stands before the end.
    bool peerClosed();

    // An orderly close, or a reset (SO_LINGER 0) that the peer sees as an error.
    void close();
    void reset();

private:
    int fd_ = -1;
    std::string received_;
    bool peerClosed_ = false;
};

} // namespace vesper::test
