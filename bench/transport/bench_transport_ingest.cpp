// Loopback ingest of rows of 80 bytes (78 + CR LF) from 1 and from 50 clients:
// - through TIcsTcpServer, taking every complete message with
//   GetReceivedTcpMsg as fast as they come (not at the server's tick pace);
// - through a plain poll() receiver that reads at most 1023 bytes per
//   readiness and only counts CR LF (the ceiling for 1023-byte reads), and the
//   same with 64 KiB reads, for information.
// Figures: rows/s, MB/s, and the receiving thread's CPU seconds per million
// rows. Then the idle check (50 idle connections, CPU over 2 s) and the
// backlog check (100 MB nobody takes plus 10 MB without CR LF: resident memory).
//
// Usage: bench_transport_ingest [million rows per run, default 2] [server|poll|idle|backlog]
#include "TcpIcsSocketWrp.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr std::size_t kRowBytes = 80;

double threadCpuSeconds()
{
    timespec ts {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

double wallSeconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

long statusKiB(const char* key)
{
    std::ifstream in("/proc/self/status");
    std::string line;
    const std::size_t keyLength = std::strlen(key);
    while (std::getline(in, line)) {
        if (line.compare(0, keyLength, key) == 0)
            return std::atol(line.c_str() + keyLength + 1);
    }
    return -1;
}

void resetPeakRss()
{
    std::ofstream("/proc/self/clear_refs") << "5";
}

int connectTo(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr {};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        std::perror("connect");
        std::exit(1);
    }
    return fd;
}

// A block of whole rows, sent again and again.
std::string rowBlock(std::size_t rows)
{
    std::string block;
    for (std::size_t i = 0; i < rows; ++i) {
        std::string r = "LogRow\tclient\t" + std::to_string(i);
        r.resize(kRowBytes - 2, '.');
        block += r + "\r\n";
    }
    return block;
}

// Sends rowsEach rows on every descriptor, from one thread, as fast as the
// receiver takes them; closes each when done.
void sendRows(std::vector<int> fds, std::size_t rowsEach)
{
    const std::string block = rowBlock(1024);
    const std::size_t total = rowsEach * kRowBytes;
    std::vector<std::size_t> sent(fds.size(), 0);
    std::vector<pollfd> pfds;
    for (int fd : fds)
        pfds.push_back({ fd, POLLOUT, 0 });
    std::size_t done = 0;
    while (done < fds.size()) {
        if (::poll(pfds.data(), pfds.size(), 1000) < 0 && errno != EINTR)
            break;
        for (std::size_t i = 0; i < fds.size(); ++i) {
            if (pfds[i].fd < 0 || !(pfds[i].revents & (POLLOUT | POLLERR | POLLHUP)))
                continue;
            const std::size_t offset = sent[i] % block.size();
            const std::size_t n = std::min(block.size() - offset, total - sent[i]);
            const ssize_t w = ::send(fds[i], block.data() + offset, n, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (w > 0)
                sent[i] += static_cast<std::size_t>(w);
            if ((w < 0 && errno != EAGAIN && errno != EINTR) || sent[i] == total) {
                ::close(fds[i]);
                pfds[i].fd = -1;
                ++done;
            }
        }
    }
}

struct Figures {
    double wall = 0;
    double cpu = 0;
};

void print(const char* receiver, int clients, std::size_t rows, const Figures& f)
{
    std::printf("ingest %-26s %2d client%s: %8.0f rows/s  %6.1f MB/s  %5.2f CPU s per million rows  (%zu "
                "rows in %.2f s)\n",
        receiver, clients, clients == 1 ? " " : "s", static_cast<double>(rows) / f.wall,
        static_cast<double>(rows * kRowBytes) / f.wall / 1e6, f.cpu / (static_cast<double>(rows) / 1e6), rows,
        f.wall);
    std::fflush(stdout);
}

Figures ingestThroughServer(int clients, std::size_t rowsEach)
{
    std::string error;
    auto server = TIcsTcpServer::Create("127.0.0.1", "0", 50, error);
    if (!server) {
        std::fprintf(stderr, "server: %s\n", error.c_str());
        std::exit(1);
    }
    std::vector<int> fds;
    for (int i = 0; i < clients; ++i)
        fds.push_back(connectTo(server->listeningPort()));
    while (server->tcpPortList().count() < clients)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);

    const std::size_t total = rowsEach * static_cast<std::size_t>(clients);
    std::size_t received = 0;
    const double wall0 = wallSeconds();
    const double cpu0 = threadCpuSeconds();
    std::thread sender(sendRows, fds, rowsEach);
    while (received < total) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        for (int p = 0; p < server->tcpPortList().count(); ++p) {
            while (!server->GetReceivedTcpMsg(p).empty())
                ++received;
        }
    }
    Figures f { wallSeconds() - wall0, threadCpuSeconds() - cpu0 };
    sender.join();
    return f;
}

