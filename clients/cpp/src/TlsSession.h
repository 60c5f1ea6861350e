#pragma once
// TLS for the client's connections, through OpenSSL, kept behind TcpConnection
// so that the plain path neither knows of it nor pays for it.
//
// TlsContext holds what every connection of one client trusts and shows: read
// once when the client is made, so that a file that cannot be used is an
// error then, never a failed handshake later. TLS 1.2 at least; the server's
// certificate must chain to the CA file, or to the system's trusted CAs
// without one.
//
// TlsSession is one session over a connected non-blocking socket, with calls
// shaped like send and recv. It never waits: a call that needs the socket
// readable or writable first says so and is made again when it is. The socket
// stays the caller's. Its writes never raise SIGPIPE.
#include <cstddef>
#include <string>
#include <sys/types.h>

struct ssl_ctx_st;
struct ssl_st;

namespace vesper::client {

class TlsContext final {
public:
    // caFile empty: the system's trusted CAs. certFile empty: no own
    // certificate; keyFile empty: the key is in certFile. Throws
    // std::invalid_argument naming the file and what is wrong with it.
    TlsContext(const std::string& caFile, const std::string& certFile, const std::string& keyFile);
    ~TlsContext();
    TlsContext(const TlsContext&) = delete;
    TlsContext& operator=(const TlsContext&) = delete;

    ssl_ctx_st* handle() const { return ctx_; }

private:
    ssl_ctx_st* ctx_;
};

class TlsSession final {
public:
    // peerName: the host the socket was connected to. With checkName the
    // server's certificate must be for it: a DNS name by the certificate's
    // names, an IP address literal by its IP addresses. A DNS name also goes
    // to the server as SNI.
    TlsSession(const TlsContext& context, int fd, const std::string& peerName, bool checkName);
    ~TlsSession();
    TlsSession(const TlsSession&) = delete;
    TlsSession& operator=(const TlsSession&) = delete;

    enum class Step { Done, WantRead, WantWrite, Failed };
    // One step of the handshake; Failed leaves the reason in failure().
    Step handshake();

    // As TcpConnection::sendSome: bytes taken (whole records in the kernel),
    // 0 when the socket is full (the next call must offer at least the same
    // bytes), -1 when the session broke (errno EPROTO, reason in failure()).
    ssize_t write(const char* data, std::size_t size);
    // As recv: bytes read, 0 at the server's end (close_notify, or the TCP
    // end after it, which a server may skip), -1 with errno EAGAIN when
    // nothing is there yet, EPROTO when the session broke.
    ssize_t read(char* data, std::size_t size);
    // The last read stopped because the session must write first (a key
    // update's answer): read again once the socket is writable.
    bool readWantsWrite() const { return readWantsWrite_; }
    // Writes close_notify: true once it is in the kernel (or the session is
    // broken and nothing can be said), false when the socket is full: call
    // again once it is writable. Reading goes on after it.
    bool sendCloseNotify();

    const std::string& failure() const { return failure_; }

private:
    // Turns a failed call's result into errno and failure(): -1, or 0 for a
    // write that would block.
    ssize_t failed(int result, bool writing);
    void explainReset();

    ssl_st* ssl_;
    bool broken_ = false;
    bool readWantsWrite_ = false;
    std::string failure_;
};

} // namespace vesper::client
