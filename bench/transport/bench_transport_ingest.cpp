// Loopback ingest of rows of 80 bytes (78 + CR LF) from 1 and from 50 clients
// that send as fast as they are read:
// - through TIcsTcpServer, taking every complete message with
//   GetReceivedTcpMsg as fast as they come (not at the server's tick pace);
// - the anchor: a plain poll() receiver that reads as much per readiness as
//   the transport does (kReceiveBlockSize) and only counts CR LF;
// - for information, the same receiver with 64 KiB reads (the anchor itself
//   when the transport reads 64 KiB).
// Each run lasts a fixed time (5 s unless told), the three take turns, and
// the figures are the median, least and greatest over the runs: rows/s, MB/s
// and the receiving thread's CPU seconds per million rows. Goal: the
// transport delivers at least half the rows of its anchor.
// Then the idle check (50 idle connections, CPU over 2 s) and the backlog
// check (100 MB nobody takes plus 10 MB without CR LF: resident memory).
//
// Usage: bench_transport_ingest [seconds per run, default 5] [runs, default 3] [ingest|idle|backlog]
#include "TcpIcsSocketWrp.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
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
constexpr double kAnchorGoal = 0.5;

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

// Sends rows on every descriptor, from one thread, as fast as the receiver
// takes them: rowsEach rows each, or (rowsEach 0) until stop is set. Closes
// each descriptor when done.
void sendRows(std::vector<int> fds, std::size_t rowsEach, const std::atomic<bool>* stop)
{
    const std::string block = rowBlock(1024);
    const std::size_t total = rowsEach * kRowBytes;
    std::vector<std::size_t> sent(fds.size(), 0);
    std::vector<pollfd> pfds;
    for (int fd : fds)
        pfds.push_back({ fd, POLLOUT, 0 });
    std::size_t done = 0;
    while (done < fds.size() && !(stop && *stop)) {
        if (::poll(pfds.data(), pfds.size(), 50) < 0 && errno != EINTR)
            break;
        for (std::size_t i = 0; i < fds.size(); ++i) {
            if (pfds[i].fd < 0 || !(pfds[i].revents & (POLLOUT | POLLERR | POLLHUP)))
                continue;
            const std::size_t offset = sent[i] % block.size();
            std::size_t n = block.size() - offset;
            if (total > 0)
                n = std::min(n, total - sent[i]);
            const ssize_t w = ::send(fds[i], block.data() + offset, n, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (w > 0)
                sent[i] += static_cast<std::size_t>(w);
            if ((w < 0 && errno != EAGAIN && errno != EINTR) || (total > 0 && sent[i] == total)) {
                ::close(fds[i]);
                pfds[i].fd = -1;
                ++done;
            }
        }
    }
    for (const pollfd& p : pfds) {
        if (p.fd >= 0)
            ::close(p.fd);
    }
}

// One timed run of one receiver.
struct Run {
    double rowsPerSecond = 0;
    double mbPerSecond = 0;
    double cpuPerMillionRows = 0; // the receiving thread's CPU seconds
};

Run runFigures(std::size_t rows, double wall, double cpu)
{
    const double r = static_cast<double>(rows);
    return { r / wall, r * kRowBytes / wall / 1e6, cpu / (r / 1e6) };
}

Run ingestThroughServer(int clients, double seconds)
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
    // Wakes the loop now and then should the rows ever stop coming.
    QTimer tick;
    tick.start(100);

    std::size_t received = 0;
    std::atomic<bool> stop { false };
    const double wall0 = wallSeconds();
    const double cpu0 = threadCpuSeconds();
    std::thread sender(sendRows, fds, 0, &stop);
    double wall = 0;
    while ((wall = wallSeconds() - wall0) < seconds) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        for (int p = 0; p < server->tcpPortList().count(); ++p) {
            while (!server->GetReceivedTcpMsg(p).empty())
                ++received;
        }
    }
    const Run run = runFigures(received, wall, threadCpuSeconds() - cpu0);
    stop = true;
    sender.join();
    return run;
}

Run ingestThroughPoll(int clients, double seconds, std::size_t readSize)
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

    std::size_t received = 0;
    std::vector<char> lastByte(pfds.size(), 0);
    std::vector<char> buffer(readSize + 1);
    std::atomic<bool> stop { false };
    const double wall0 = wallSeconds();
    const double cpu0 = threadCpuSeconds();
    std::thread sender(sendRows, fds, 0, &stop);
    double wall = 0;
    while ((wall = wallSeconds() - wall0) < seconds) {
        if (::poll(pfds.data(), pfds.size(), 100) < 0 && errno != EINTR)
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
    const Run run = runFigures(received, wall, threadCpuSeconds() - cpu0);
    stop = true;
    sender.join();
    for (auto& p : pfds)
        ::close(p.fd >= 0 ? p.fd : -p.fd - 1);
    return run;
}

