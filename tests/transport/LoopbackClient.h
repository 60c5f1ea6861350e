#pragma once
// A plain blocking client socket on 127.0.0.1, the way a program under
// observation talks to the server. Sends never raise SIGPIPE.
#include <string>
#include <string_view>

namespace vesper::test {

class LoopbackClient final {
public:
    // Connects at once (the kernel completes the handshake before the server
    // accepts). Throws std::runtime_error when it cannot.
    explicit LoopbackClient(int port);
    ~LoopbackClient();
    LoopbackClient(const LoopbackClient&) = delete;
    LoopbackClient& operator=(const LoopbackClient&) = delete;

    // Writes every byte, blocking as TCP demands; false when the connection
    // failed on the way.
    bool send(std::string_view bytes);
    // Whatever has arrived, without waiting.
    std::string readAvailable();
    // True once the server's end has closed (read gives 0 or an error).
    bool peerClosed();
    // Ends the connection with a reset instead of an orderly close.
    void reset();
    void close();
    int descriptor() const { return fd_; }

private:
    int fd_ = -1;
};

} // namespace vesper::test
