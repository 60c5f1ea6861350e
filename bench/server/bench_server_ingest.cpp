// Ingest of 50 busy clients by the real VesperSrv process, started in a
// temporary folder with 50 configured clients and fed over loopback by a
// separate load generator (ingest_load), in two cases:
//   paced  - messages of 100 rows, one per connection every 100 ms: the
//            ceiling of one message per connection and 100 ms cycle, 50,000
//            rows/s by the wall clock, offered in full;
//   batch  - messages of 192 KiB (some 2,400 rows of about 80 bytes), every
//            connection's send buffer kept full: the clients' real batches.
//
// Rows are counted in the log files. Each flush appends everything taken up
// to that moment and stamps the file, so every flush of a file is a point
// (its time stamp, its rows) of what the server had taken from that
// connection; the rate taken is the sum over the files of the rows each
// gained from its last flush before the window's start to its last flush
// before the window's end (a later one when those lie less than half the
// window apart), over the time between those two flushes. After the window
// the generator stops, the server is stopped with SIGTERM (in the batch case
// with every connection's backlog full), and the files are counted again
// beside the rows sent.
//
// Also measured in the window: the main cycle's durations (the server writes
// them with VESPER_CYCLE_LOG), the server's CPU seconds per million rows taken
// (utime + stime of the whole process), resident memory every second
// (VmRSS, and VmHWM for the peak) and every 10 ms while it stops, and the
// time from SIGTERM to the process's end.
//
//   bench_server_ingest [--runs N] [--warmup S] [--seconds S] [--paced-seconds S] [--case paced|batch]
//   defaults: 3 runs, 8 s warm-up, batch window 20 s, paced window 30 s
#include "BenchGoal.h"
#include "BenchStats.h"
#include "BenchSupport.h"
#include "Loopback.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kClients = 50;
constexpr double kCeilingRowsPerSecond = 100.0 * kClients * 10.0;

struct Case {
    const char* name;
    const char* title;
    long long rowsPerMessage; // 0: as many as fit in messageBytes
    long long messageBytes;
    int paceMs; // 0: unpaced
};

const Case kPaced { "paced", "100-row messages, one per connection every 100 ms", 100, 0, 100 };
const Case kBatch { "batch", "192 KiB messages, send buffers kept full", 0, 192 * 1024, 0 };

// Newlines counted so far in one log file; files only grow.
struct Tally {
    off_t counted = 0;
    long long newlines = 0;
};

// One flush of one file as seen from outside: its time stamp and its rows.
struct FlushPoint {
    bool exists = false;
    double stamp = 0; // seconds, modification time
    long long rows = 0;
};

// Advances the tally to size bytes and gives the file's rows (four lines a
// row, CR LF between lines and none after the last).
long long countTo(const std::string& path, Tally& tally, off_t size)
{
    if (size > tally.counted) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            std::vector<char> buffer(1 << 20);
            while (tally.counted < size) {
                const auto want = static_cast<std::size_t>(
                    std::min<off_t>(static_cast<off_t>(buffer.size()), size - tally.counted));
                const ssize_t got = ::pread(fd, buffer.data(), want, tally.counted);
                if (got <= 0)
                    break;
                tally.newlines += std::count(buffer.data(), buffer.data() + got, '\n');
                tally.counted += got;
            }
            ::close(fd);
        }
    }
    return tally.counted == 0 ? 0 : (tally.newlines + 1) / 4;
}

double stampOf(const struct stat& s)
{
    return static_cast<double>(s.st_mtim.tv_sec) + static_cast<double>(s.st_mtim.tv_nsec) / 1e9;
}

// The file's last flush; waits out a flush under way (size or stamp moving,
// or a row cut in the middle).
FlushPoint flushPoint(const std::string& path, Tally& tally)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        struct stat before { };
        if (::stat(path.c_str(), &before) != 0)
            return {};
        const long long rows = countTo(path, tally, before.st_size);
        struct stat after { };
        if (::stat(path.c_str(), &after) != 0)
            return {};
        const bool wholeRows = tally.counted == 0 || (tally.newlines + 1) % 4 == 0;
        if (after.st_size == before.st_size && stampOf(after) == stampOf(before) && wholeRows)
            return { true, stampOf(before), rows };
        std::this_thread::sleep_for(2ms);
    }
    return {};
}

struct Snapshot {
    Clock::time_point at;
    double cpu = 0;
    std::vector<FlushPoint> files;
};

