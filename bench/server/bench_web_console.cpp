// The real VesperSrv --headless with its web console, 50 clients writing
// console lines at 10,000 lines/s in all (each a message of 40 LF-separated
// rows every 200 ms: the server takes one message of a connection per
// cycle, so this leaves it room), and pages that follow all 50 consoles over the
// WebSocket (readers of our own, as a browser's socket reads). Three cases
// in each run, each a fresh server:
//   none:  the load without pages (the anchor);
//   three: three pages following;
//   slow:  the three, and a fourth page that follows everything and never
//          reads.
// Measured: the main cycle's and the web tick's longest (VESPER_CYCLE_LOG,
// VESPER_WEB_TICK_LOG), the server's CPU and resident size, and a line's
// latency from its send to a page (p50, p99 of the three pages' lines).
//   bench_web_console [--runs N] [--seconds S]   (defaults: 3 runs, 10 s)
#include "BenchGoal.h"
#include "BenchStats.h"
#include "BenchSupport.h"
#include "Loopback.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

std::int64_t realMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// A page's WebSocket by hand: the handshake, masked subscribe frames, then
// the server's frames read and searched for the send times in the lines.
class Page {
public:
    Page(int port, const std::string& token)
    {
        fd_ = vesper::bench::connectLoopback(port);
        vesper::bench::sendAll(fd_,
            "GET /ws HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port)
                + "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: "
                  "dGhlIHNhbXBsZSBub25jZQ==\r\n"
                  "Sec-WebSocket-Version: 13\r\nAuthorization: Bearer "
                + token + "\r\n\r\n");
        // A client sends nothing more before the server's answer to the
        // handshake (what would follow it in the same segment is not kept).
        std::string answer;
        char byte = 0;
        while (answer.find("\r\n\r\n") == std::string::npos && ::recv(fd_, &byte, 1, 0) == 1)
            answer.push_back(byte);
        for (int n = 0; n < 50; ++n) {
            const std::string text = R"({"type":"subscribe","console":)" + std::to_string(n) + "}";
            std::string frame { char(0x81), char(0x80 | text.size()), 0, 0, 0, 0 };
            vesper::bench::sendAll(fd_, frame + text);
        }
    }
    ~Page() { ::close(fd_); }
    Page(const Page&) = delete;
    Page& operator=(const Page&) = delete;

    // Reads what is there; the latency of every line whose text begins with
    // a send time is recorded while `measuring`.
    void read(bool measuring)
    {
        char buffer[65536];
        for (;;) {
            const ssize_t got = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
            if (got <= 0)
                break;
            bytes += static_cast<std::size_t>(got);
            pending_.append(buffer, static_cast<std::size_t>(got));
        }
        // Lines look like [seq,time,"<sendMs> ..."]; frame headers never stand
        // inside one, so the bytes are searched as they come.
        const std::int64_t now = realMs();
        std::size_t at = 0;
        std::size_t done = 0;
        while ((at = pending_.find(",\"@", at)) != std::string::npos) {
            const std::size_t end = pending_.find(' ', at);
            if (end == std::string::npos)
                break;
            if (measuring)
                latencies.push_back(
                    static_cast<double>(now - std::stoll(pending_.substr(at + 3, end - at - 3))));
            at = done = end;
        }
        pending_.erase(0, done == 0 ? (pending_.size() > 64 ? pending_.size() - 64 : 0) : done);
    }
    int fd() const { return fd_; }

    std::vector<double> latencies;
    std::size_t bytes = 0;

private:
    int fd_ = -1;
    std::string pending_;
};

struct Figures {
    double cycleMaxMs = 0;
    double tickMaxMs = 0;
    double cpuSeconds = 0;
    double residentMb = 0;
    double latencyP50 = 0;
    double latencyP99 = 0;
    // Lines each reading page took per second.
    double pageLinesPerSecond = 0;
};

double longestMs(const std::string& path, Clock::time_point from)
{
    const std::vector<double> durations = vesper::bench::loggedCycleMs(path, from, Clock::time_point::max());
    return durations.empty() ? 0 : *std::max_element(durations.begin(), durations.end());
}

