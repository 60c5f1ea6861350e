// Latency from a client's send to what the user sees:
// - "WrToCons", inside one process with the server's real 100 ms timer: from
//   the send to the line in the client's open console (ms and ticks);
// - "WrToLog", with the real VesperSrv process (headless, 50 configured
//   clients) at its default flush interval (5000 ms) and at
//   VesperServer.LogFlushMs=500: rows paced at 1,000 rows/s over 10 and over
//   50 clients, each a loopback connection sending one-row messages whose text
//   carries the row's serial number, and a watcher thread that polls the log
//   files every millisecond, reads only what each gained, and notes when each
//   row's text first appears. The figures: percentiles of the time from a
//   row's send to that moment, and the rows that never appeared.
//
//   bench_server_latency [--runs N] [--cons-samples N] [--log-seconds S] [--log-rate R]
//   defaults: 3 runs (of the log cases), 50 console samples, 10 s of rows at
//   1,000 rows/s
#include "BenchGoal.h"
#include "BenchSupport.h"

#include "SimpleDebugFrm.h"
#include "TcpIcsSocketWrp.h"
#include "TtcpVesperSrvMainForm.h"
#include "VesperServer.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QListWidget>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <random>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Runs the event loop until pred holds; the elapsed milliseconds.
double waitFor(const std::function<bool()>& pred)
{
    QElapsedTimer timer;
    timer.start();
    QTimer poll;
    poll.start(1);
    while (!pred())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    return static_cast<double>(timer.nsecsElapsed()) / 1e6;
}

double percentile(const std::vector<double>& sorted, double p)
{
    if (sorted.empty())
        return 0;
    const auto index = static_cast<std::size_t>(p * static_cast<double>(sorted.size() - 1) + 0.5);
    return sorted[std::min(index, sorted.size() - 1)];
}

void consoleLatency(std::int64_t samples)
{
    QTemporaryDir dir;
    const std::string folder = vesper::bench::prepareServerFolder(dir.path().toStdString(), "0");
    TtcpVesperSrvMainForm form(folder);
    form.show();
    const int fd = vesper::bench::connectLoopback(form.server().theIcsTcpServer->listeningPort());
    waitFor([&] { return form.theCheckListBox->count() == 51; });
    form.theCheckListBox->item(4)->setCheckState(Qt::Checked); // client 3
    waitFor([&] { return form.theClientDebugFormList->FindByClientNo(3) != nullptr; });
    TSimpleDebugForm& console = *form.theClientDebugFormList->FindByClientNo(3);

    // Sends fall at random points of the 100 ms tick.
    std::mt19937 random(1);
    std::uniform_int_distribution<int> offset(0, 99);
    std::vector<double> ms;
    for (std::int64_t i = 0; i < samples; ++i) {
        QElapsedTimer pause;
        pause.start();
        waitFor([&pause, until = offset(random)] { return pause.elapsed() >= until; });
        const std::string text = "latency probe " + std::to_string(i);
        vesper::bench::sendAll(fd, "3\tWrToCons\t0\tt\t" + text + "\r\n");
        ms.push_back(waitFor([&] { return console.memoText().find(text) != std::string::npos; }));
        console.clrBufButtonClick();
    }
    ::close(fd);
    std::sort(ms.begin(), ms.end());
    std::printf("WrToCons -> open console latency median: %.1f ms (%.2f ticks), max: %.1f ms (%.2f ticks)\n",
        percentile(ms, 0.5), percentile(ms, 0.5) / 100.0, ms.back(), ms.back() / 100.0);
    std::fflush(stdout);
}

// A row's text carries its serial number between '@' and '#', so that the
// watcher finds it whatever surrounds it in the file.
constexpr std::size_t kMarkLength = 11; // '@', 9 digits, '#'

std::string rowMessage(int client, long long serial)
{
    char text[64];
    std::snprintf(text, sizeof text, "latency row @%09lld#", serial);
    return std::to_string(client) + "\tWrToLog\t0\t06-02-03 14:05:09\t" + text + "\r\n";
}

