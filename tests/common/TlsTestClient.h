#pragma once
// A TLS client on loopback that talks to a server as a user's program would,
// without ever waiting: pump() moves the handshake on, writes what is queued
// and reads what arrived, so that a server in this thread (its event loop
// turned by waitUntil) or in another process is served meanwhile. Built on
// the platform's TLS session, as the server is.
#include "TlsContext.h"

#include <memory>
#include <string>
#include <string_view>

namespace vesper::tls {
class Stream;
}

namespace vesper::test {

class TlsTestClient final {
public:
    // Connects from fromAddress to 127.0.0.1:port and starts the handshake;
    // the server's certificate must be for serverName (empty: no name check).
    TlsTestClient(int port, const tls::ClientFiles& files, const std::string& serverName = "127.0.0.1",
        const std::string& fromAddress = "127.0.0.1");
    ~TlsTestClient();
    TlsTestClient(const TlsTestClient&) = delete;
    TlsTestClient& operator=(const TlsTestClient&) = delete;

    void pump();
    // Pumps until the handshake is done or failed; true when done.
    bool waitEstablished();
    bool established() const;
    // Why the handshake or the session failed (or the connection could not
    // be made); empty while all is well.
    const std::string& failure() const { return failure_; }

    // Queues bytes and writes what the socket takes now.
    void send(std::string_view bytes);
    bool allSent() const { return output_.empty(); }
    // Bytes the kernel holds that the peer's kernel has not acknowledged
    // (SIOCOUTQ); -1 when not connected.
    int unsentBytes() const;
    const std::string& received() const { return received_; }
    // The server ended the session (close_notify or the connection's end).
    bool ended() const { return ended_; }
    // Pumps until every queued byte went out; false when the session ended first.
    bool waitSent();
    // Pumps until the server ends the session.
    bool waitEnded();
    // Says goodbye as a client does at its end: close_notify, then our
    // direction of the connection; reading goes on.
    void closeWrite();
    // Only the close_notify, the connection left open as a peer does that
    // waits for the other's close_notify.
    void sayGoodbye();

private:
    int fd_ = -1;
    std::shared_ptr<tls::Context> context_;
    std::unique_ptr<tls::Stream> stream_;
    std::string output_;
    std::string received_;
    std::string failure_;
    bool ended_ = false;
};

} // namespace vesper::test
