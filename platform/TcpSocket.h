#pragma once
// The event-driven TCP socket the transport is built on: a non-blocking POSIX
// socket whose readiness arrives through QSocketNotifiers on the GUI thread.
//
// Event contract (what the transport relies on):
// - onDataAvailable is raised while the kernel holds unread bytes (or the
//   peer's close): once per readiness, and again at once (up to 16 times)
//   while each read fills the block it asked for. Like the socket layer it
//   stands in for, the event is re-armed by receive(): a handler that does not
//   read gets no further event until something calls receive(). So a handler
//   that reads 1023 bytes per event drains everything, and nothing spins.
// - The peer's close is seen only after every byte before it was received:
//   receive() gives 0, the socket closes itself at once (onChangeState, then
//   onSessionClosed(0)). A reset closes it the same way with its errno.
// - onSessionAvailable is raised while a connection waits on a listening
//   socket; it is re-armed by accept().
// - send() never blocks: what the kernel does not take now is queued, and the
//   write notifier is on only while that queue is not empty. onDataSent(0) is
//   raised once the queue has gone out (also when send() wrote everything at
//   once). A send that fails because the connection is lost (reset, pipe,
//   not connected, ...) drops the output, and the socket closes with that
//   error as soon as the bytes the peer sent before are received, so that no
//   received byte is lost to a failed send.
// - close() is synchronous: state wsClosed on return, onChangeState and
//   onSessionClosed(0) raised before it returns.
// Error codes are errno values. Callbacks may destroy the socket.
#include "SocketError.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

class QSocketNotifier;

// The socket states of the socket layer, with their historical names and values.
enum TSocketState : std::uint8_t {
    wsInvalidState = 0,
    wsOpened = 1,
    wsBound = 2,
    wsConnecting = 3,
    wsConnected = 4,
    wsAccepting = 5,
    wsListening = 6,
    wsClosed = 7,
};

struct sockaddr_storage;

namespace vesper {

namespace tls {
class Stream;
}

// "wsInvalidState" ... "wsClosed".
const char* socketStateName(TSocketState state);

class TcpSocket final {
public:
    TcpSocket();
    // Releases the descriptor without raising any event.
    ~TcpSocket();
    TcpSocket(const TcpSocket&) = delete;
    TcpSocket& operator=(const TcpSocket&) = delete;

    std::function<void(int error)> onDataAvailable;
    std::function<void(int error)> onDataSent;
    std::function<void(int error)> onSessionClosed;
    std::function<void(int error)> onSessionAvailable;
    std::function<void(TSocketState oldState, TSocketState newState)> onChangeState;

    TSocketState state() const { return state_; }
    // The descriptor, -1 when the socket holds none.
    int handle() const { return fd_; }

    // Binds (SO_REUSEADDR) and listens: wsClosed -> wsBound -> wsListening, each
    // change reported. address is an IPv4 or IPv6 literal ("0.0.0.0": every
    // IPv4 interface; "::" every interface), port decimal text 0..65535.
    // Throws SocketError; the socket is then wsClosed again and holds no
    // descriptor.
    void listen(const std::string& address, const std::string& port);
    // The port actually bound (useful after listening on "0"); -1 when unknown.
    int localPort() const;

    // Takes one pending connection: its descriptor, or -1 with error set.
    // After a failure other than "nothing waiting" (EMFILE, ENOBUFS, ...)
    // onSessionAvailable rests for a moment instead of firing at once again.
    int accept(int& error);
    // The same, with the peer's address written to peer.
    int accept(int& error, sockaddr_storage& peer);
    // Takes over an accepted descriptor: non-blocking, wsConnected at once.
    // The change to wsConnected is reported like any other.
    void dup(int descriptor);

    // From now on every byte goes through this TLS session, whose handshake
    // is done: what receive() gives is plaintext, what send() takes is
    // encrypted, and shutdownWrite() says goodbye with close_notify first.
    // The events keep their contract.
    void useTls(std::unique_ptr<tls::Stream> stream);
    bool usesTls() const { return tls_ != nullptr; }

    void close();
    // Ends our direction only (the peer reads end of stream) while the
    // socket goes on receiving what the peer still sends; output not yet
    // handed to the kernel is dropped. Nothing happens unless wsConnected.
    void shutdownWrite();
    // Turns on TCP keepalive probes, so that a peer that vanished without a
    // close is found: first probe after idle, then every interval, given up
    // after probes unanswered ones. false (errno in error) when refused.
    bool setKeepAlive(std::chrono::seconds idle, std::chrono::seconds interval, int probes, int& error);

    // Queues bytes for sending. Ignored unless wsConnected (and after a lost
    // connection was seen). Throws SocketError for a failure that is not a
    // lost connection.
    void send(std::string_view bytes);
    std::size_t pendingOutput() const;
    // A send found the connection lost; the socket is still wsConnected only
    // until the peer's earlier bytes are read, and send() takes nothing more.
    bool connectionLost() const { return sendFailure_ != 0; }

    // Up to size bytes: their number; 0 when the peer closed (the socket is
    // then closed); -1 when nothing is there (EAGAIN) or on error (then closed
    // with that error). Re-arms onDataAvailable.
    long receive(char* buffer, std::size_t size);
    // Bytes receive() can take now without waiting, as far as known: what
    // the kernel holds (for TLS, what the session decrypted plus the kernel's
    // encrypted bytes); 0 when not connected.
    std::size_t bytesWaiting() const;

    // The peer's IPv4 address in host byte order (also when it arrived as an
    // IPv4-mapped IPv6 address), when connected and known.
    bool peerIPv4(std::uint32_t& address) const;

    // While paused the socket is not read: the kernel buffer fills and TCP
    // holds the sender back. The peer's close is seen after resuming.
    void setReadPaused(bool paused);
    bool readPaused() const { return readPaused_; }

private:
    void changeState(TSocketState newState);
    void closeWithError(int error);
    void releaseDescriptor();
    void updateReadNotifier();
    void rearmAccept();
    void updateWriteNotifier();
    void readyRead();
    void readyWrite();
    bool flushOutput(int& error);

    // The bytes as they go to and come from the descriptor.
    long rawReceive(char* buffer, std::size_t size, int& error);
    long rawSend(const char* bytes, std::size_t size, int& error);

    int fd_ = -1;
    TSocketState state_ = wsClosed;
    std::unique_ptr<tls::Stream> tls_;
    std::unique_ptr<QSocketNotifier> readNotifier_;
    std::unique_ptr<QSocketNotifier> writeNotifier_;
    // Data events raised per readiness of the descriptor at most.
    static constexpr int kDataEventsPerWakeup = 16;
    static constexpr std::chrono::milliseconds kAcceptRetry { 100 };

    bool readArmed_ = true;
    bool lastReadFilled_ = false;
    bool readPaused_ = false;
    bool pendingReadPosted_ = false;
    int sendFailure_ = 0;
    std::string output_;
    std::size_t outputOffset_ = 0;
    // Lets an event handler destroy the socket: the notifier slot checks it
    // before touching members again.
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

} // namespace vesper