// Follows the clients' log files from outside, reading only what each gained,
// and notes when each row's mark first shows.
class Watcher {
public:
    Watcher(std::string logs, int clients, std::vector<Clock::time_point>& seen)
        : logs_(std::move(logs))
        , files_(static_cast<std::size_t>(clients))
        , seen_(seen)
    {
    }
    ~Watcher()
    {
        for (const File& f : files_)
            if (f.fd >= 0)
                ::close(f.fd);
    }

    void run(const std::atomic<bool>& stop)
    {
        std::vector<char> buffer(1 << 16);
        while (!stop.load()) {
            for (std::size_t n = 0; n < files_.size(); ++n)
                poll(n, buffer);
            std::this_thread::sleep_for(1ms);
        }
    }

    long long seenCount() const { return count_.load(); }

private:
    struct File {
        int fd = -1;
        off_t offset = 0;
        std::string tail; // the last bytes read: a mark may be cut between reads
    };

    void poll(std::size_t n, std::vector<char>& buffer)
    {
        File& f = files_[n];
        if (f.fd < 0) {
            f.fd = ::open((logs_ + "c" + std::to_string(n) + ".log").c_str(), O_RDONLY | O_CLOEXEC);
            if (f.fd < 0)
                return;
        }
        struct stat s { };
        if (::fstat(f.fd, &s) != 0 || s.st_size <= f.offset)
            return;
        const auto now = Clock::now();
        std::string text = std::move(f.tail);
        while (f.offset < s.st_size) {
            const ssize_t got = ::pread(f.fd, buffer.data(), buffer.size(), f.offset);
            if (got <= 0)
                break;
            text.append(buffer.data(), static_cast<std::size_t>(got));
            f.offset += got;
        }
        for (std::size_t at = text.find('@'); at != std::string::npos && at + kMarkLength <= text.size();
             at = text.find('@', at + 1)) {
            if (text[at + kMarkLength - 1] != '#')
                continue;
            const long long serial = std::atoll(text.c_str() + at + 1);
            if (serial >= 0 && static_cast<std::size_t>(serial) < seen_.size()
                && seen_[static_cast<std::size_t>(serial)] == Clock::time_point {}) {
                seen_[static_cast<std::size_t>(serial)] = now;
                ++count_;
            }
        }
        // A whole mark is longer than what is kept, so none is found twice.
        f.tail = text.substr(text.size() - std::min(text.size(), kMarkLength - 1));
    }

    std::string logs_;
    std::vector<File> files_;
    std::vector<Clock::time_point>& seen_;
    std::atomic<long long> count_ { 0 };
};

struct LogFigures {
    bool ok = false;
    double p50 = 0;
    double p90 = 0;
    double p99 = 0;
    double max = 0;
    long long rows = 0;
    long long unseen = 0;
};

