#include "TcpSocket.h"

#include "TlsStream.h"

#include <QSocketNotifier>
#include <QTimer>

#include <arpa/inet.h>
#include <cerrno>
#include <charconv>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vesper {

namespace {

// Errors after which the connection cannot carry anything any more.
bool isLostConnection(int error)
{
    switch (error) {
    case EPIPE:
    case ECONNRESET:
    case ECONNABORTED:
    case ENOTCONN:
    case ETIMEDOUT:
    case EHOSTUNREACH:
    case ENETUNREACH:
    case ENETDOWN:
    case EHOSTDOWN:
        return true;
    default:
        return false;
    }
}

// Calls a copy of the handler, so that a handler which destroys the socket
// (and with it the handler object) runs to its end safely.
template <typename Handler, typename... Args> void raiseEvent(const Handler& handler, Args... args)
{
    if (handler) {
        const Handler copy = handler;
        copy(args...);
    }
}

bool setNonBlocking(int fd)
{
    const int flags = ::fcntl(fd, F_GETFL, 0);
    return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

} // namespace

const char* socketStateName(TSocketState state)
{
    switch (state) {
    case wsInvalidState:
        return "wsInvalidState";
    case wsOpened:
        return "wsOpened";
    case wsBound:
        return "wsBound";
    case wsConnecting:
        return "wsConnecting";
    case wsConnected:
        return "wsConnected";
    case wsAccepting:
        return "wsAccepting";
    case wsListening:
        return "wsListening";
    case wsClosed:
        return "wsClosed";
    }
    return "wsInvalidState";
}

TcpSocket::TcpSocket() = default;

TcpSocket::~TcpSocket()
{
    releaseDescriptor();
}

void TcpSocket::changeState(TSocketState newState)
{
    const TSocketState oldState = state_;
    if (oldState == newState)
        return;
    state_ = newState;
    raiseEvent(onChangeState, oldState, newState);
}

void TcpSocket::releaseDescriptor()
{
    // Notifiers must go before their descriptor is closed.
    readNotifier_.reset();
    writeNotifier_.reset();
    tls_.reset();
    if (fd_ >= 0) {
        // The descriptor is released whatever close() says (EINTR included).
        ::close(fd_);
        fd_ = -1;
    }
    output_.clear();
    outputOffset_ = 0;
    sendFailure_ = 0;
    readArmed_ = true;
    readPaused_ = false;
    pendingReadPosted_ = false;
}

void TcpSocket::listen(const std::string& address, const std::string& port)
{
    if (state_ != wsClosed || fd_ >= 0)
        throw SocketError(EISCONN, "listen: socket already in use");

    // An IPv4 or IPv6 literal, never a name: what the server listens on is
    // what its configuration says, with no resolver in between.
    sockaddr_storage storage {};
    socklen_t addrLength = 0;
    auto* addr4 = reinterpret_cast<sockaddr_in*>(&storage);
    auto* addr6 = reinterpret_cast<sockaddr_in6*>(&storage);
    if (::inet_pton(AF_INET, address.c_str(), &addr4->sin_addr) == 1) {
        addr4->sin_family = AF_INET;
        addrLength = sizeof *addr4;
    } else if (::inet_pton(AF_INET6, address.c_str(), &addr6->sin6_addr) == 1) {
        addr6->sin6_family = AF_INET6;
        addrLength = sizeof *addr6;
    } else {
        throw SocketError(EINVAL, "listen: address '" + address + "' is not an IPv4 or IPv6 address");
    }
    unsigned portNumber = 0;
    const char* first = port.data();
    const char* last = port.data() + port.size();
    const auto [end, ec] = std::from_chars(first, last, portNumber);
    if (port.empty() || ec != std::errc() || end != last || portNumber > 65535)
        throw SocketError(EINVAL, "listen: port '" + port + "' is not a port number");
    const auto networkPort = htons(static_cast<std::uint16_t>(portNumber));
    if (storage.ss_family == AF_INET)
        addr4->sin_port = networkPort;
    else
        addr6->sin6_port = networkPort;
    const std::string where = " " + address + ":" + port;

    const int fd = ::socket(storage.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throw SocketError::fromErrno(errno, "socket");
    const int one = 1;
    if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0) {
        const int error = errno;
        ::close(fd);
        throw SocketError::fromErrno(error, "setsockopt SO_REUSEADDR");
    }
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&storage), addrLength) != 0) {
        const int error = errno;
        ::close(fd);
        throw SocketError::fromErrno(error, "bind" + where);
    }
    fd_ = fd;
    changeState(wsBound);
    if (::listen(fd_, SOMAXCONN) != 0) {
        const int error = errno;
        releaseDescriptor();
        changeState(wsClosed);
        throw SocketError::fromErrno(error, "listen" + where);
    }
    readArmed_ = true;
    readNotifier_ = std::make_unique<QSocketNotifier>(fd_, QSocketNotifier::Read);
    QObject::connect(
        readNotifier_.get(), &QSocketNotifier::activated, readNotifier_.get(), [this] { readyRead(); });
    changeState(wsListening);
}