Figures measure(int pages, bool slowPage, long long seconds)
{
    QTemporaryDir dir;
    const std::string folder = dir.path().toStdString();
    const int port = vesper::test::freeLoopbackPort();
    const int webPort = vesper::test::freeLoopbackPort();
    setenv("VESPER_CYCLE_LOG", (folder + "/cycles.txt").c_str(), 1);
    setenv("VESPER_WEB_TICK_LOG", (folder + "/ticks.txt").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", folder.c_str(), 1);
    QProcess server;
    const int pid = vesper::bench::startServerProcess(server, folder, port,
        { QStringLiteral("--headless"), QStringLiteral("--web"),
            QStringLiteral("127.0.0.1:%1").arg(webPort) });
    unsetenv("VESPER_CYCLE_LOG");
    unsetenv("VESPER_WEB_TICK_LOG");
    Figures f;
    std::string url;
    for (int i = 0; i < 200 && url.empty(); ++i) {
        std::ifstream in(folder + "/vesper/web-url");
        std::getline(in, url);
        if (url.empty())
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (pid < 0 || url.empty()) {
        std::fprintf(stderr, "the server did not start with its web console\n");
        return f;
    }
    const std::string token = url.substr(url.find("token=") + 6);

    std::vector<int> clients;
    for (int n = 0; n < 50; ++n)
        clients.push_back(vesper::bench::connectLoopback(port));
    std::vector<std::unique_ptr<Page>> readers;
    for (int i = 0; i < pages; ++i)
        readers.push_back(std::make_unique<Page>(webPort, token));
    std::unique_ptr<Page> slow = slowPage ? std::make_unique<Page>(webPort, token) : nullptr;

    std::atomic<bool> stop { false };
    std::atomic<bool> measuring { false };
    std::thread load([&] {
        const std::string pad(40, 'x');
        auto next = Clock::now();
        std::int64_t serial = 0;
        while (!stop) {
            for (int n = 0; n < 50; ++n) {
                std::string message;
                for (int r = 0; r < 40; ++r)
                    message += std::to_string(n) + "\tWrToCons\t0\tt\t@" + std::to_string(realMs()) + " "
                        + std::to_string(serial++) + " " + pad + (r < 39 ? "\n" : "\r\n");
                vesper::bench::sendAll(clients[static_cast<std::size_t>(n)], message);
            }
            next += std::chrono::milliseconds(200);
            std::this_thread::sleep_until(next);
        }
    });
    const auto readFor = [&](std::chrono::seconds span, bool measure) {
        const auto until = Clock::now() + span;
        while (Clock::now() < until) {
            std::vector<pollfd> fds;
            for (const auto& page : readers)
                fds.push_back({ page->fd(), POLLIN, 0 });
            if (fds.empty()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                continue;
            }
            ::poll(fds.data(), fds.size(), 20);
            for (const auto& page : readers)
                page->read(measure);
        }
    };
    // The history and the start pass first.
    readFor(std::chrono::seconds(3), false);
    const auto from = Clock::now();
    const double cpu0 = vesper::bench::processCpuSeconds(pid);
    measuring = true;
    readFor(std::chrono::seconds(seconds), true);
    f.cpuSeconds = vesper::bench::processCpuSeconds(pid) - cpu0;
    f.residentMb = static_cast<double>(vesper::bench::residentKiB(pid)) / 1024.0;
    stop = true;
    load.join();
    ::kill(pid, SIGTERM);
    server.waitForFinished(20000);
    f.cycleMaxMs = longestMs(folder + "/cycles.txt", from);
    f.tickMaxMs = longestMs(folder + "/ticks.txt", from);
    std::vector<double> all;
    for (const auto& page : readers)
        all.insert(all.end(), page->latencies.begin(), page->latencies.end());
    if (!readers.empty())
        f.pageLinesPerSecond
            = static_cast<double>(all.size()) / static_cast<double>(readers.size() * seconds);
    if (!all.empty()) {
        std::sort(all.begin(), all.end());
        f.latencyP50 = all[all.size() / 2];
        f.latencyP99 = all[all.size() * 99 / 100];
    }
    for (const int fd : clients)
        ::close(fd);
    return f;
}

} // namespace

int main(int argc, char** argv)
{
    using vesper::bench::Goal;
    using vesper::bench::Want;
    const auto runs = vesper::bench::flagValue(argc, argv, "--runs", 3);
    const auto seconds = vesper::bench::flagValue(argc, argv, "--seconds", 10);
    QCoreApplication app(argc, argv);
    std::vector<double> cycleNone, cycleThree, cycleSlow, tickThree, tickSlow, cpuNone, cpuThree, rssThree,
        rssSlow, p99Three, p99Slow, p50Three, fifty;
    for (int run = 0; run < runs; ++run) {
        const Figures none = measure(0, false, seconds);
        const Figures three = measure(3, false, seconds);
        const Figures slow = measure(3, true, seconds);
        std::printf(
            "run %d: cycle max %.1f / %.1f / %.1f ms (none / three / slow), web tick max %.1f / %.1f ms, "
            "CPU %.2f / %.2f / %.2f s, resident %.1f / %.1f / %.1f MB, latency p50 %.0f / %.0f ms, "
            "p99 %.0f / %.0f ms, lines/s per page %.0f / %.0f\n",
            run + 1, none.cycleMaxMs, three.cycleMaxMs, slow.cycleMaxMs, three.tickMaxMs, slow.tickMaxMs,
            none.cpuSeconds, three.cpuSeconds, slow.cpuSeconds, none.residentMb, three.residentMb,
            slow.residentMb, three.latencyP50, slow.latencyP50, three.latencyP99, slow.latencyP99,
            three.pageLinesPerSecond, slow.pageLinesPerSecond);
        std::fflush(stdout);
        cycleNone.push_back(none.cycleMaxMs);
        cycleThree.push_back(std::max(three.cycleMaxMs, three.tickMaxMs));
        cycleSlow.push_back(std::max(slow.cycleMaxMs, slow.tickMaxMs));
        fifty.push_back(50);
        cpuNone.push_back(none.cpuSeconds);
        cpuThree.push_back(three.cpuSeconds);
        rssThree.push_back(three.residentMb);
        // What a page may have waiting at most, beside the three pages' figure.
        rssSlow.push_back(slow.residentMb);
        p50Three.push_back(three.latencyP50);
        p99Three.push_back(three.latencyP99);
        p99Slow.push_back(slow.latencyP99);
    }
    std::vector<double> rssBound;
    for (const double rss : rssThree)
        rssBound.push_back(rss + 4.0 + 4.0);
    vesper::bench::printGoal({ "longest main cycle or web tick, 3 pages following 10,000 lines/s, ms < 50",
                                 "goal", Want::Below, 1.0, 1 },
        cycleThree, fifty);
    vesper::bench::printGoal({ "longest main cycle or web tick with a 4th page that never reads, ms < 50",
                                 "goal", Want::Below, 1.0, 1 },
        cycleSlow, fifty);
    vesper::bench::printGoal(
        { "server CPU with 3 pages following, beside the same load without pages (ratio, reported)",
            "no pages, same run", Want::AtLeast, 0.0, 2 },
        cpuThree, cpuNone);
    vesper::bench::printGoal(
        { "resident size with a page that never reads, MB, within 3 pages' + 4 MiB in flight + 4 MiB",
            "3 pages + 8 MB, same run", Want::AtMost, 1.0, 1 },
        rssSlow, rssBound);
    vesper::bench::printGoal(
        { "p99 latency of the reading pages with a page that never reads, ms, at most 1.5x without it",
            "without it, same run", Want::AtMost, 1.5, 0 },
        p99Slow, p99Three);
    std::printf("line latency send to page with 3 pages: p50 median %.0f ms, p99 median %.0f ms\n",
        vesper::bench::median(p50Three), vesper::bench::median(p99Three));
    return 0;
}