struct Spread {
    double min = 0;
    double median = 0;
    double max = 0;
};

Spread spread(std::vector<double> samples)
{
    std::sort(samples.begin(), samples.end());
    if (samples.empty())
        return {};
    const std::size_t n = samples.size();
    const double mid = n % 2 ? samples[n / 2] : (samples[n / 2 - 1] + samples[n / 2]) / 2;
    return { samples.front(), mid, samples.back() };
}

// "median [min a, max b]"
std::string show(const std::vector<double>& samples, const char* format)
{
    const Spread s = spread(samples);
    const std::string f = std::string(format) + " [min " + format + ", max " + format + "]";
    char text[160];
    std::snprintf(text, sizeof text, f.c_str(), s.median, s.min, s.max);
    return text;
}

struct Receiver {
    std::string name;
    std::function<Run(int clients, double seconds)> run;
    std::vector<Run> runs;

    std::vector<double> rowsPerSecond() const
    {
        std::vector<double> v;
        for (const Run& r : runs)
            v.push_back(r.rowsPerSecond);
        return v;
    }
    void print() const
    {
        std::vector<double> mb;
        std::vector<double> cpu;
        for (const Run& r : runs) {
            mb.push_back(r.mbPerSecond);
            cpu.push_back(r.cpuPerMillionRows);
        }
        std::printf("  %-34s %s rows/s, %s MB/s, %s CPU s per million rows\n", name.c_str(),
            show(rowsPerSecond(), "%.0f").c_str(), show(mb, "%.1f").c_str(), show(cpu, "%.2f").c_str());
    }
};

// Per-run ratios of a to b (runs of both were made in turn).
std::vector<double> ratios(const Receiver& a, const Receiver& b)
{
    std::vector<double> v;
    for (std::size_t i = 0; i < a.runs.size() && i < b.runs.size(); ++i)
        v.push_back(a.runs[i].rowsPerSecond / b.runs[i].rowsPerSecond);
    return v;
}

// The server, its poll() anchor (the same read size) and, for information,
// poll() with 64 KiB reads; the runs of the three take turns so that a change
// in the machine's load touches all of them.
void ingest(int clients, double seconds, int runs)
{
    constexpr std::size_t kLargeRead = 64 * 1024;
    const std::size_t readSize = vesper::kReceiveBlockSize;
    std::vector<Receiver> receivers;
    receivers.push_back({ "TIcsTcpServer (" + std::to_string(readSize) + " B reads)",
        [](int c, double s) { return ingestThroughServer(c, s); }, {} });
    receivers.push_back({ "poll() " + std::to_string(readSize) + " B reads (anchor)",
        [readSize](int c, double s) { return ingestThroughPoll(c, s, readSize); }, {} });
    if (readSize != kLargeRead) {
        receivers.push_back({ "poll() 64 KiB reads (information)",
            [](int c, double s) { return ingestThroughPoll(c, s, kLargeRead); }, {} });
    }
    for (int r = 0; r < runs; ++r) {
        for (Receiver& receiver : receivers)
            receiver.runs.push_back(receiver.run(clients, seconds));
    }
    std::printf("ingest, %d client%s, %d runs of %.1f s each; median [min, max]\n", clients,
        clients == 1 ? "" : "s", runs, seconds);
    for (const Receiver& receiver : receivers)
        receiver.print();
    if (receivers.size() > 2)
        std::printf("  ratio to poll() 64 KiB reads (information): %s\n",
            show(ratios(receivers[0], receivers[2]), "%.2f").c_str());
    else
        std::printf("  poll() 64 KiB reads (information): the anchor reads 64 KiB itself\n");
    const std::vector<double> toAnchor = ratios(receivers[0], receivers[1]);
    std::printf("GOAL transport ingest %d client%s (>= %.1fx poll() with the same reads): %s rows/s, anchor "
                "%s rows/s, "
                "ratio %s, %s\n",
        clients, clients == 1 ? "" : "s", kAnchorGoal, show(receivers[0].rowsPerSecond(), "%.0f").c_str(),
        show(receivers[1].rowsPerSecond(), "%.0f").c_str(), show(toAnchor, "%.2f").c_str(),
        spread(toAnchor).median >= kAnchorGoal ? "met" : "not met");
    std::fflush(stdout);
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
    std::thread floodSender(sendRows, std::vector<int> { flood }, floodRows, nullptr);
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
    const double seconds = argc > 1 ? std::max(0.1, std::atof(argv[1])) : 5.0;
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    // An optional third argument picks one part: ingest, idle or backlog.
    const std::string only = argc > 3 ? argv[3] : "";
    const auto wanted = [&](const char* part) { return only.empty() || only == part; };
    if (wanted("ingest")) {
        for (int clients : { 1, 50 })
            ingest(clients, seconds, runs);
    }
    if (wanted("idle"))
        idleCheck();
    if (wanted("backlog"))
        backlogCheck();
    return 0;
}
