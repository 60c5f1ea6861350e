/*
 * Opens a TCP connection, with TLS over it if a context was given, and then moves bytes without
 * blocking. open resolves the host, lets openOne try its addresses in turn, and passes the
 * connected fd_ to startTls. From then on session_ picks the path: with a session, bytes go
 * through it, without one straight to the socket. While opening, the waits poll the wake
 * descriptor too; later the caller does the waiting, with pollEvents telling it what to poll for.
 */
#include "TcpConnection.h"

#include "TlsSession.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/sockios.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vesper::client {
namespace {

std::string errnoText(int err)
{
    char buffer[256];
    // GNU strerror_r gives a pointer that may or may not be the buffer.
    return strerror_r(err, buffer, sizeof buffer);
}

int millisecondsUntil(std::chrono::steady_clock::time_point deadline)
{
    const auto left
        = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // poll takes a negative timeout as "wait for ever", so a deadline already passed must give 0.
    return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

// With nothing listening on a local port in the ephemeral range, a connect
// can pick that very port as its own and meet itself (TCP simultaneous
// open). Rows sent there would vanish, so such a connection counts as failed.
bool connectedToItself(int fd)
{
    // Zeroed first, so that bytes the kernel leaves unwritten compare equal in the memcmp.
    sockaddr_storage local {}, peer {};
    socklen_t localLength = sizeof local, peerLength = sizeof peer;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLength) != 0
        || ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLength) != 0)
        return false;
    return localLength == peerLength && std::memcmp(&local, &peer, localLength) == 0;
}

void drainWake(int wakeFd)
{
    std::uint64_t value;
    // Reads until nothing is left, or the next poll would return at once for the same wake. This
    // needs a non-blocking wakeFd: on a blocking one the last read would hang.
    while (::read(wakeFd, &value, sizeof value) > 0) { }
}

} // namespace

TcpConnection::TcpConnection(const TlsContext* tls, bool checkHostName)
    : tls_(tls)
    , checkHostName_(checkHostName)
{
}

TcpConnection::~TcpConnection()
{
    close();
}

