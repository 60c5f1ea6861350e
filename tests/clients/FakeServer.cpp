/*
 * Serves test clients from one poll loop: run() lists the descriptors, sleeps in poll without the
 * mutex, then takes it to accept connections and let serve() read. Bytes go from receive() into a
 * connection's pending buffer and are cut at CR LF; takeMessage() records each message and answers
 * from the refusal state. Test threads change flags and connections under the same mutex, and
 * calls that alter what is polled also write to the eventfd, so that the loop builds its list
 * anew. A Connection does not close its own descriptor, so release() must come before it leaves
 * the list.
 */
#include "FakeServer.h"

#include <algorithm>
#include <arpa/inet.h>
#include <climits>
#include <csignal>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <stdexcept>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vesper::test {
namespace {

// The caller owns the context and must free it. When the certificate, key or CA file cannot be
// loaded, the context is freed here before the throw.
SSL_CTX* makeContext(const FakeServer::Tls& tls)
{
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    if (tls.tls12)
        SSL_CTX_set_max_proto_version(ctx, TLS1_2_VERSION);
    // A client that closes its socket without close_notify then reads as SSL_ERROR_ZERO_RETURN, so
    // receive() reports an end of stream and not a failure.
    SSL_CTX_set_options(ctx, SSL_OP_IGNORE_UNEXPECTED_EOF);
    bool ok = SSL_CTX_use_certificate_chain_file(ctx, tls.certificate.c_str()) == 1
        && SSL_CTX_use_PrivateKey_file(ctx, tls.privateKey.c_str(), SSL_FILETYPE_PEM) == 1;
    if (ok && !tls.clientCa.empty()) {
        ok = SSL_CTX_load_verify_locations(ctx, tls.clientCa.c_str(), nullptr) == 1;
        // These are the CA names sent to the client in the certificate request; the check itself
        // uses the locations loaded above.
        SSL_CTX_set_client_CA_list(ctx, SSL_load_client_CA_file(tls.clientCa.c_str()));
        SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
    }
    if (!ok) {
        SSL_CTX_free(ctx);
        throw std::runtime_error("fake server cannot use " + tls.certificate);
    }
    // OpenSSL writes with write(2): a client gone at the wrong moment must not end the test.
    std::signal(SIGPIPE, SIG_IGN);
    return ctx;
}

} // namespace

FakeServer::FakeServer()
    : FakeServer(Setup {})
{
}

FakeServer::FakeServer(Setup setup)
    : setup_(std::move(setup))
{
    if (setup_.tls)
        tls_ = makeContext(*setup_.tls);
    wakeFd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    // The socket listens before the thread starts, so port() is known and clients can connect as
    // soon as the constructor returns.
    listenOn(0);
    thread_ = std::thread([this] { run(); });
}

// The join happens outside the lock because run() needs the mutex to see quit_. Once the thread
// has ended, the connections and descriptors can be released without locking.
FakeServer::~FakeServer()
{
    {
        std::lock_guard lock(mutex_);
        quit_ = true;
    }
    wake();
    thread_.join();
    for (Connection& c : connections_)
        release(c, false);
    ::close(listenFd_);
    ::close(wakeFd_);
    SSL_CTX_free(tls_);
}

// SSL_free accepts null, so plain connections pass through here too. It sends no close_notify and
// leaves the descriptor open, hence the separate close.
void FakeServer::release(Connection& c, bool reset)
{
    // Lingering on with a timeout of zero makes close() send a reset instead of an orderly end.
    if (reset) {
        const linger hard { 1, 0 };
        ::setsockopt(c.fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    }
    SSL_free(c.ssl);
    ::close(c.fd);
}

// Port 0 lets the system choose; restart() passes the earlier port instead. Runs either before the
// thread exists or with the mutex held, since it replaces listenFd_ and listening_.
void FakeServer::listenOn(std::uint16_t port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    // Lets restart() bind the same port while old connections still linger in TIME_WAIT.
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    if (::inet_pton(AF_INET, setup_.address.c_str(), &address.sin_addr) != 1)
        throw std::runtime_error("fake server: not an address: " + setup_.address);
    address.sin_port = htons(port);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 64) != 0) {
        ::close(fd);
        throw std::runtime_error("fake server cannot listen");
    }
    // Reads back the port really bound, which is the one the system chose when 0 was asked for.
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    listenFd_ = fd;
    listening_ = true;
}