int TcpSocket::localPort() const
{
    sockaddr_storage storage {};
    socklen_t len = sizeof storage;
    if (fd_ < 0 || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&storage), &len) != 0)
        return -1;
    if (storage.ss_family == AF_INET)
        return ntohs(reinterpret_cast<const sockaddr_in*>(&storage)->sin_port);
    if (storage.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6*>(&storage)->sin6_port);
    return -1;
}

int TcpSocket::accept(int& error)
{
    sockaddr_storage peer {};
    return accept(error, peer);
}

int TcpSocket::accept(int& error, sockaddr_storage& peer)
{
    error = 0;
    if (state_ != wsListening) {
        error = EINVAL;
        return -1;
    }
    socklen_t length = sizeof peer;
    const int fd = ::accept4(fd_, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd >= 0) {
        rearmAccept();
        return fd;
    }
    error = errno;
    if (error == EAGAIN || error == EWOULDBLOCK || error == EINTR || error == ECONNABORTED) {
        rearmAccept();
        return -1;
    }
    // Out of descriptors or memory: the connection stays queued in the kernel
    // and the listener stays ready, so asking again at once would spin. Ask
    // again a little later.
    QTimer::singleShot(kAcceptRetry, readNotifier_.get(), [this] { rearmAccept(); });
    return -1;
}

void TcpSocket::rearmAccept()
{
    readArmed_ = true;
    updateReadNotifier();
}

void TcpSocket::dup(int descriptor)
{
    releaseDescriptor();
    fd_ = descriptor;
    if (!setNonBlocking(fd_)) {
        // Nothing can be done with a descriptor we cannot make non-blocking:
        // blocking on it would freeze the whole program.
        releaseDescriptor();
        changeState(wsClosed);
        return;
    }
    readNotifier_ = std::make_unique<QSocketNotifier>(fd_, QSocketNotifier::Read);
    QObject::connect(
        readNotifier_.get(), &QSocketNotifier::activated, readNotifier_.get(), [this] { readyRead(); });
    writeNotifier_ = std::make_unique<QSocketNotifier>(fd_, QSocketNotifier::Write);
    writeNotifier_->setEnabled(false);
    QObject::connect(
        writeNotifier_.get(), &QSocketNotifier::activated, writeNotifier_.get(), [this] { readyWrite(); });
    changeState(wsConnected);
}

void TcpSocket::shutdownWrite()
{
    if (state_ != wsConnected)
        return;
    output_.clear();
    outputOffset_ = 0;
    updateWriteNotifier();
    if (tls_)
        tls_->sendCloseNotify();
    // A peer that already went away makes this fail; its close is then seen
    // by the next read, as usual.
    (void)::shutdown(fd_, SHUT_WR);
}

bool TcpSocket::setKeepAlive(std::chrono::seconds idle, std::chrono::seconds interval, int probes, int& error)
{
    const int on = 1;
    const int idleSec = static_cast<int>(idle.count());
    const int intervalSec = static_cast<int>(interval.count());
    if (fd_ < 0 || ::setsockopt(fd_, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) != 0
        || ::setsockopt(fd_, IPPROTO_TCP, TCP_KEEPIDLE, &idleSec, sizeof idleSec) != 0
        || ::setsockopt(fd_, IPPROTO_TCP, TCP_KEEPINTVL, &intervalSec, sizeof intervalSec) != 0
        || ::setsockopt(fd_, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes) != 0) {
        error = fd_ < 0 ? EBADF : errno;
        return false;
    }
    return true;
}

