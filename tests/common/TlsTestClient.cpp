/*
 * Drives the client side of a TLS session over a loopback socket, one non-blocking pump() at a
 * time. The constructor connects and hands the socket to a tls::Stream; pump() then carries on the
 * handshake, drains output_ into the session and appends what arrives to received_. Once failure_
 * is set, pump() does nothing more; the wait methods call it under waitUntil() and watch failure_,
 * ended_ or output_.
 */
#include "TlsTestClient.h"

#include "TestSupport.h"
#include "TlsStream.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vesper::test {

TlsTestClient::TlsTestClient(
    int port, const tls::ClientFiles& files, const std::string& serverName, const std::string& fromAddress)
{
    context_ = tls::Context::forClient(files, failure_);
    if (context_ == nullptr)
        return;
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in from {};
    // The source port stays 0, so the kernel picks one; only the address is the caller's choice.
    from.sin_family = AF_INET;
    ::inet_pton(AF_INET, fromAddress.c_str(), &from.sin_addr);
    sockaddr_in to {};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The connect is done by the kernel at once on loopback; only then is
    // the socket made non-blocking for the session.
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<const sockaddr*>(&from), sizeof from) != 0
        || ::connect(fd_, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0
        || ::fcntl(fd_, F_SETFL, O_NONBLOCK) != 0) {
        failure_ = std::string("connect: ") + std::strerror(errno);
        return;
    }
    stream_ = std::make_unique<tls::Stream>(context_, fd_, tls::Stream::Role::Connecting, serverName);
    pump();
}

TlsTestClient::~TlsTestClient()
{
    // The stream was made on fd_, so it goes first, while the descriptor is still open.
    stream_.reset();
    if (fd_ >= 0)
        ::close(fd_);
}

bool TlsTestClient::established() const
{
    return stream_ != nullptr && stream_->established() && failure_.empty();
}

void TlsTestClient::pump()
{
    if (stream_ == nullptr || !failure_.empty())
        return;
    if (!stream_->established()) {
        if (stream_->handshake() == tls::Stream::Step::Failed) {
            failure_ = stream_->failure();
            ended_ = true;
        }
        // A handshake that completes in this call falls through, so queued bytes leave in the same
        // pump().
        if (!stream_->established())
            return;
    }
    while (!output_.empty()) {
        int error = 0;
        const long n = stream_->write(output_.data(), output_.size(), error);
        if (n <= 0) {
            // On EAGAIN the rest stays in output_ for the next pump(). Another error ends the
            // session, and the read loop below is skipped.
            if (error != EAGAIN)
                ended_ = true;
            break;
        }
        output_.erase(0, static_cast<std::size_t>(n));
    }
    char block[16384];
    while (!ended_) {
        int error = 0;
        const long n = stream_->read(block, sizeof block, error);
        if (n > 0) {
            received_.append(block, static_cast<std::size_t>(n));
            continue;
        }
        // A read of 0 ends the session and leaves failure_ empty; a negative one other than EAGAIN
        // also records a reason, from errno when the stream gives none.
        if (n == 0 || error != EAGAIN) {
            ended_ = true;
            if (n < 0)
                failure_ = stream_->failure().empty() ? std::strerror(error) : stream_->failure();
        }
        break;
    }
}

bool TlsTestClient::waitEstablished()
{
    waitUntil([&] {
        pump();
        return established() || !failure_.empty();
    });
    return established();
}

int TlsTestClient::unsentBytes() const
{
    int pending = 0;
    if (fd_ < 0 || ::ioctl(fd_, SIOCOUTQ, &pending) != 0)
        return -1;
    return pending;
}

void TlsTestClient::send(std::string_view bytes)
{
    output_.append(bytes);
    pump();
}

bool TlsTestClient::waitSent()
{
    // The wait also stops when the session ends, so allSent() is asked again to tell the two
    // apart.
    return waitUntil([&] {
        pump();
        return allSent() || ended_;
    }) && allSent();
}

bool TlsTestClient::waitEnded()
{
    return waitUntil([&] {
        pump();
        return ended_;
    });
}

void TlsTestClient::sayGoodbye()
{
    if (stream_ != nullptr)
        stream_->sendCloseNotify();
}

void TlsTestClient::closeWrite()
{
    if (stream_ == nullptr)
        return;
    // After SHUT_WR the socket takes no more writes, so the close_notify must go first.
    stream_->sendCloseNotify();
    ::shutdown(fd_, SHUT_WR);
}

} // namespace vesper::test
