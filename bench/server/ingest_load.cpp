// Load generator for the server's ingest benchmark: a separate process, so
// that the server under measurement shares nothing with the sender but the
// loopback interface. It connects clients 0 to n-1 to 127.0.0.1:port and
// sends each one's "WrToLog" rows of about 80 bytes, LF between the rows, one
// CR LF-ended message at a time.
//
//   ingest_load --port P [--connections 50] (--rows N | --bytes B) [--pace-ms 100]
//
// --rows N makes messages of N rows, --bytes B messages of as many rows as
// fit below B bytes. With --pace-ms M > 0 every connection sends one message
// every M milliseconds on a fixed schedule (the connections' turns spread
// over the period; one that falls behind catches up at once); with 0 every
// connection's send buffer is kept full.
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

struct Connection {
    int fd = -1;
    std::string message;
    long long rows = 0; // in the message: with --bytes, clients 0 to 9 fit more
    std::size_t offset = 0; // of the message under way
    bool sending = false; // a message is under way
    Clock::time_point due; // of the next message (paced)
};

} // namespace

int main(int argc, char** argv)
{
    const int port = static_cast<int>(flag(argc, argv, "--port", 0));
    const int count = static_cast<int>(flag(argc, argv, "--connections", 50));
    const long long rows = flag(argc, argv, "--rows", 0);
    const long long bytes = flag(argc, argv, "--bytes", 0);
    const auto pace = std::chrono::milliseconds(flag(argc, argv, "--pace-ms", 0));
    if (port <= 0 || count <= 0 || (rows <= 0 && bytes <= 0)) {
        std::fprintf(
            stderr, "usage: ingest_load --port P [--connections N] (--rows N | --bytes B) [--pace-ms M]\n");
        return 2;
    }

    std::vector<Connection> connections(static_cast<std::size_t>(count));
    for (int n = 0; n < count; ++n) {
        auto& c = connections[static_cast<std::size_t>(n)];
        c.fd = connectTo(port);
        if (c.fd < 0) {
            std::fprintf(stderr, "ingest_load: cannot connect client %d: %s\n", n, std::strerror(errno));
            return 1;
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
            polls[i] = { c.fd, static_cast<short>(c.sending ? POLLOUT : 0), 0 };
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
            if (!c.sending || (polls[i].revents & (POLLOUT | POLLERR | POLLHUP)) == 0)
                continue;
            while (c.sending) {
                const ssize_t sent = ::send(c.fd, c.message.data() + c.offset, c.message.size() - c.offset,
                    MSG_NOSIGNAL | MSG_DONTWAIT);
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
    for (const auto& c : connections)
        ::close(c.fd);
    return 0;
}