Snapshot snapshot(int pid, const std::string& logs, std::vector<Tally>& tallies)
{
    Snapshot s;
    for (int n = 0; n < kClients; ++n)
        s.files.push_back(
            flushPoint(logs + "c" + std::to_string(n) + ".log", tallies[static_cast<std::size_t>(n)]));
    s.at = Clock::now();
    s.cpu = vesper::bench::processCpuSeconds(pid);
    return s;
}

long statusKiB(int pid, const char* key)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    const std::size_t length = std::strlen(key);
    while (std::getline(status, line))
        if (line.compare(0, length, key) == 0)
            return std::stol(line.substr(length));
    return 0;
}

// Bytes the kernel holds between the generator and the server: what the
// server has not read (its sockets' receive queues) and what waits in the
// generator's send queues.
struct Backlog {
    double serverMB = 0;
    double generatorMB = 0;
    int connectionsOver1MiB = 0; // both queues of the connection together
};

Backlog kernelBacklog(int port)
{
    std::ifstream tcp("/proc/net/tcp");
    std::string line;
    std::getline(tcp, line);
    Backlog backlog;
    std::map<int, double> perConnection; // by the generator's port
    while (std::getline(tcp, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues;
        fields >> slot >> local >> remote >> state >> queues;
        if (state == "0A") // listening
            continue;
        const auto portOf = [](const std::string& address) {
            return std::stoi(address.substr(address.find(':') + 1), nullptr, 16);
        };
        const auto colon = queues.find(':');
        const double tx = static_cast<double>(std::stoul(queues.substr(0, colon), nullptr, 16));
        const double rx = static_cast<double>(std::stoul(queues.substr(colon + 1), nullptr, 16));
        if (portOf(local) == port) {
            backlog.serverMB += rx / 1048576.0;
            perConnection[portOf(remote)] += rx;
        } else if (portOf(remote) == port) {
            backlog.generatorMB += tx / 1048576.0;
            perConnection[portOf(local)] += tx;
        }
    }
    for (const auto& [generatorPort, bytes] : perConnection)
        if (bytes >= 1048576.0)
            ++backlog.connectionsOver1MiB;
    return backlog;
}

struct Figures {
    bool ok = false;
    long long rowsPerMessage = 0;
    long long messageBytes = 0;
    double offered = 0; // rows/s sent, by the generator's wall clock
    double taken = 0; // rows/s taken into the files in the window
    double windowSeconds = 0;
    double cpuPerMillion = 0;
    std::size_t cycles = 0;
    std::size_t cyclesOver50 = 0;
    double cycleP50 = 0;
    double cycleP99 = 0;
    double cycleMax = 0;
    double rssRunningMB = 0;
    double rssStoppingMB = 0;
    // Resident size when the measured window began and when it ended: flat
    // means the rows in between left nothing behind.
    double rssWindowStartMB = 0;
    double rssWindowEndMB = 0;
    Backlog backlog;
    double stopSeconds = 0;
    long long rowsSent = 0;
    long long rowsInFiles = 0;
};

// The span of one file's flushes that stands for the window: from its last
// flush before the window's start (or its first flush after it) to its last
// flush before the window's end, or a later one when that span is shorter
// than half the window (a file's flushes can lie ten seconds apart when the
// cycles are slow). None when the file has no such span yet.
bool fileSpan(const std::vector<Snapshot>& history, std::size_t endIndex, std::size_t file, double minSpan,
    FlushPoint& from, FlushPoint& to)
{
    std::size_t i = 0;
    while (i < history.size() && !history[i].files[file].exists)
        ++i;
    if (i == history.size())
        return false;
    from = history[i].files[file];
    to = {};
    for (std::size_t j = i; j < history.size(); ++j) {
        const FlushPoint& p = history[j].files[file];
        if (j <= endIndex || to.stamp - from.stamp < minSpan)
            to = p;
        if (j >= endIndex && to.stamp - from.stamp >= minSpan)
            break;
    }
    return to.stamp - from.stamp >= minSpan;
}

// Rows/s taken: the sum over the files of rows gained over their spans.
double takenRate(
    const std::vector<Snapshot>& history, std::size_t endIndex, double minSpan, int& filesLeftOut)
{
    double rate = 0;
    filesLeftOut = 0;
    for (std::size_t n = 0; n < kClients; ++n) {
        FlushPoint from;
        FlushPoint to;
        if (fileSpan(history, endIndex, n, minSpan, from, to))
            rate += static_cast<double>(to.rows - from.rows) / (to.stamp - from.stamp);
        else
            ++filesLeftOut;
    }
    return rate;
}

bool everyFileSpans(const std::vector<Snapshot>& history, std::size_t endIndex, double minSpan)
{
    for (std::size_t n = 0; n < kClients; ++n) {
        FlushPoint from;
        FlushPoint to;
        if (!fileSpan(history, endIndex, n, minSpan, from, to))
            return false;
    }
    return true;
}

double percentile(const std::vector<double>& sorted, double p)
{
    if (sorted.empty())
        return 0;
    const auto index = static_cast<std::size_t>(p * static_cast<double>(sorted.size() - 1) + 0.5);
    return sorted[std::min(index, sorted.size() - 1)];
}

Figures runCase(const Case& c, std::chrono::seconds warmup, std::chrono::seconds window)
{
    Figures f;
    QTemporaryDir dir;
    const std::string folder = dir.path().toStdString();
    const std::string logs = folder + "/logs/";
    const std::string cyclePath = folder + "/cycles.txt";
    const int port = vesper::test::freeLoopbackPort();
    // The server takes the variable from the environment it is started with.
    setenv("VESPER_CYCLE_LOG", cyclePath.c_str(), 1);
    QProcess server;
    const int pid = vesper::bench::startServerProcess(server, folder, port);
    unsetenv("VESPER_CYCLE_LOG");
    if (pid < 0) {
        std::fprintf(stderr, "cannot start VesperSrv\n");
        return f;
    }

    QProcess load;
    load.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QStringList arguments { QStringLiteral("--port"), QString::number(port), QStringLiteral("--connections"),
        QString::number(kClients), QStringLiteral("--pace-ms"), QString::number(c.paceMs) };
    if (c.rowsPerMessage > 0)
        arguments << QStringLiteral("--rows") << QString::number(c.rowsPerMessage);
    else
        arguments << QStringLiteral("--bytes") << QString::number(c.messageBytes);
    load.start(QCoreApplication::applicationDirPath() + QStringLiteral("/ingest_load"), arguments);
    const auto readLine = [&load](int timeoutMs) {
        while (!load.canReadLine())
            if (!load.waitForReadyRead(timeoutMs))
                return std::string();
        return load.readLine().trimmed().toStdString();
    };
    {
        std::istringstream connected(readLine(60'000));
        std::string word;
        int connections = 0;
        connected >> word >> connections >> f.rowsPerMessage >> f.messageBytes;
        if (word != "connected" || connections != kClients) {
            std::fprintf(stderr, "the load generator did not connect\n");
            return f;
        }
    }

    const auto begin = Clock::now();
    std::vector<Tally> tallies(kClients);
    // Snapshots from the window's start on; the window ends at endIndex, and
    // the load goes on a little longer for files whose flushes lie far apart.
    std::vector<Snapshot> history;
    std::size_t endIndex = 0;
    const double minSpan = static_cast<double>(window.count()) / 2;
    long rssPeakKiB = 0;
    for (auto second = 1s;; ++second) {
        std::this_thread::sleep_until(begin + second);
        if (server.state() != QProcess::Running) {
            std::fprintf(stderr, "VesperSrv ended while ingesting\n");
            return f;
        }
        const long rssKiB = vesper::bench::residentKiB(pid);
        rssPeakKiB = std::max(rssPeakKiB, rssKiB);
        if (second == warmup)
            f.rssWindowStartMB = static_cast<double>(rssKiB) / 1024.0;
        f.rssWindowEndMB = static_cast<double>(rssKiB) / 1024.0;
        // Counting every second keeps the counts at the window's edges short.
        Snapshot s = snapshot(pid, logs, tallies);
        if (second < warmup)
            continue;
        history.push_back(std::move(s));
        if (second == warmup + window)
            endIndex = history.size() - 1;
        if (second >= warmup + window
            && (everyFileSpans(history, endIndex, minSpan) || second >= warmup + window + 20s))
            break;
    }
    const Snapshot& a = history.front();
    const Snapshot& b = history[endIndex];
    const long hwmRunning = statusKiB(pid, "VmHWM:");
    f.rssRunningMB = static_cast<double>(std::max(rssPeakKiB, hwmRunning)) / 1024.0;
    int filesLeftOut = 0;
    f.taken = takenRate(history, endIndex, minSpan, filesLeftOut);
    if (filesLeftOut > 0)
        std::printf("  (%d log files had no flushes %.0f s apart and are left out)\n", filesLeftOut, minSpan);
    f.windowSeconds = vesper::bench::seconds(a.at, b.at);
    f.cpuPerMillion = (b.cpu - a.cpu) / (f.taken * f.windowSeconds) * 1e6;

    // The stop: the generator stops sending, the server gets SIGTERM.
    load.write("stop\n");
    {
        std::istringstream stopped(readLine(60'000));
        std::string word;
        long long messages = 0;
        double seconds = 0;
        stopped >> word >> messages >> f.rowsSent >> seconds;
        f.offered = seconds > 0 ? static_cast<double>(f.rowsSent) / seconds : 0;
    }
    f.backlog = kernelBacklog(port);
    const auto term = Clock::now();
    ::kill(pid, SIGTERM);
    long rssStopKiB = 0;
    long hwmStop = hwmRunning;
    while (server.state() != QProcess::NotRunning && Clock::now() - term < 600s) {
        rssStopKiB = std::max(rssStopKiB, vesper::bench::residentKiB(pid));
        hwmStop = std::max(hwmStop, statusKiB(pid, "VmHWM:"));
        server.waitForFinished(10);
    }
    f.stopSeconds = vesper::bench::seconds(term, Clock::now());
    // A peak above the running one can only have come while stopping.
    f.rssStoppingMB = static_cast<double>(std::max(rssStopKiB, hwmStop > hwmRunning ? hwmStop : 0)) / 1024.0;
    load.closeWriteChannel();
    load.waitForFinished(30'000);
    if (server.state() != QProcess::NotRunning) {
        std::fprintf(stderr, "VesperSrv did not end within 600 s of SIGTERM\n");
        server.kill();
        server.waitForFinished();
        return f;
    }

    for (int n = 0; n < kClients; ++n) {
        const std::string path = logs + "c" + std::to_string(n) + ".log";
        struct stat s { };
        if (::stat(path.c_str(), &s) == 0)
            f.rowsInFiles += countTo(path, tallies[static_cast<std::size_t>(n)], s.st_size);
    }

    std::vector<double> cycleMs = vesper::bench::loggedCycleMs(cyclePath, a.at, b.at);
    std::sort(cycleMs.begin(), cycleMs.end());
    f.cycles = cycleMs.size();
    f.cyclesOver50
        = static_cast<std::size_t>(cycleMs.end() - std::upper_bound(cycleMs.begin(), cycleMs.end(), 50.0));
    f.cycleP50 = percentile(cycleMs, 0.50);
    f.cycleP99 = percentile(cycleMs, 0.99);
    f.cycleMax = cycleMs.empty() ? 0 : cycleMs.back();
    f.ok = f.cycles > 0 && f.taken > 0;
    return f;
}

void report(const Case& c, int run, const Figures& f)
{
    if (!f.ok) {
        std::printf("run %d, %s: failed\n", run, c.title);
        return;
    }
    std::printf(
        "run %d, %s (%lld rows, %lld bytes a message):\n", run, c.title, f.rowsPerMessage, f.messageBytes);
    std::printf("  taken into the files: %.0f rows/s over %.1f s; offered %.0f rows/s", f.taken,
        f.windowSeconds, f.offered);
    if (c.paceMs > 0)
        std::printf("; ceiling %.0f rows/s (%.1f %% of it taken)", kCeilingRowsPerSecond,
            100.0 * f.taken / kCeilingRowsPerSecond);
    std::printf("\n  main cycle: p50 %.1f ms, p99 %.1f ms, max %.1f ms (%zu of %zu over 50 ms)\n", f.cycleP50,
        f.cycleP99, f.cycleMax, f.cyclesOver50, f.cycles);
    std::printf("  server CPU: %.3f s per million rows\n", f.cpuPerMillion);
    std::printf("  resident peak: %.1f MB running, %.1f MB stopping; %.1f MB as the window began, %.1f MB at "
                "its end\n",
        f.rssRunningMB, f.rssStoppingMB, f.rssWindowStartMB, f.rssWindowEndMB);
    std::printf("  stop: %.2f s from SIGTERM to exit; at SIGTERM the kernel held %.1f MB unread by the server"
                " and %.1f MB more in the generator's send queues (%d connections over 1 MiB)\n",
        f.stopSeconds, f.backlog.serverMB, f.backlog.generatorMB, f.backlog.connectionsOver1MiB);
    std::printf("  rows in the files after the stop: %lld; sent in whole messages: %lld\n", f.rowsInFiles,
        f.rowsSent);
    std::fflush(stdout);
}

std::string textFlag(int argc, char** argv, std::string_view name)
{
    for (int i = 1; i + 1 < argc; ++i)
        if (name == argv[i])
            return argv[i + 1];
    return {};
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const auto runs = static_cast<int>(vesper::bench::flagValue(argc, argv, "--runs", 3));
    const auto warmup = std::chrono::seconds(vesper::bench::flagValue(argc, argv, "--warmup", 8));
    const auto batchWindow = std::chrono::seconds(vesper::bench::flagValue(argc, argv, "--seconds", 20));
    const auto pacedWindow
        = std::chrono::seconds(vesper::bench::flagValue(argc, argv, "--paced-seconds", 30));
    const std::string only = textFlag(argc, argv, "--case");
    const bool paced = only.empty() || only == kPaced.name;
    const bool batch = only.empty() || only == kBatch.name;

    std::vector<Figures> pacedRuns;
    std::vector<Figures> batchRuns;
    for (int run = 1; run <= runs; ++run) {
        if (paced) {
            pacedRuns.push_back(runCase(kPaced, warmup, pacedWindow));
            report(kPaced, run, pacedRuns.back());
        }
        if (batch) {
            batchRuns.push_back(runCase(kBatch, warmup, batchWindow));
            report(kBatch, run, batchRuns.back());
        }
    }
    bool failed = false;
    const auto column = [&failed](const std::vector<Figures>& figures, double Figures::*field) {
        std::vector<double> values;
        for (const Figures& f : figures) {
            if (f.ok)
                values.push_back(f.*field);
            failed = failed || !f.ok;
        }
        return values;
    };
    const auto same = [](const std::vector<double>& values, double anchor) {
        return std::vector<double>(values.size(), anchor);
    };
    using vesper::bench::Goal;
    using vesper::bench::printGoal;
    using vesper::bench::Want;
    if (paced) {
        const auto taken = column(pacedRuns, &Figures::taken);
        printGoal(
            { "server ingest, 100-row messages paced at the ceiling, rows/s taken >= 100% of the wall-clock "
              "ceiling (0.5% for whole messages)",
                "ceiling: 100 rows x 50 connections x 10 cycles/s", Want::AtLeast, 0.995, 0 },
            taken, same(taken, kCeilingRowsPerSecond));
        const auto cycleMax = column(pacedRuns, &Figures::cycleMax);
        printGoal({ "server ingest, 100-row messages, main cycle max ms < 50", "goal", Want::Below, 1.0, 1 },
            cycleMax, same(cycleMax, 50));
    }
    if (batch) {
        const auto taken = column(batchRuns, &Figures::taken);
        printGoal({ "server ingest, 192 KiB messages, rows/s taken into the files >= 600000", "goal",
                      Want::AtLeast, 1.0, 0 },
            taken, same(taken, 600'000));
        const auto cycleMax = column(batchRuns, &Figures::cycleMax);
        printGoal({ "server ingest, 192 KiB messages, main cycle max ms < 50", "goal", Want::Below, 1.0, 1 },
            cycleMax, same(cycleMax, 50));
        const auto running = column(batchRuns, &Figures::rssRunningMB);
        printGoal({ "server ingest, 192 KiB messages, resident MB while running < 200", "goal", Want::Below,
                      1.0, 1 },
            running, same(running, 200));
        const auto windowEnd = column(batchRuns, &Figures::rssWindowEndMB);
        printGoal({ "server ingest, 192 KiB messages, resident MB flat (window end <= 1.1x window start)",
                      "resident MB as the window began", Want::AtMost, 1.1, 1 },
            windowEnd, column(batchRuns, &Figures::rssWindowStartMB));
        const auto cpu = column(batchRuns, &Figures::cpuPerMillion);
        printGoal({ "server ingest, 192 KiB messages, server CPU s per million rows <= 0.4", "goal",
                      Want::AtMost, 1.0, 3 },
            cpu, same(cpu, 0.4));
        const auto stop = column(batchRuns, &Figures::stopSeconds);
        printGoal(
            { "server stop with 50 full backlogs, s from SIGTERM to exit < 3", "goal", Want::Below, 1.0, 2 },
            stop, same(stop, 3));
        const auto stopping = column(batchRuns, &Figures::rssStoppingMB);
        printGoal({ "server stop with 50 full backlogs, resident MB while stopping < 200", "goal",
                      Want::Below, 1.0, 1 },
            stopping, same(stopping, 200));
    }
    return failed ? 1 : 0;
}