void TcpConnection::close()
{
    // The session uses the descriptor by number, so it goes before the number is closed and can be
    // given to another file.
    session_.reset();
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

bool TcpConnection::shutdownSending()
{
    if (fd_ < 0)
        return true;
    // Nothing can be written after SHUT_WR, so the FIN is held back until close_notify is out.
    if (session_ && !session_->sendCloseNotify())
        return false;
    ::shutdown(fd_, SHUT_WR);
    return true;
}

bool TcpConnection::open(const std::string& host, std::uint16_t port, std::chrono::milliseconds timeout,
    int wakeFd, const std::function<bool()>& shouldStop, std::string& error)
{
    close();
    // One deadline covers all addresses and the handshake. If the first address uses up a timeout
    // of 5000 ms, the second gets a poll with 0 ms.
    const auto deadline = std::chrono::steady_clock::now() + timeout;

    addrinfo hints {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    const int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
    if (rc != 0) {
        // EAI_SYSTEM only says that a system call failed; the reason is in errno.
        error = "cannot resolve " + host + ": " + (rc == EAI_SYSTEM ? errnoText(errno) : ::gai_strerror(rc));
        return false;
    }

    bool ok = false;
    for (addrinfo* a = found; a != nullptr && !ok; a = a->ai_next) {
        ok = openOne(a->ai_addr, a->ai_addrlen, a->ai_family, deadline, wakeFd, shouldStop, error);
        // Asked after each address, so a stop during one attempt does not lead to the next. error
        // holds the reason of the last address tried.
        if (shouldStop())
            break;
    }
    ::freeaddrinfo(found);
    // A failed handshake is no reason to try the host's next address: the
    // server was reached, and it is the same server there.
    if (ok && tls_ != nullptr)
        ok = startTls(host, deadline, wakeFd, shouldStop, error);
    if (!ok)
        error = "cannot connect to " + host + ":" + service + ": " + error;
    return ok;
}

bool TcpConnection::startTls(const std::string& host, std::chrono::steady_clock::time_point deadline,
    int wakeFd, const std::function<bool()>& shouldStop, std::string& error)
{
    // A session that could not be set up shows itself as Failed at the first handshake() below.
    session_ = std::make_unique<TlsSession>(*tls_, fd_, host, checkHostName_);
    for (;;) {
        // Called again after every wake-up. It says which direction it is waiting for, so the
        // socket's revents need no look: a connection that broke comes back from here as Failed.
        const TlsSession::Step step = session_->handshake();
        if (step == TlsSession::Step::Done)
            return true;
        if (step == TlsSession::Step::Failed) {
            error = "TLS handshake failed: " + session_->failure();
            break;
        }
        pollfd fds[2]
            = { { fd_, static_cast<short>(step == TlsSession::Step::WantRead ? POLLIN : POLLOUT), 0 },
                  { wakeFd, POLLIN, 0 } };
        const int n = ::poll(fds, 2, millisecondsUntil(deadline));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            error = errnoText(errno);
            break;
        }
        if (n == 0) {
            // A plain server reads the handshake as the start of a row and waits for its end.
            error = "TLS handshake timed out (does the port speak TLS?)";
            break;
        }
        if (fds[1].revents != 0) {
            drainWake(wakeFd);
            if (shouldStop()) {
                error = "stopped";
                break;
            }
        }
    }
    // Reached only on failure. The session's failure text had to be copied into error before this
    // destroys the session.
    close();
    return false;
}

bool TcpConnection::openOne(const void* address, unsigned addressLength, int family,
    std::chrono::steady_clock::time_point deadline, int wakeFd, const std::function<bool()>& shouldStop,
    std::string& error)
{
    // The descriptor stays local until the connect has succeeded, so a failed attempt leaves fd_
    // at -1 and closes its own socket.
    const int fd = ::socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
    if (fd < 0) {
        error = errnoText(errno);
        return false;
    }
    // Our messages are whole batches written at a slow pace; waiting for more
    // bytes to coalesce only delays each batch's tail.
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);

    // EINPROGRESS is the normal answer of a non-blocking connect; the outcome comes through the
    // poll below.
    if (::connect(fd, static_cast<const sockaddr*>(address), addressLength) != 0 && errno != EINPROGRESS) {
        error = errnoText(errno);
        ::close(fd);
        return false;
    }
    for (;;) {
        pollfd fds[2] = { { fd, POLLOUT, 0 }, { wakeFd, POLLIN, 0 } };
        const int n = ::poll(fds, 2, millisecondsUntil(deadline));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            error = errnoText(errno);
            break;
        }
        // Looked at before the wake descriptor, so a connect that has finished wins over a stop
        // arriving at the same moment.
        if (fds[0].revents != 0) {
            int soError = 0;
            socklen_t len = sizeof soError;
            // A refused connect wakes the poll as well as a successful one. SO_ERROR tells them
            // apart: 0 when connected, else the error, such as ECONNREFUSED.
            if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &len) != 0)
                soError = errno;
            if (soError == 0 && connectedToItself(fd)) {
                error = "connected to itself: nothing listens on the port";
                break;
            }
            if (soError == 0) {
                fd_ = fd;
                return true;
            }
            error = errnoText(soError);
            break;
        }
        if (fds[1].revents != 0) {
            drainWake(wakeFd);
            if (shouldStop()) {
                error = "stopped";
                break;
            }
            continue;
        }
        // Reached only when neither descriptor had an event, so a wake without a stop goes on
        // waiting with the time that is left.
        if (n == 0) {
            error = "timed out";
            break;
        }
    }
    ::close(fd);
    return false;
}

ssize_t TcpConnection::sendSome(const char* data, std::size_t size)
{
    if (session_)
        return session_->write(data, size);
    for (;;) {
        const ssize_t n = ::send(fd_, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n >= 0)
            return n;
        if (errno == EINTR)
            continue;
        // A full send buffer becomes 0 here. receiveSome cannot do the same with EAGAIN, because 0
        // from recv already means that the peer closed.
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return 0;
        return -1;
    }
}

ssize_t TcpConnection::receiveSome(char* data, std::size_t size)
{
    if (session_)
        return session_->read(data, size);
    for (;;) {
        const ssize_t n = ::recv(fd_, data, size, MSG_DONTWAIT);
        if (n >= 0 || errno != EINTR)
            return n;
    }
}

std::string TcpConnection::failureText() const
{
    // A session keeps its own text, but on plain TCP this reads errno, which any call in between
    // may overwrite.
    return session_ ? session_->failure() : errnoText(errno);
}

short TcpConnection::pollEvents(bool sending) const
{
    // A TLS read can need to write first, so POLLOUT may be asked for with sending false. Without
    // it that read would wait for an event nobody polls for.
    return static_cast<short>(POLLIN | (sending || receiveWaitsForWritable() ? POLLOUT : 0));
}

bool TcpConnection::receiveWaitsForWritable() const
{
    return session_ && session_->readWantsWrite();
}

int TcpConnection::unacknowledgedBytes() const
{
    int pending = 0;
    if (fd_ < 0)
        return 0;
    // SIOCOUTQ counts what is in the socket's send queue, sent or not. With TLS these are
    // encrypted bytes, so the figure does not match the sizes given to sendSome.
    if (::ioctl(fd_, SIOCOUTQ, &pending) != 0)
        return -1;
    return pending;
}

} // namespace vesper::client
