#pragma once
// The client's end of one TCP connection: a non-blocking POSIX socket, and
// with a TLS context a TLS session over it from the first byte. Every wait
// also watches a wake descriptor, so the client's thread can be called back
// from a connect or a blocked send at once.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <sys/types.h>

namespace vesper::client {

class TlsContext;
class TlsSession;

class TcpConnection final {
public:
    // tls null: plain TCP. Otherwise every connection speaks TLS with what
    // tls holds, which must outlive the connection; checkHostName as in
    // ClientOptions.
    explicit TcpConnection(const TlsContext* tls = nullptr, bool checkHostName = true);
    ~TcpConnection();
    TcpConnection(const TcpConnection&) = delete;
    TcpConnection& operator=(const TcpConnection&) = delete;

    // Resolves host and connects within timeout, the TLS handshake included.
    // wakeFd readable ends the wait early when shouldStop() says so. On
    // failure gives false with a readable reason in error.
    bool open(const std::string& host, std::uint16_t port, std::chrono::milliseconds timeout, int wakeFd,
        const std::function<bool()>& shouldStop, std::string& error);

    bool isOpen() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    void close();
    // Sends FIN after what is written (with TLS, close_notify first): the
    // peer reads end of stream, and the connection still receives. False
    // when close_notify did not fit in the kernel: call again once the
    // socket is writable.
    bool shutdownSending();

    // What the kernel takes now: bytes written, 0 when it would block (the
    // next call must offer at least the same bytes), -1 on an error (see
    // failureText()). Never raises SIGPIPE.
    ssize_t sendSome(const char* data, std::size_t size);
    // Bytes read, 0 when the peer closed, -1 on error or when nothing is there
    // (errno EAGAIN).
    ssize_t receiveSome(char* data, std::size_t size);
    // Why the last sendSome or receiveSome gave -1; right after it.
    std::string failureText() const;
    // What to poll the socket for: readable always, writable while sending
    // or while the TLS session must write before it can read on.
    short pollEvents(bool sending) const;
    // Whether writable alone is a reason to call receiveSome.
    bool receiveWaitsForWritable() const;
    // Bytes written but not yet acknowledged by the peer's kernel; 0 with
    // no connection; -1 when the kernel cannot say, which a caller must not
    // take for "all delivered".
    int unacknowledgedBytes() const;

private:
    bool openOne(const void* address, unsigned addressLength, int family,
        std::chrono::steady_clock::time_point deadline, int wakeFd, const std::function<bool()>& shouldStop,
        std::string& error);
    bool startTls(const std::string& host, std::chrono::steady_clock::time_point deadline, int wakeFd,
        const std::function<bool()>& shouldStop, std::string& error);

    const TlsContext* tls_;
    const bool checkHostName_;
    std::unique_ptr<TlsSession> session_;
    int fd_ = -1;
};

} // namespace vesper::client