Figures ingestThroughPoll(int clients, std::size_t rowsEach, std::size_t readSize)
{
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(listener, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0
        || ::listen(listener, 128) != 0
        || ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        std::perror("listen");
        std::exit(1);
    }
    std::vector<int> fds;
    for (int i = 0; i < clients; ++i)
        fds.push_back(connectTo(ntohs(addr.sin_port)));
    std::vector<pollfd> pfds;
    for (int i = 0; i < clients; ++i) {
        const int fd = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        pfds.push_back({ fd, POLLIN, 0 });
    }
    ::close(listener);

    const std::size_t total = rowsEach * static_cast<std::size_t>(clients);
    std::size_t received = 0;
    std::vector<char> lastByte(pfds.size(), 0);
    std::vector<char> buffer(readSize + 1);
    const double wall0 = wallSeconds();
    const double cpu0 = threadCpuSeconds();
    std::thread sender(sendRows, fds, rowsEach);
    while (received < total) {
        if (::poll(pfds.data(), pfds.size(), 1000) < 0 && errno != EINTR)
            break;
        for (std::size_t i = 0; i < pfds.size(); ++i) {
            if (!(pfds[i].revents & (POLLIN | POLLERR | POLLHUP)))
                continue;
            const ssize_t n = ::recv(pfds[i].fd, buffer.data(), readSize, 0);
            if (n <= 0) {
                pfds[i].fd = -pfds[i].fd - 1; // stop polling a closed one
                continue;
            }
            const char* b = buffer.data();
            if (lastByte[i] == '\r' && b[0] == '\n')
                ++received;
            const char* end = b + n;
            for (const char* p = b;
                 (p = static_cast<const char*>(std::memchr(p, '\r', static_cast<std::size_t>(end - p))))
                 != nullptr;) {
                if (++p < end && *p == '\n')
                    ++received;
            }
            lastByte[i] = b[n - 1];
        }
    }
    Figures f { wallSeconds() - wall0, threadCpuSeconds() - cpu0 };
    sender.join();
    for (auto& p : pfds)
        ::close(p.fd >= 0 ? p.fd : -p.fd - 1);
    return f;
}

void idleCheck()
{
    std::string error;
    auto server = TIcsTcpServer::Create("127.0.0.1", "0", 50, error);
    std::vector<int> fds;
    for (int i = 0; i < 50; ++i)
        fds.push_back(connectTo(server->listeningPort()));
    while (server->tcpPortList().count() < 50)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    // One message each way first, so every write path has been used once.
    for (int i = 0; i < 50; ++i) {
        server->SendTcpMsg(i, "CmdOfCons");
        ::send(fds[static_cast<std::size_t>(i)], "x\r\n", 3, MSG_NOSIGNAL);
    }
    const double cpu0 = threadCpuSeconds();
    const double wall0 = wallSeconds();
    QEventLoop loop;
    QTimer::singleShot(2000, &loop, &QEventLoop::quit);
    loop.exec();
    std::printf("idle 50 connections: %.1f ms CPU over %.1f s of event loop\n",
        (threadCpuSeconds() - cpu0) * 1000, wallSeconds() - wall0);
    std::fflush(stdout);
    for (int fd : fds)
        ::close(fd);
}

void backlogCheck()
{
    std::string error;
    auto server = TIcsTcpServer::Create("127.0.0.1", "0", 50, error);
    std::vector<std::string> reports;
    server->setReportHandler([&](const std::string& line) { reports.push_back(line); });
    const int flood = connectTo(server->listeningPort());
    const int junk = connectTo(server->listeningPort());
    while (server->tcpPortList().count() < 2)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    TIcsTcpPort& floodPort = server->tcpPortList().at(0);
    TIcsTcpPort& junkPort = server->tcpPortList().at(1);

    const std::size_t floodRows = 100'000'000 / kRowBytes;
    std::thread floodSender(sendRows, std::vector<int> { flood }, floodRows);
    std::thread junkSender([junk] {
        const std::string chunk(64 * 1024, 'x');
        for (int i = 0; i < 160; ++i) {
            if (::send(junk, chunk.data(), chunk.size(), MSG_NOSIGNAL) < 0)
                break;
        }
        ::close(junk);
    });
    const long rssBefore = statusKiB("VmRSS:");
    resetPeakRss();
    while (!floodPort.readingPaused() || junkPort.IcsState() != ICSCLOSED)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    junkSender.join();
    const long rssHeld = statusKiB("VmRSS:");
    std::printf("backlog held back: flood %zu bytes untaken (paused), line without CR LF closed: %s\n",
        floodPort.dataReceived().size(), reports.empty() ? "<no report>" : reports[0].c_str());
    std::fflush(stdout);

    std::size_t rows = 0;
    std::size_t largest = 0;
    // Take first, then wait: a paused connection raises no event until taken from.
    for (;;) {
        largest = std::max(largest, floodPort.dataReceived().size());
        while (!server->GetReceivedTcpMsg(0).empty())
            ++rows;
        if (rows >= floodRows)
            break;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    floodSender.join();
    std::printf("backlog memory: RSS %ld KiB before, %ld KiB while 100 MB waits, peak %ld KiB; "
                "largest untaken %zu bytes; %zu rows taken in order of arrival\n",
        rssBefore, rssHeld, statusKiB("VmHWM:"), largest, rows);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const double millions = argc > 1 ? std::atof(argv[1]) : 2.0;
    const std::size_t rows = static_cast<std::size_t>(millions * 1e6);

    // An optional second argument picks one part: server, poll, idle or backlog.
    const std::string only = argc > 2 ? argv[2] : "";
    const auto wanted = [&](const char* part) { return only.empty() || only == part; };
    for (int clients : { 1, 50 }) {
        const std::size_t each = rows / static_cast<std::size_t>(clients);
        const std::size_t total = each * static_cast<std::size_t>(clients);
        if (wanted("server"))
            print("TIcsTcpServer (1023 B)", clients, total, ingestThroughServer(clients, each));
        if (wanted("poll")) {
            print("poll() 1023 B reads", clients, total, ingestThroughPoll(clients, each, 1023));
            print("poll() 64 KiB reads", clients, total, ingestThroughPoll(clients, each, 65536));
        }
    }
    if (wanted("idle"))
        idleCheck();
    if (wanted("backlog"))
        backlogCheck();
    return 0;
}
