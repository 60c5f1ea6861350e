#pragma once
// The client's end of one TCP connection: a non-blocking POSIX socket. Every
// wait also watches a wake descriptor, so the client's thread can be called
// back from a connect or a blocked send at once.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <sys/types.h>

namespace vesper::client {

class TcpConnection final {
public:
    TcpConnection() = default;
    ~TcpConnection();
    TcpConnection(const TcpConnection&) = delete;
    TcpConnection& operator=(const TcpConnection&) = delete;

    // Resolves host and connects within timeout. wakeFd readable ends the wait
    // early when shouldStop() says so. On failure gives false with a
    // readable reason in error.
    bool open(const std::string& host, std::uint16_t port, std::chrono::milliseconds timeout, int wakeFd,
        const std::function<bool()>& shouldStop, std::string& error);

    bool isOpen() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    void close();
    // Sends FIN after what is written: the peer reads end of stream, and the
    // connection still receives.
    void shutdownSending();

    // What the kernel takes now: bytes written, 0 when it would block, -1 on
    // an error (errno kept). Never raises SIGPIPE.
    ssize_t sendSome(const char* data, std::size_t size);
    // Bytes read, 0 when the peer closed, -1 on error or when nothing is there
    // (errno EAGAIN).
    ssize_t receiveSome(char* data, std::size_t size);
    // Bytes written but not yet acknowledged by the peer's kernel; 0 with
    // no connection; -1 when the kernel cannot say, which a caller must not
    // take for "all delivered".
    int unacknowledgedBytes() const;

private:
    bool openOne(const void* address, unsigned addressLength, int family,
        std::chrono::steady_clock::time_point deadline, int wakeFd, const std::function<bool()>& shouldStop,
        std::string& error);

    int fd_ = -1;
};

} // namespace vesper::client