// Makes a sleeping poll return. The eventfd counter stays readable until run() drains it, so a
// wake sent before poll begins is not lost.
void FakeServer::wake()
{
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(wakeFd_, &one, sizeof one);
}

void FakeServer::run()
{
    for (;;) {
        std::vector<pollfd> fds;
        {
            std::lock_guard lock(mutex_);
            if (quit_)
                return;
            // The order matters below: index 0 is the eventfd, 1 the listening socket, and
            // connections start at 2.
            fds.push_back({ wakeFd_, POLLIN, 0 });
            fds.push_back({ listenFd_, static_cast<short>(listening_ ? POLLIN : 0), 0 });
            for (const Connection& c : connections_) {
                // With events 0 a connection stays in the list but its incoming data no longer
                // wakes the loop. A handshake goes on even while reading is off.
                short events = reading_ && !c.ended ? POLLIN : 0;
                if (c.handshaking)
                    events = c.wantsWrite ? POLLOUT : POLLIN;
                fds.push_back({ c.fd, events, 0 });
            }
        }
        // The mutex is free during this wait, so connections and the listening socket may change
        // before it is taken again.
        if (::poll(fds.data(), fds.size(), -1) < 0)
            continue;
        std::lock_guard lock(mutex_);
        if (fds[0].revents) {
            std::uint64_t v;
            // The first read resets the counter to zero; the next one fails because the eventfd is
            // non-blocking, which ends the loop.
            while (::read(wakeFd_, &v, sizeof v) > 0) { }
        }
        // The descriptor is compared because restart() may have put a new listening socket in
        // place during the poll.
        if (fds[1].revents && listening_ && listenFd_ == fds[1].fd) {
            for (;;) {
                const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
                if (fd < 0)
                    break;
                // Numbers count up from 0 and are not reused after a reset or a restart, so a
                // recorded message keeps pointing at one connection.
                Connection c { accepted_++, fd, {} };
                if (tls_ != nullptr) {
                    c.ssl = SSL_new(tls_);
                    SSL_set_fd(c.ssl, fd);
                    SSL_set_accept_state(c.ssl);
                    c.handshaking = true;
                }
                connections_.push_back(std::move(c));
            }
        }
        for (std::size_t i = 2; i < fds.size(); ++i) {
            if (!fds[i].revents)
                continue;
            // Looked up by descriptor, not by index: connections may have been removed during the
            // poll, and the erase below shifts the later ones.
            auto it = std::find_if(connections_.begin(), connections_.end(),
                [&](const Connection& c) { return c.fd == fds[i].fd; });
            if (it == connections_.end())
                continue;
            if (!serve(*it)) {
                release(*it, false);
                connections_.erase(it);
            }
        }
    }
}

bool FakeServer::serve(Connection& c)
{
    if (c.handshaking) {
        // SSL_get_error also looks at the thread's error queue, so an entry left by another
        // connection would make this result look like a failure.
        ERR_clear_error();
        const int result = SSL_accept(c.ssl);
        if (result != 1) {
            const int error = SSL_get_error(c.ssl, result);
            // Tells run() which event to poll for; waiting for the wrong one could leave the
            // handshake asleep.
            c.wantsWrite = error == SSL_ERROR_WANT_WRITE;
            if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE)
                return true;
            ++handshakesFailed_;
            return false;
        }
        // Goes on to read at once, as the client's first data may have arrived together with the
        // end of its handshake.
        c.handshaking = false;
        if (!reading_)
            return true;
    }
    char buffer[65536];
    for (;;) {
        const long n = receive(c, buffer, sizeof buffer);
        if (n == -1)
            return true;
        if (n == -2)
            return false;
        if (n == 0) {
            ++endsSeen_;
            // An ended connection that stays open is polled with events 0 from now on, since its
            // end of stream would otherwise be readable again on each pass.
            if (!closingAtEnd_) {
                c.ended = true;
                return true;
            }
            if (c.ssl != nullptr)
                SSL_shutdown(c.ssl); // its own close_notify, before it closes
            return false;
        }
        // A message may be split anywhere, even between CR and LF. Reads of "a\r" and "\nb\r\nc"
        // give the messages "a" and "b" and leave "c" pending for the next read.
        c.pending.append(buffer, static_cast<std::size_t>(n));
        std::size_t start = 0;
        for (std::size_t end; (end = c.pending.find("\r\n", start)) != std::string::npos; start = end + 2)
            takeMessage(c, c.pending.substr(start, end - start));
        c.pending.erase(0, start);
        // Plain: once per poll. TLS: until the session is empty, which poll cannot see.
        if (c.ssl == nullptr)
            return true;
    }
}

