// Load generator for the server's ingest benchmark: a separate process, so
// that the server under measurement shares nothing with the sender but the
// loopback interface. It connects clients 0 to n-1 to 127.0.0.1:port and
// sends each one's "WrToLog" rows of about 80 bytes, LF between the rows, one
// CR LF-ended message at a time.
//
//   ingest_load --port P [--connections 50] (--rows N | --bytes B) [--pace-ms 100]
//               [--tls CA_FILE [--cert FILE --key FILE]]
//
// --rows N makes messages of N rows, --bytes B messages of as many rows as
// fit below B bytes. With --pace-ms M > 0 every connection sends one message
// every M milliseconds on a fixed schedule (the connections' turns spread
// over the period; one that falls behind catches up at once); with 0 every
// connection's send buffer is kept full.
//
// --tls speaks TLS (1.2 at least) to a server whose certificate the CA file
// signed for 127.0.0.1, showing the certificate and key given, if any. Every
// handshake is done before "connected", so that the receiver's measured time
// holds rows only; the sends stay non-blocking, and a message counts as sent
// once the records holding its last bytes are in the kernel, as with plain
// TCP.
//
// Standard output: "connected <n> <rows per message> <bytes per message>"
// (client 0's: with --bytes, the clients whose number is one digit fit more
// rows) once every connection is up; after the line "stop" on standard input
// it stops sending and writes "stopped <messages> <rows> <seconds> <part
// rows>": the messages and rows that left completely, the seconds from its
// first send, and the LF-ended rows that left of the messages under way. It
// closes the connections and ends at the end of standard input.
#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <string>
#include <string_view>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

long long flag(int argc, char** argv, std::string_view name, long long fallback)
{
    for (int i = 1; i + 1 < argc; ++i)
        if (name == argv[i])
            return std::stoll(argv[i + 1]);
    return fallback;
}

std::string row(int client, long long serial)
{
    char text[128];
    std::snprintf(text, sizeof text,
        "%d\tWrToLog\t0\t06-02-03 14:05:09\tclient %02d row %012lld some words of payload", client, client,
        serial);
    return text;
}

// The client's message and its row count: rows rows, or as many as stay
// below bytes bytes with the CR LF.
std::pair<std::string, long long> message(int client, long long rows, long long bytes)
{
    std::string text;
    long long count = 0;
    for (;; ++count) {
        if (rows > 0 && count == rows)
            break;
        const std::string next = row(client, count);
        if (rows <= 0 && static_cast<long long>(text.size() + next.size() + 3) > bytes)
            break;
        text += (count ? "\n" : "") + next;
    }
    return { text + "\r\n", count };
}

int connectTo(int port)
{
    sockaddr_in addr {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    // The server may still be starting.
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    while (Clock::now() < deadline) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return -1;
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
            ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
            return fd;
        }
        ::close(fd);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
}

std::string textFlag(int argc, char** argv, std::string_view name)
{
    for (int i = 1; i + 1 < argc; ++i)
        if (name == argv[i])
            return argv[i + 1];
    return {};
}

std::string sslErrors()
{
    std::string text;
    for (unsigned long e = ERR_get_error(); e != 0; e = ERR_get_error()) {
        char reason[256];
        ERR_error_string_n(e, reason, sizeof reason);
        text += (text.empty() ? "" : "; ") + std::string(reason);
    }
    return text.empty() ? std::string("no reason given") : text;
}

SSL_CTX* clientContext(const std::string& ca, const std::string& certificate, const std::string& key)
{
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    if (ctx == nullptr)
        return nullptr;
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
    // A send may take part of a message, as send() does; that keeps the
    // counting of messages under way the same over both transports.
    SSL_CTX_set_mode(ctx, SSL_MODE_ENABLE_PARTIAL_WRITE);
    const bool ok = SSL_CTX_load_verify_locations(ctx, ca.c_str(), nullptr) == 1
        && (certificate.empty()
            || (SSL_CTX_use_certificate_chain_file(ctx, certificate.c_str()) == 1
                && SSL_CTX_use_PrivateKey_file(ctx, key.c_str(), SSL_FILETYPE_PEM) == 1));
    if (!ok) {
        SSL_CTX_free(ctx);
        return nullptr;
    }
    return ctx;
}

