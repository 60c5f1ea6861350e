/*
 * A TCP client for tests whose sends may block but whose reads do not. poll() gathers what has
 * arrived in received_, and readAvailable() hands it over and empties it. peerClosed_, once set,
 * stays so until connectTo() starts afresh; an fd_ of -1 means not connected.
 */
#include "LoopbackClient.h"

#include "Loopback.h"

#include <cerrno>
#include <cstring>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdexcept>
#include <string>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>

namespace vesper::test {

LoopbackClient::LoopbackClient(int port)
{
    // connectTo returns straight after a failed connect, so errno still holds its reason.
    if (!connectTo(port))
        throw std::runtime_error(
            "connect to 127.0.0.1:" + std::to_string(port) + ": " + std::strerror(errno));
}

LoopbackClient::~LoopbackClient()
{
    close();
}

bool LoopbackClient::connectTo(int port)
{
    // An old connection, its unread bytes and its end must not leak into the new one.
    close();
    received_.clear();
    peerClosed_ = false;
    fd_ = connectLoopback(port);
    if (fd_ < 0)
        return false;
    // Each send() goes out as it is, so tests control how the bytes are cut.
    const int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return true;
}

bool LoopbackClient::send(std::string_view bytes)
{
    return fd_ >= 0 && sendAll(fd_, bytes);
}

long LoopbackClient::trySend(std::string_view bytes)
{
    if (fd_ < 0)
        return -1;
    const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n >= 0)
        return n;
    // 0 means that nothing could be taken just now, -1 that the connection is gone. A positive
    // result may be less than was asked for.
    return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? 0 : -1;
}

int LoopbackClient::unsentBytes() const
{
    int pending = 0;
    // SIOCOUTQ counts the bytes in the send queue that the peer has not acknowledged yet.
    if (fd_ < 0 || ::ioctl(fd_, SIOCOUTQ, &pending) != 0)
        return -1;
    return pending;
}

bool LoopbackClient::poll()
{
    if (fd_ < 0 || peerClosed_)
        return false;
    char buffer[65536];
    // Reads until the socket is empty, so one call collects everything that has arrived.
    for (;;) {
        const ssize_t n = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n > 0) {
            received_.append(buffer, static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
            // Bytes received before the end stay in received_ and can still be fetched.
            peerClosed_ = true;
            return false;
        }
        return true;
    }
}

std::string LoopbackClient::readAvailable()
{
    poll();
    return std::exchange(received_, {});
}

bool LoopbackClient::peerClosed()
{
    if (peerClosed_ || fd_ < 0)
        return true;
    // A peek leaves unread bytes for poll() and readAvailable().
    char byte;
    // Unread bytes hide an end that lies behind them: the peek then returns 1, and the answer is
    // false until they are read.
    const ssize_t n = ::recv(fd_, &byte, 1, MSG_DONTWAIT | MSG_PEEK);
    peerClosed_ = n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
    return peerClosed_;
}

void LoopbackClient::close()
{
    if (fd_ >= 0)
        ::close(fd_);
    // Makes a second close() harmless, as the destructor may follow an explicit one.
    fd_ = -1;
}

void LoopbackClient::reset()
{
    if (fd_ < 0)
        return;
    // Lingering for 0 seconds makes close() drop unsent data and send an RST instead of the normal
    // FIN.
    const linger hard { 1, 0 };
    ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    close();
}

} // namespace vesper::test
