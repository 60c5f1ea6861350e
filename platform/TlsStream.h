#pragma once
// One TLS session over a connected non-blocking socket descriptor, with calls
// shaped like recv and send so that the socket layer can put it between
// itself and the descriptor. Never waits: where the library needs the
// descriptor to be readable or writable first, the call says so and is made
// again when it is. The descriptor stays the caller's (not closed here).
#include <memory>
#include <string>
#include <vector>

struct ssl_st;

namespace vesper::tls {

class Context;

class Stream final {
public:
    enum class Role { Accepting, Connecting };
    // peerName (Connecting only): the host name or IP address literal the
    // peer's certificate must be for; empty checks no name (the chain is
    // still checked). A name is also sent as SNI.
    Stream(std::shared_ptr<Context> context, int descriptor, Role role, const std::string& peerName = {});
    ~Stream();
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;

    enum class Step { Done, WantRead, WantWrite, Failed };
    // One step of the handshake; Failed leaves why in failure().
    Step handshake();
    bool established() const { return established_; }
    const std::string& failure() const { return failure_; }

    // As recv: the number of bytes (as many as size allows of what has
    // arrived, over several records), 0 at the peer's end of stream, -1 with
    // error set (EAGAIN: nothing yet; EPROTO: the session broke, see
    // failure()).
    long read(char* buffer, std::size_t size, int& error);
    // As send: bytes taken, or -1 with error set (EAGAIN: call again with at
    // least the same bytes when writable).
    long write(const char* bytes, std::size_t size, int& error);
    // Says goodbye (close_notify) as far as the socket takes it now.
    void sendCloseNotify();
    // Bytes decrypted and waiting inside the session.
    std::size_t pending() const;
    // The peer's close_notify was read, after bytes that a read handed out:
    // the next read gives the end of stream, though the socket may never
    // become readable again.
    bool peerEnded() const { return peerEnded_; }

    // The verified peer certificate's subject CN, DNS and e-mail names; none
    // without a certificate.
    std::vector<std::string> peerNames() const;
    // "TLSv1.3 TLS_AES_256_GCM_SHA384".
    std::string protocolText() const;

private:
    std::string reasonOf(int result, int& error);

    std::shared_ptr<Context> context_;
    ssl_st* ssl_;
    bool established_ = false;
    bool peerEnded_ = false;
    std::string failure_;
};

} // namespace vesper::tls