// Drives the handshake over the non-blocking descriptor to its end (30 s at
// most); the session, or nullptr with why.
SSL* handshake(SSL_CTX* ctx, int fd, std::string& why)
{
    SSL* ssl = SSL_new(ctx);
    if (ssl == nullptr) {
        why = sslErrors();
        return nullptr;
    }
    SSL_set_fd(ssl, fd);
    SSL_set_connect_state(ssl);
    X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), "127.0.0.1");
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    while (Clock::now() < deadline) {
        const int result = SSL_do_handshake(ssl);
        if (result == 1)
            return ssl;
        const int code = SSL_get_error(ssl, result);
        if (code != SSL_ERROR_WANT_READ && code != SSL_ERROR_WANT_WRITE) {
            why = code == SSL_ERROR_SYSCALL && ERR_peek_error() == 0 ? "the server closed the connection"
                                                                     : sslErrors();
            SSL_free(ssl);
            return nullptr;
        }
        pollfd p { fd, static_cast<short>(code == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT), 0 };
        ::poll(&p, 1, 1000);
    }
    why = "no handshake within 30 s";
    SSL_free(ssl);
    return nullptr;
}

struct Connection {
    int fd = -1;
    SSL* ssl = nullptr; // with --tls
    bool wantsRead = false; // the session must read before it can send on
    std::string message;
    long long rows = 0; // in the message: with --bytes, clients 0 to 9 fit more
    std::size_t offset = 0; // of the message under way
    bool sending = false; // a message is under way
    Clock::time_point due; // of the next message (paced)
};

// As send(): bytes taken, or -1 with errno set (EAGAIN: call again with the
// same bytes once the descriptor is ready as wantsRead says).
ssize_t sendSome(Connection& c, const char* bytes, std::size_t size)
{
    if (c.ssl == nullptr)
        return ::send(c.fd, bytes, size, MSG_NOSIGNAL | MSG_DONTWAIT);
    std::size_t n = 0;
    errno = 0;
    c.wantsRead = false;
    const int result = SSL_write_ex(c.ssl, bytes, size, &n);
    if (result == 1)
        return static_cast<ssize_t>(n);
    const int code = SSL_get_error(c.ssl, result);
    c.wantsRead = code == SSL_ERROR_WANT_READ;
    if (code == SSL_ERROR_WANT_READ || code == SSL_ERROR_WANT_WRITE) {
        errno = EAGAIN;
    } else if (code != SSL_ERROR_SYSCALL || errno == 0) {
        std::fprintf(stderr, "ingest_load: TLS: %s\n", sslErrors().c_str());
        errno = EPROTO;
    }
    return -1;
}

} // namespace