LogFigures logLatency(int flushMs, int clients, long long rows, double rate)
{
    LogFigures f;
    QTemporaryDir dir;
    QProcess server;
    const int port = vesper::test::freeLoopbackPort();
    const std::string extra
        = flushMs > 0 ? "VesperServer.LogFlushMs=" + std::to_string(flushMs) + "\r\n" : std::string();
    const int pid = vesper::bench::startServerProcess(
        server, dir.path().toStdString(), port, { QStringLiteral("--headless") }, extra);
    if (pid < 0) {
        std::fprintf(stderr, "cannot start VesperSrv\n");
        return f;
    }
    std::vector<int> fds;
    const auto deadline = Clock::now() + 30s;
    while (static_cast<int>(fds.size()) < clients && Clock::now() < deadline) {
        const int fd = vesper::bench::connectLoopback(port);
        if (fd >= 0)
            fds.push_back(fd);
        else
            std::this_thread::sleep_for(20ms);
    }
    std::vector<Clock::time_point> sent(static_cast<std::size_t>(rows));
    std::vector<Clock::time_point> seen(static_cast<std::size_t>(rows));
    if (static_cast<int>(fds.size()) == clients) {
        Watcher watcher(dir.path().toStdString() + "/logs/", clients, seen);
        std::atomic<bool> stop { false };
        std::thread watching([&] { watcher.run(stop); });
        // Let the server take in the connections before the first row.
        std::this_thread::sleep_for(500ms);
        const auto start = Clock::now();
        for (long long k = 0; k < rows; ++k) {
            std::this_thread::sleep_until(
                start + std::chrono::nanoseconds(static_cast<long long>(1e9 * k / rate)));
            const std::string message = rowMessage(static_cast<int>(k % clients), k);
            sent[static_cast<std::size_t>(k)] = Clock::now();
            vesper::bench::sendAll(fds[static_cast<std::size_t>(k % clients)], message);
        }
        const auto waitEnd = Clock::now() + std::chrono::milliseconds(flushMs > 0 ? flushMs : 5000) + 5s;
        while (watcher.seenCount() < rows && Clock::now() < waitEnd)
            std::this_thread::sleep_for(10ms);
        stop = true;
        watching.join();
        f.ok = true;
    } else {
        std::fprintf(stderr, "could not connect %d clients to VesperSrv\n", clients);
    }
    for (const int fd : fds)
        ::close(fd);
    ::kill(pid, SIGTERM);
    if (!server.waitForFinished(30'000)) {
        server.kill();
        server.waitForFinished();
    }

    std::vector<double> ms;
    for (std::size_t k = 0; k < seen.size(); ++k)
        if (seen[k] != Clock::time_point {})
            ms.push_back(std::chrono::duration<double, std::milli>(seen[k] - sent[k]).count());
    std::sort(ms.begin(), ms.end());
    f.rows = rows;
    f.unseen = rows - static_cast<long long>(ms.size());
    f.p50 = percentile(ms, 0.50);
    f.p90 = percentile(ms, 0.90);
    f.p99 = percentile(ms, 0.99);
    f.max = ms.empty() ? 0 : ms.back();
    f.ok = f.ok && !ms.empty();
    return f;
}

} // namespace

int main(int argc, char** argv)
{
    const auto runs = vesper::bench::flagValue(argc, argv, "--runs", 3);
    const auto consSamples = vesper::bench::flagValue(argc, argv, "--cons-samples", 50);
    const auto logSeconds = vesper::bench::flagValue(argc, argv, "--log-seconds", 10);
    const auto rate = static_cast<double>(vesper::bench::flagValue(argc, argv, "--log-rate", 1000));
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);

    if (consSamples > 0)
        consoleLatency(consSamples);

    struct LogCase {
        int flushMs; // 0: the server's default, 5000 ms
        int clients;
    };
    const LogCase cases[] = { { 0, 10 }, { 0, 50 }, { 500, 10 }, { 500, 50 } };
    std::vector<std::vector<double>> p99s(std::size(cases));
    bool failed = false;
    const auto rows = static_cast<long long>(static_cast<double>(logSeconds) * rate);
    for (std::int64_t run = 1; run <= runs; ++run)
        for (std::size_t i = 0; i < std::size(cases); ++i) {
            const LogCase& c = cases[i];
            const LogFigures f = logLatency(c.flushMs, c.clients, rows, rate);
            std::printf("run %lld, WrToLog -> log file, flush every %d ms, %.0f rows/s over %d clients: ",
                static_cast<long long>(run), c.flushMs > 0 ? c.flushMs : 5000, rate, c.clients);
            if (!f.ok) {
                std::printf("failed\n");
                failed = true;
                continue;
            }
            std::printf(
                "p50 %.0f ms, p90 %.0f ms, p99 %.0f ms, max %.0f ms (%lld rows, %lld never in the file)\n",
                f.p50, f.p90, f.p99, f.max, f.rows, f.unseen);
            std::fflush(stdout);
            failed = failed || f.unseen > 0;
            p99s[i].push_back(f.p99);
        }
    using vesper::bench::Want;
    for (std::size_t i = 0; i < std::size(cases); ++i)
        if (cases[i].flushMs == 500)
            vesper::bench::printGoal(
                { "server log latency, LogFlushMs=500, 1000 rows/s over " + std::to_string(cases[i].clients)
                        + " clients, p99 ms from send to file < 1000",
                    "goal", Want::Below, 1.0, 0 },
                p99s[i], std::vector<double>(p99s[i].size(), 1000));
    return failed ? 1 : 0;
}