long FakeServer::receive(Connection& c, char* buffer, std::size_t size)
{
    if (c.ssl == nullptr) {
        const ssize_t n = ::recv(c.fd, buffer, size, 0);
        // A plain end of stream is already 0 and passes through; an error such as a reset becomes
        // -2, so serve() drops the connection without counting an end.
        return n < 0 ? -2 : n;
    }
    ERR_clear_error();
    const int n = SSL_read(c.ssl, buffer, static_cast<int>(std::min<std::size_t>(size, INT_MAX)));
    if (n > 0)
        return n;
    switch (SSL_get_error(c.ssl, n)) {
    case SSL_ERROR_WANT_READ:
    case SSL_ERROR_WANT_WRITE:
        return -1;
    case SSL_ERROR_ZERO_RETURN:
        return 0;
    default:
        return -2;
    }
}

// Sends the whole string or throws. Callers hold the mutex, so a wait in here also holds up the
// loop and the accessors.
void FakeServer::writeAll(Connection& c, const std::string& bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        const char* data = bytes.data() + done;
        const std::size_t size = bytes.size() - done;
        ssize_t n;
        if (c.ssl == nullptr) {
            n = ::send(c.fd, data, size, MSG_NOSIGNAL);
        } else {
            ERR_clear_error();
            n = SSL_write(c.ssl, data, static_cast<int>(std::min<std::size_t>(size, INT_MAX)));
            // OpenSSL wants the same write repeated after WANT_WRITE. As done has not moved, the
            // next turn passes the same bytes and length, once the socket has room within ten
            // seconds.
            if (n <= 0 && SSL_get_error(c.ssl, static_cast<int>(n)) == SSL_ERROR_WANT_WRITE) {
                pollfd writable { c.fd, POLLOUT, 0 };
                if (::poll(&writable, 1, 10'000) == 1)
                    continue;
            }
        }
        if (n <= 0)
            throw std::runtime_error("fake server cannot send");
        done += static_cast<std::size_t>(n);
    }
}

// Records the message whole, then goes through its rows. With client 5 refused for "full", the
// rows "5\tA", "5\tB" and "3\tTellRefused\t" give the answer "3\tRefused\t2\t2025-01-02
// 03:04:05.006\tfull".
void FakeServer::takeMessage(Connection& c, const std::string& message)
{
    messages_.push_back({ c.number, message, std::chrono::steady_clock::now() });
    const std::string refusedNumber = std::to_string(refusedClient_) + "\t";
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = message.find('\n', start);
        // For the last row end is npos; the count is then far too large and substr stops at the
        // end of the text.
        const std::string row = message.substr(start, end - start);
        const std::size_t tab = row.find('\t');
        if (tab != std::string::npos && row.compare(tab + 1, 12, "TellRefused\t") == 0) {
            // With answering off the question is passed over and the count and reason are kept, so
            // a later answer still includes them.
            if (answering_) {
                std::string answer = row.substr(0, tab) + "\tRefused\t" + std::to_string(c.refused)
                    + "\t2025-01-02 03:04:05.006\t" + c.reason + "\r\n";
                c.refused = 0;
                c.reason.clear();
                if (holding_)
                    c.heldAnswers.push_back(std::move(answer));
                else
                    send(c, answer);
            }
        } else if (refusedClient_ >= 0 && row.starts_with(refusedNumber) && c.refused++ == 0) {
            c.reason = refusedReason_;
        }
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
}

void FakeServer::send(Connection& c, const std::string& answer)
{
    // Small, to a client that reads: the kernel takes it whole, unless the
    // client is gone, which the next read tells.
    try {
        writeAll(c, answer);
    } catch (const std::runtime_error&) {
    }
    ++answersSent_;
}

void FakeServer::refuseClient(int clientNo, std::string reason)
{
    std::lock_guard lock(mutex_);
    refusedClient_ = clientNo;
    refusedReason_ = std::move(reason);
}

void FakeServer::setAnswering(bool answering)
{
    std::lock_guard lock(mutex_);
    answering_ = answering;
}

// Turning holding off sends the kept answers from the caller's thread. The mutex is held
// throughout, so no newer answer can overtake them.
void FakeServer::holdAnswers(bool holding)
{
    std::lock_guard lock(mutex_);
    holding_ = holding;
    if (holding)
        return;
    for (Connection& c : connections_) {
        for (const std::string& answer : c.heldAnswers)
            send(c, answer);
        c.heldAnswers.clear();
    }
}

int FakeServer::answersSent() const
{
    std::lock_guard lock(mutex_);
    return answersSent_;
}

int FakeServer::endsSeen() const
{
    std::lock_guard lock(mutex_);
    return endsSeen_;
}

int FakeServer::handshakesFailed() const
{
    std::lock_guard lock(mutex_);
    return handshakesFailed_;
}

void FakeServer::setClosingAtEnd(bool closing)
{
    std::lock_guard lock(mutex_);
    closingAtEnd_ = closing;
}

std::vector<FakeServer::Message> FakeServer::messages() const
{
    std::lock_guard lock(mutex_);
    return messages_;
}

// Takes no lock itself: messages() locks the mutex, which is not recursive, and returns a copy to
// walk through.
std::vector<std::string> FakeServer::rows() const
{
    std::vector<std::string> out;
    for (const Message& m : messages()) {
        std::size_t start = 0;
        for (;;) {
            const std::size_t end = m.text.find('\n', start);
            out.push_back(m.text.substr(start, end - start));
            if (end == std::string::npos)
                break;
            start = end + 1;
        }
    }
    return out;
}

int FakeServer::connectionsAccepted() const
{
    std::lock_guard lock(mutex_);
    return accepted_;
}

int FakeServer::openConnections() const
{
    std::lock_guard lock(mutex_);
    return static_cast<int>(connections_.size());
}

// Throws when the connection is no longer in the list or the bytes cannot be sent.
void FakeServer::sendTo(int connection, const std::string& bytes)
{
    std::lock_guard lock(mutex_);
    for (Connection& c : connections_) {
        if (c.number == connection) {
            writeAll(c, bytes);
            return;
        }
    }
    throw std::runtime_error("fake server has no such connection");
}

void FakeServer::setReading(bool reading)
{
    {
        std::lock_guard lock(mutex_);
        reading_ = reading;
    }
    // The loop may be asleep with the old event masks; without this, reading would not resume
    // until something else woke it.
    wake();
}

void FakeServer::resetConnections()
{
    {
        std::lock_guard lock(mutex_);
        for (Connection& c : connections_)
            release(c, true);
        connections_.clear();
    }
    wake();
}

void FakeServer::stop()
{
    {
        std::lock_guard lock(mutex_);
        // A listening socket that is shut down refuses connections but keeps
        // its port bound, so no other program takes it while the server is away.
        ::shutdown(listenFd_, SHUT_RDWR);
        for (Connection& c : connections_)
            release(c, false);
        connections_.clear();
        listening_ = false;
    }
    wake();
}

// The old socket still holds the port, so it is closed before the new one binds to it. listenOn()
// turns listening_ back on, and the wake makes the loop poll the new descriptor.
void FakeServer::restart()
{
    {
        std::lock_guard lock(mutex_);
        ::close(listenFd_);
        listenOn(port_);
    }
    wake();
}

} // namespace vesper::test