int main(int argc, char** argv)
{
    const int port = static_cast<int>(flag(argc, argv, "--port", 0));
    const int count = static_cast<int>(flag(argc, argv, "--connections", 50));
    const long long rows = flag(argc, argv, "--rows", 0);
    const long long bytes = flag(argc, argv, "--bytes", 0);
    const auto pace = std::chrono::milliseconds(flag(argc, argv, "--pace-ms", 0));
    const std::string ca = textFlag(argc, argv, "--tls");
    const std::string certificate = textFlag(argc, argv, "--cert");
    const std::string key = textFlag(argc, argv, "--key");
    if (port <= 0 || count <= 0 || (rows <= 0 && bytes <= 0) || certificate.empty() != key.empty()
        || (ca.empty() && !certificate.empty())) {
        std::fprintf(stderr,
            "usage: ingest_load --port P [--connections N] (--rows N | --bytes B) [--pace-ms M]\n"
            "                   [--tls CA_FILE [--cert FILE --key FILE]]\n");
        return 2;
    }
    SSL_CTX* ctx = nullptr;
    if (!ca.empty()) {
        ctx = clientContext(ca, certificate, key);
        if (ctx == nullptr) {
            std::fprintf(stderr, "ingest_load: TLS files: %s\n", sslErrors().c_str());
            return 1;
        }
    }

    std::vector<Connection> connections(static_cast<std::size_t>(count));
    for (int n = 0; n < count; ++n) {
        auto& c = connections[static_cast<std::size_t>(n)];
        c.fd = connectTo(port);
        if (c.fd < 0) {
            std::fprintf(stderr, "ingest_load: cannot connect client %d: %s\n", n, std::strerror(errno));
            return 1;
        }
        if (ctx != nullptr) {
            std::string why;
            c.ssl = handshake(ctx, c.fd, why);
            if (c.ssl == nullptr) {
                std::fprintf(stderr, "ingest_load: TLS handshake of client %d: %s\n", n, why.c_str());
                return 1;
            }
        }
        auto [text, rowCount] = message(n, rows, bytes);
        c.message = std::move(text);
        c.rows = rowCount;
    }
    std::printf("connected %d %lld %zu\n", count, connections[0].rows, connections[0].message.size());
    std::fflush(stdout);

    const auto start = Clock::now();
    for (int n = 0; n < count; ++n)
        connections[static_cast<std::size_t>(n)].due = start + pace * n / count;
    long long messages = 0;
    long long rowsSent = 0;
    std::vector<pollfd> polls(connections.size() + 1);
    std::string input;
    bool stop = false;
    while (!stop) {
        const auto now = Clock::now();
        auto next = now + std::chrono::milliseconds(100);
        for (std::size_t i = 0; i < connections.size(); ++i) {
            auto& c = connections[i];
            if (!c.sending && (pace.count() == 0 || c.due <= now)) {
                c.sending = true;
                c.offset = 0;
                c.due += pace;
            }
            const short ready = c.wantsRead ? POLLIN : POLLOUT;
            polls[i] = { c.fd, static_cast<short>(c.sending ? ready : 0), 0 };
            if (!c.sending && c.due < next)
                next = c.due;
        }
        polls.back() = { STDIN_FILENO, POLLIN, 0 };
        const auto wait = std::chrono::duration_cast<std::chrono::nanoseconds>(next - now);
        const timespec timeout { static_cast<time_t>(wait.count() / 1'000'000'000),
            static_cast<long>(wait.count() % 1'000'000'000) };
        if (::ppoll(polls.data(), polls.size(), &timeout, nullptr) < 0 && errno != EINTR)
            return 1;
        for (std::size_t i = 0; i < connections.size(); ++i) {
            auto& c = connections[i];
            if (!c.sending || (polls[i].revents & (POLLIN | POLLOUT | POLLERR | POLLHUP)) == 0)
                continue;
            while (c.sending) {
                const ssize_t sent = sendSome(c, c.message.data() + c.offset, c.message.size() - c.offset);
                if (sent < 0) {
                    if (errno == EAGAIN || errno == EINTR)
                        break;
                    std::fprintf(stderr, "ingest_load: send: %s\n", std::strerror(errno));
                    return 1;
                }
                c.offset += static_cast<std::size_t>(sent);
                if (c.offset == c.message.size()) {
                    ++messages;
                    rowsSent += c.rows;
                    c.sending = false;
                    if (pace.count() == 0) {
                        c.sending = true;
                        c.offset = 0;
                    }
                }
            }
        }
        if (polls.back().revents != 0) {
            char buffer[256];
            const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
            if (got <= 0)
                stop = true;
            else
                input.append(buffer, static_cast<std::size_t>(got));
            stop = stop || input.find("stop\n") != std::string::npos;
        }
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    // A receiver that takes each LF-ended row as it comes, not whole
    // messages, also has the rows that left of the messages under way.
    long long partRows = 0;
    for (const auto& c : connections)
        if (c.sending)
            partRows += std::count(c.message.data(), c.message.data() + c.offset, '\n');
    std::printf("stopped %lld %lld %.6f %lld\n", messages, rowsSent, seconds, partRows);
    std::fflush(stdout);
    // The connections stay open while the server stops, as a real client's would.
    char buffer[256];
    while (::read(STDIN_FILENO, buffer, sizeof buffer) > 0) { }
    for (const auto& c : connections) {
        SSL_free(c.ssl);
        ::close(c.fd);
    }
    SSL_CTX_free(ctx);
    return 0;
}