void TcpSocket::useTls(std::unique_ptr<tls::Stream> stream)
{
    tls_ = std::move(stream);
}

long TcpSocket::rawReceive(char* buffer, std::size_t size, int& error)
{
    if (tls_)
        return tls_->read(buffer, size, error);
    ssize_t n;
    do {
        n = ::recv(fd_, buffer, size, MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    error = n < 0 ? errno : 0;
    return static_cast<long>(n);
}

long TcpSocket::rawSend(const char* bytes, std::size_t size, int& error)
{
    if (tls_)
        return tls_->write(bytes, size, error);
    ssize_t n;
    do {
        n = ::send(fd_, bytes, size, MSG_NOSIGNAL | MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    error = n < 0 ? errno : 0;
    return static_cast<long>(n);
}

void TcpSocket::close()
{
    closeWithError(0);
}

void TcpSocket::closeWithError(int error)
{
    if (fd_ < 0 && state_ == wsClosed)
        return;
    const bool wasSession = state_ == wsConnected;
    releaseDescriptor();
    const std::weak_ptr<int> alive = alive_;
    changeState(wsClosed);
    if (alive.expired())
        return;
    if (wasSession)
        raiseEvent(onSessionClosed, error);
}

void TcpSocket::updateReadNotifier()
{
    if (readNotifier_ == nullptr)
        return;
    const bool wanted = readArmed_ && !readPaused_;
    readNotifier_->setEnabled(wanted);
    // Plaintext the TLS session decrypted and did not hand out yet (a read
    // that ended inside a record), or the peer's close_notify read behind the
    // last bytes, is invisible to the notifier: with nothing more coming from
    // the peer it would wait there for ever. Raise the event for it from the
    // event loop instead.
    if (wanted && tls_ && (tls_->pending() > 0 || tls_->peerEnded()) && !pendingReadPosted_) {
        pendingReadPosted_ = true;
        QTimer::singleShot(0, readNotifier_.get(), [this] {
            pendingReadPosted_ = false;
            if (state_ == wsConnected && readArmed_ && !readPaused_ && tls_
                && (tls_->pending() > 0 || tls_->peerEnded()))
                readyRead();
        });
    }
}

void TcpSocket::updateWriteNotifier()
{
    if (writeNotifier_)
        writeNotifier_->setEnabled(outputOffset_ < output_.size());
}

void TcpSocket::setReadPaused(bool paused)
{
    readPaused_ = paused;
    updateReadNotifier();
}

void TcpSocket::readyRead()
{
    // Disarmed until a handler reads (or accepts): an event nobody answers is
    // not raised again, exactly like the socket layer this stands in for. The
    // notifier itself is switched off only when the handler did not read, so
    // the usual path costs no notifier toggling.
    readArmed_ = false;
    const std::weak_ptr<int> alive = alive_;
    if (state_ == wsListening) {
        raiseEvent(onSessionAvailable, 0);
    } else if (state_ == wsConnected) {
        // While each read fills the handler's whole block, more is waiting:
        // raise the event again at once instead of after another round of the
        // event loop, up to a bound that keeps other sockets and timers served.
        for (int round = 0; round < kDataEventsPerWakeup; ++round) {
            lastReadFilled_ = false;
            raiseEvent(onDataAvailable, 0);
            if (alive.expired())
                return;
            if (!readArmed_ || !lastReadFilled_ || readPaused_ || state_ != wsConnected)
                break;
        }
    }
    if (!alive.expired())
        updateReadNotifier();
}

std::size_t TcpSocket::pendingOutput() const
{
    return output_.size() - outputOffset_;
}

bool TcpSocket::flushOutput(int& error)
{
    error = 0;
    while (outputOffset_ < output_.size()) {
        int failed = 0;
        const long n = rawSend(output_.data() + outputOffset_, output_.size() - outputOffset_, failed);
        if (n > 0) {
            outputOffset_ += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && (failed == EAGAIN || failed == EWOULDBLOCK))
            break;
        error = n < 0 ? failed : EPIPE;
        return false;
    }
    if (outputOffset_ == output_.size()) {
        output_.clear();
        outputOffset_ = 0;
    } else if (outputOffset_ > 65536 && outputOffset_ * 2 > output_.size()) {
        output_.erase(0, outputOffset_);
        outputOffset_ = 0;
    }
    return true;
}

void TcpSocket::send(std::string_view bytes)
{
    if (state_ != wsConnected || sendFailure_ != 0 || bytes.empty())
        return;
    const bool wasIdle = pendingOutput() == 0;
    output_.append(bytes);
    if (!wasIdle)
        return; // the write notifier is on and takes it in order
    int error = 0;
    if (!flushOutput(error)) {
        output_.clear();
        outputOffset_ = 0;
        if (isLostConnection(error) || (tls_ && error == EPROTO)) {
            // Closed once the peer's bytes before the loss are read; reading
            // is re-armed so the close cannot be missed.
            sendFailure_ = error;
            readArmed_ = true;
            updateReadNotifier();
            return;
        }
        throw SocketError::fromErrno(error, "send");
    }
    updateWriteNotifier();
    if (pendingOutput() == 0)
        raiseEvent(onDataSent, 0);
}

void TcpSocket::readyWrite()
{
    if (state_ != wsConnected) {
        updateWriteNotifier();
        return;
    }
    int error = 0;
    if (!flushOutput(error)) {
        output_.clear();
        outputOffset_ = 0;
        updateWriteNotifier();
        if (isLostConnection(error) || (tls_ && error == EPROTO)) {
            sendFailure_ = error;
            readArmed_ = true;
            updateReadNotifier();
        } else {
            closeWithError(error);
        }
        return;
    }
    updateWriteNotifier();
    if (pendingOutput() == 0)
        raiseEvent(onDataSent, 0);
}

std::size_t TcpSocket::bytesWaiting() const
{
    int n = 0;
    if (state_ != wsConnected || ::ioctl(fd_, FIONREAD, &n) != 0 || n < 0)
        return 0;
    return static_cast<std::size_t>(n) + (tls_ ? tls_->pending() : 0);
}

long TcpSocket::receive(char* buffer, std::size_t size)
{
    if (state_ != wsConnected)
        return -1;
    readArmed_ = true;
    updateReadNotifier();
    int error = 0;
    const long n = rawReceive(buffer, size, error);
    if (n > 0) {
        lastReadFilled_ = static_cast<std::size_t>(n) == size;
        return n;
    }
    if (n == 0) {
        if (size == 0)
            return 0;
        // A TLS peer that ended its side reads ours as an orderly end, not
        // as a connection cut short.
        if (tls_)
            tls_->sendCloseNotify();
        closeWithError(sendFailure_);
        return 0;
    }
    if (error == EAGAIN || error == EWOULDBLOCK)
        return -1;
    closeWithError(sendFailure_ != 0 ? sendFailure_ : error);
    return -1;
}

bool TcpSocket::peerIPv4(std::uint32_t& address) const
{
    if (state_ != wsConnected || fd_ < 0)
        return false;
    sockaddr_storage storage {};
    socklen_t len = sizeof storage;
    if (::getpeername(fd_, reinterpret_cast<sockaddr*>(&storage), &len) != 0)
        return false;
    if (storage.ss_family == AF_INET) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(&storage);
        address = ntohl(in->sin_addr.s_addr);
        return true;
    }
    // A server listening on "::" takes IPv4 clients as mapped addresses.
    if (storage.ss_family == AF_INET6) {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&storage);
        if (IN6_IS_ADDR_V4MAPPED(&in6->sin6_addr)) {
            const unsigned char* b = in6->sin6_addr.s6_addr + 12;
            address = (std::uint32_t { b[0] } << 24) | (std::uint32_t { b[1] } << 16)
                | (std::uint32_t { b[2] } << 8) | b[3];
            return true;
        }
    }
    return false;
}

} // namespace vesper
