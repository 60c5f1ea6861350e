// Ingest of busy clients by the real VesperSrv process (headless, in a
// temporary folder with 50 configured clients), beside two anchors fed the
// same load in the same run: the bare receiver (the least a receiver can do,
// bare_receiver.cpp) and rsyslogd (a general log daemon set up to do the same
// job, IngestReceivers.cpp). In the paced and batch cases VesperSrv also
// takes the load with TLS on its client port (a server certificate; with
// "mtls", client certificates too), its plain run being the anchor of what
// TLS costs. The load comes from a separate generator (ingest_load) over
// loopback, over TLS for those receivers, in these cases:
//   paced    - messages of 100 rows, one per connection every 100 ms, 50
//              connections: 50,000 rows/s by the wall clock (the ceiling when
//              a cycle took one message per connection), offered in full;
//   batch    - messages of 192 KiB (some 2,400 rows of about 80 bytes), every
//              connection's send buffer kept full, 50 connections: the
//              clients' real batches;
//   one      - the batch messages on one connection (client 0) only: how fast
//              a single busy client is taken;
//   batch500 - the batch case with VesperServer.LogFlushMs=500, VesperSrv
//              only: what flushing ten times as often costs (its batch case
//              runs too, as the anchor).
//
// Rows are counted in the log files, from outside. VesperSrv appends
// everything taken up to a flush and stamps the file, so every flush of a
// file is a point (its time stamp, its rows) of what it had taken from that
// connection; the anchors write continuously, so each file's size and time
// stamp at a snapshot is such a point, counting its complete rows. The rate
// taken is the sum over the files of the rows each gained from its last point
// before the window's start to its last point before the window's end (a
// later one when those lie less than half the window apart), over the time
// between those two points. After the window the generator stops and the
// receiver is stopped with SIGTERM (in the batch cases with every
// connection's backlog full; rsyslogd, which drops its queue shortly after
// SIGTERM by design, is let write out first), and the files are counted
// again beside the rows sent (the generator counts whole messages; rsyslogd,
// which takes each row as it comes, also has the rows that left of the
// messages the stop cut short). VesperSrv must have every one of them.
//
// Also measured in the window, for each receiver: its CPU seconds per million
// rows taken and its CPU share (CPU seconds over wall seconds: how busy it
// was while the kernel held rows for it; above 1 for a receiver with busy
// threads) beside the generator's, resident memory every second (VmRSS, and
// VmHWM for the peak) and every 10 ms while it stops, the time from SIGTERM
// to its end, and for VesperSrv the main cycle's durations (it writes them
// with VESPER_CYCLE_LOG).
//
//   bench_server_ingest [--runs N] [--warmup S] [--seconds S] [--paced-seconds S]
//                       [--case paced|batch|one|batch500]
//                       [--receivers server,tls,mtls,bare,rsyslog]
//   defaults: 3 runs, 8 s warm-up, batch windows 20 s, paced window 30 s,
//   every case, the receivers server,tls,bare,rsyslog
#include "BenchGoal.h"
#include "BenchStats.h"
#include "BenchSupport.h"
#include "IngestFiles.h"
#include "IngestReceivers.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using vesper::bench::FilePoint;
using vesper::bench::IngestReceiver;
using vesper::bench::ReceiverKind;
using vesper::bench::receiverName;
using vesper::bench::Tally;

struct Case {
    const char* name;
    const char* title;
    int connections;
    long long rowsPerMessage; // 0: as many as fit in messageBytes
    long long messageBytes;
    int paceMs; // 0: unpaced
    int logFlushMs; // VesperSrv's VesperServer.LogFlushMs; 0: its default
    bool anchors; // the bare receiver and rsyslogd take it too
    bool overTls; // and VesperSrv over TLS
};

const Case kPaced { "paced", "100-row messages, one per connection every 100 ms, 50 connections", 50, 100, 0,
    100, 0, true, true };
const Case kBatch { "batch", "192 KiB messages, send buffers kept full, 50 connections", 50, 0, 192 * 1024, 0,
    0, true, true };
const Case kOne { "one", "192 KiB messages, send buffer kept full, one connection", 1, 0, 192 * 1024, 0, 0,
    true, false };
const Case kBatch500 { "batch500", "192 KiB messages, send buffers kept full, 50 connections, LogFlushMs=500",
    50, 0, 192 * 1024, 0, 500, false, false };
const Case* const kCases[] = { &kPaced, &kBatch, &kOne, &kBatch500 };

// Rows/s a paced case offers by the wall clock.
double ceilingOf(const Case& c)
{
    return c.paceMs > 0 ? static_cast<double>(c.rowsPerMessage * c.connections) * 1000.0 / c.paceMs : 0;
}

struct Snapshot {
    Clock::time_point at;
    double cpu = 0;
    double loadCpu = 0; // the generator's
    std::vector<FilePoint> files; // of the connections' clients
};

Snapshot snapshot(const IngestReceiver& receiver, int files, std::vector<Tally>& tallies)
{
    Snapshot s;
    for (int n = 0; n < files; ++n)
        s.files.push_back(
            filePoint(receiver.logPath(n), tallies[static_cast<std::size_t>(n)], receiver.format()));
    s.at = Clock::now();
    s.cpu = vesper::bench::processCpuSeconds(receiver.pid());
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

// Bytes the kernel holds between the generator and the receiver: what the
// receiver has not read (its sockets' receive queues) and what waits in the
// generator's send queues.
struct Backlog {
    double receiverMB = 0;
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
            backlog.receiverMB += rx / 1048576.0;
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
    double cpuShare = 0; // CPU seconds over wall seconds in the window
    // The generator's: on a machine of few cores, whether it or the receiver
    // set the pace (over TLS it encrypts what the receiver decrypts).
    double loadCpuShare = 0;
    bool hasCycles = false;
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
    double drainSeconds = -1; // waited before SIGTERM; -1: none
    double stopSeconds = 0;
    long long rowsSent = 0; // in whole messages
    long long partRowsSent = 0; // of messages cut short, for a receiver that takes them
    long long rowsInFiles = 0;
    double rowsOff = 0; // |rows in files - rows sent|
};

// The span of one file's points that stands for the window: from its last
// point before the window's start (or its first after it) to its last point
// before the window's end, or a later one when that span is shorter than half
// the window (a file's flushes can lie ten seconds apart when the cycles are
// slow). None when the file has no such span yet.
bool fileSpan(const std::vector<Snapshot>& history, std::size_t endIndex, std::size_t file, double minSpan,
    FilePoint& from, FilePoint& to)
{
    std::size_t i = 0;
    while (i < history.size() && !history[i].files[file].exists)
        ++i;
    if (i == history.size())
        return false;
    from = history[i].files[file];
    to = {};
    for (std::size_t j = i; j < history.size(); ++j) {
        const FilePoint& p = history[j].files[file];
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
    for (std::size_t n = 0; n < history.front().files.size(); ++n) {
        FilePoint from;
        FilePoint to;
        if (fileSpan(history, endIndex, n, minSpan, from, to))
            rate += static_cast<double>(to.rows - from.rows) / (to.stamp - from.stamp);
        else
            ++filesLeftOut;
    }
    return rate;
}

bool everyFileSpans(const std::vector<Snapshot>& history, std::size_t endIndex, double minSpan)
{
    for (std::size_t n = 0; n < history.front().files.size(); ++n) {
        FilePoint from;
        FilePoint to;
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

long long rowsInFiles(const IngestReceiver& receiver, int files, std::vector<Tally>& tallies)
{
    long long rows = 0;
    for (int n = 0; n < files; ++n)
        rows += countFile(receiver.logPath(n), tallies[static_cast<std::size_t>(n)], receiver.format());
    return rows;
}

// Waits until the kernel holds nothing more for the receiver and its files
// have stopped growing for 2 s (120 s at most); the seconds until they
// stopped.
double drain(const IngestReceiver& receiver, int files, std::vector<Tally>& tallies)
{
    const auto begin = Clock::now();
    auto steadySince = begin;
    long long rows = -1;
    while (Clock::now() - begin < 120s && receiver.running()) {
        const Backlog backlog = kernelBacklog(receiver.port());
        const long long now = rowsInFiles(receiver, files, tallies);
        if (now != rows || backlog.receiverMB + backlog.generatorMB > 0) {
            rows = now;
            steadySince = Clock::now();
        } else if (Clock::now() - steadySince >= 2s) {
            break;
        }
        std::this_thread::sleep_for(100ms);
    }
    return vesper::bench::seconds(begin, steadySince);
}

Figures runCase(const Case& c, ReceiverKind kind, std::chrono::seconds warmup, std::chrono::seconds window)
{
    Figures f;
    QTemporaryDir dir;
    IngestReceiver receiver(kind, dir.path().toStdString(), c.logFlushMs);
    if (!receiver.start())
        return f;
    const int pid = receiver.pid();

    QProcess load;
    load.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QStringList arguments { QStringLiteral("--port"), QString::number(receiver.port()),
        QStringLiteral("--connections"), QString::number(c.connections), QStringLiteral("--pace-ms"),
        QString::number(c.paceMs) };
    if (c.rowsPerMessage > 0)
        arguments << QStringLiteral("--rows") << QString::number(c.rowsPerMessage);
    else
        arguments << QStringLiteral("--bytes") << QString::number(c.messageBytes);
    arguments << receiver.loadArguments();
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
        if (word != "connected" || connections != c.connections) {
            std::fprintf(stderr, "the load generator did not connect to the %s\n", receiver.name());
            return f;
        }
    }

    const auto begin = Clock::now();
    std::vector<Tally> tallies(static_cast<std::size_t>(c.connections));
    // Snapshots from the window's start on; the window ends at endIndex, and
    // the load goes on a little longer for files whose flushes lie far apart.
    std::vector<Snapshot> history;
    std::size_t endIndex = 0;
    const double minSpan = static_cast<double>(window.count()) / 2;
    long rssPeakKiB = 0;
    for (auto second = 1s;; ++second) {
        std::this_thread::sleep_until(begin + second);
        if (!receiver.running()) {
            std::fprintf(
                stderr, "the %s ended while ingesting\n%s", receiver.name(), receiver.diagnostics().c_str());
            return f;
        }
        const long rssKiB = vesper::bench::residentKiB(pid);
        rssPeakKiB = std::max(rssPeakKiB, rssKiB);
        if (second == warmup)
            f.rssWindowStartMB = static_cast<double>(rssKiB) / 1024.0;
        f.rssWindowEndMB = static_cast<double>(rssKiB) / 1024.0;
        // Counting every second keeps the counts at the window's edges short.
        Snapshot s = snapshot(receiver, c.connections, tallies);
        s.loadCpu = vesper::bench::processCpuSeconds(static_cast<int>(load.processId()));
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
        std::printf("  (%d log files had no points %.0f s apart and are left out)\n", filesLeftOut, minSpan);
    f.windowSeconds = vesper::bench::seconds(a.at, b.at);
    f.cpuPerMillion = (b.cpu - a.cpu) / (f.taken * f.windowSeconds) * 1e6;
    f.cpuShare = (b.cpu - a.cpu) / f.windowSeconds;
    f.loadCpuShare = (b.loadCpu - a.loadCpu) / f.windowSeconds;

    // The stop: the generator stops sending, the receiver gets SIGTERM.
    load.write("stop\n");
    {
        std::istringstream stopped(readLine(60'000));
        std::string word;
        long long messages = 0;
        double seconds = 0;
        stopped >> word >> messages >> f.rowsSent >> seconds >> f.partRowsSent;
        f.offered = seconds > 0 ? static_cast<double>(f.rowsSent) / seconds : 0;
        if (!receiver.takesRowsOfPartMessages())
            f.partRowsSent = 0;
    }
    f.backlog = kernelBacklog(receiver.port());
    if (receiver.drainsBeforeStop())
        f.drainSeconds = drain(receiver, c.connections, tallies);
    const auto term = Clock::now();
    receiver.terminate();
    long rssStopKiB = 0;
    long hwmStop = hwmRunning;
    while (receiver.running() && Clock::now() - term < 600s) {
        rssStopKiB = std::max(rssStopKiB, vesper::bench::residentKiB(pid));
        hwmStop = std::max(hwmStop, statusKiB(pid, "VmHWM:"));
        receiver.waitForEnd(10);
    }
    f.stopSeconds = vesper::bench::seconds(term, Clock::now());
    // A peak above the running one can only have come while stopping.
    f.rssStoppingMB = static_cast<double>(std::max(rssStopKiB, hwmStop > hwmRunning ? hwmStop : 0)) / 1024.0;
    load.closeWriteChannel();
    load.waitForFinished(30'000);
    if (receiver.running()) {
        std::fprintf(stderr, "the %s did not end within 600 s of SIGTERM\n", receiver.name());
        return f;
    }
    f.rowsInFiles = rowsInFiles(receiver, c.connections, tallies);
    f.rowsOff = static_cast<double>(std::llabs(f.rowsInFiles - f.rowsSent - f.partRowsSent));

    if (!receiver.cycleLog().empty()) {
        std::vector<double> cycleMs = vesper::bench::loggedCycleMs(receiver.cycleLog(), a.at, b.at);
        std::sort(cycleMs.begin(), cycleMs.end());
        f.hasCycles = true;
        f.cycles = cycleMs.size();
        f.cyclesOver50 = static_cast<std::size_t>(
            cycleMs.end() - std::upper_bound(cycleMs.begin(), cycleMs.end(), 50.0));
        f.cycleP50 = percentile(cycleMs, 0.50);
        f.cycleP99 = percentile(cycleMs, 0.99);
        f.cycleMax = cycleMs.empty() ? 0 : cycleMs.back();
    }
    f.ok = f.taken > 0 && (!f.hasCycles || f.cycles > 0);
    return f;
}

void report(const Case& c, ReceiverKind kind, int run, const Figures& f)
{
    if (!f.ok) {
        std::printf("run %d, %s, %s: failed\n", run, c.name, receiverName(kind));
        std::fflush(stdout);
        return;
    }
    std::printf("run %d, %s (%s; %lld rows, %lld bytes a message), %s:\n", run, c.name, c.title,
        f.rowsPerMessage, f.messageBytes, receiverName(kind));
    std::printf("  taken into the files: %.0f rows/s over %.1f s; offered %.0f rows/s", f.taken,
        f.windowSeconds, f.offered);
    if (c.paceMs > 0)
        std::printf(
            "; ceiling %.0f rows/s (%.1f %% of it taken)", ceilingOf(c), 100.0 * f.taken / ceilingOf(c));
    std::printf("\n  CPU: %.3f s per million rows; share %.0f %% of the window's wall time (the load "
                "generator's: %.0f %%)\n",
        f.cpuPerMillion, 100.0 * f.cpuShare, 100.0 * f.loadCpuShare);
    if (f.hasCycles)
        std::printf("  main cycle: p50 %.1f ms, p99 %.1f ms, max %.1f ms (%zu of %zu over 50 ms)\n",
            f.cycleP50, f.cycleP99, f.cycleMax, f.cyclesOver50, f.cycles);
    std::printf("  resident peak: %.1f MB running, %.1f MB stopping; %.1f MB as the window began, %.1f MB at "
                "its end\n",
        f.rssRunningMB, f.rssStoppingMB, f.rssWindowStartMB, f.rssWindowEndMB);
    std::printf(
        "  stop: when the generator stopped the kernel held %.1f MB unread by the receiver and %.1f MB "
        "more in the generator's send queues (%d connections over 1 MiB)",
        f.backlog.receiverMB, f.backlog.generatorMB, f.backlog.connectionsOver1MiB);
    if (f.drainSeconds >= 0)
        std::printf("; written out %.1f s later", f.drainSeconds);
    std::printf("; %.2f s from SIGTERM to exit\n", f.stopSeconds);
    std::printf(
        "  rows in the files after the stop: %lld; sent: %lld in whole messages", f.rowsInFiles, f.rowsSent);
    if (f.partRowsSent > 0)
        std::printf(" and %lld of the messages cut short by the stop", f.partRowsSent);
    const long long off = f.rowsInFiles - f.rowsSent - f.partRowsSent;
    if (off == 0)
        std::printf(", all of them\n");
    else
        std::printf(" (%lld %s)\n", std::llabs(off), off < 0 ? "missing" : "too many");
    std::fflush(stdout);
}

// Each case and receiver's rows/s taken and CPU s per million rows over the
// runs that succeeded, for reading receivers side by side.
void printSpreads(const std::map<std::string, std::vector<Figures>>& results)
{
    const auto spread = [](const std::vector<double>& v, int precision) {
        char text[128];
        std::snprintf(text, sizeof text, "%.*f (min %.*f, max %.*f)", precision, vesper::bench::median(v),
            precision, *std::min_element(v.begin(), v.end()), precision,
            *std::max_element(v.begin(), v.end()));
        return std::string(text);
    };
    for (const auto& [name, figures] : results) {
        std::vector<double> taken;
        std::vector<double> cpu;
        for (const Figures& f : figures)
            if (f.ok) {
                taken.push_back(f.taken);
                cpu.push_back(f.cpuPerMillion);
            }
        if (taken.empty())
            continue;
        std::printf("%s, %zu runs: rows/s taken %s; CPU s per million rows %s\n", name.c_str(), taken.size(),
            spread(taken, 0).c_str(), spread(cpu, 3).c_str());
    }
    std::fflush(stdout);
}

std::string textFlag(int argc, char** argv, std::string_view name, const std::string& fallback)
{
    for (int i = 1; i + 1 < argc; ++i)
        if (name == argv[i])
            return argv[i + 1];
    return fallback;
}

std::string key(const Case& c, ReceiverKind kind)
{
    return std::string(c.name) + "/" + receiverName(kind);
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
    const std::string only = textFlag(argc, argv, "--case", "");
    const std::string receivers = "," + textFlag(argc, argv, "--receivers", "server,tls,bare,rsyslog") + ",";
    const auto wanted = [&receivers](const char* name) {
        return receivers.find("," + std::string(name) + ",") != std::string::npos;
    };

    // What each case runs on; batch500 needs VesperSrv's batch case beside it.
    std::vector<std::pair<const Case*, std::vector<ReceiverKind>>> jobs;
    for (const Case* c : kCases) {
        const bool picked = only.empty() || only == c->name;
        const bool anchorOfBatch500 = c == &kBatch && only == kBatch500.name;
        if (!picked && !anchorOfBatch500)
            continue;
        std::vector<ReceiverKind> kinds;
        if (wanted("server"))
            kinds.push_back(ReceiverKind::Server);
        if (picked && c->overTls && wanted("tls"))
            kinds.push_back(ReceiverKind::ServerTls);
        if (picked && c->overTls && wanted("mtls"))
            kinds.push_back(ReceiverKind::ServerMutualTls);
        if (picked && c->anchors && wanted("bare"))
            kinds.push_back(ReceiverKind::Bare);
        if (picked && c->anchors && wanted("rsyslog"))
            kinds.push_back(ReceiverKind::Rsyslog);
        if (!kinds.empty())
            jobs.emplace_back(c, kinds);
    }
    if (jobs.empty()) {
        std::fprintf(stderr, "no case or receiver picked\n");
        return 2;
    }

    std::map<std::string, std::vector<Figures>> results; // one entry per run
    for (int run = 1; run <= runs; ++run)
        for (const auto& [c, kinds] : jobs)
            for (const ReceiverKind kind : kinds) {
                const auto window = c->paceMs > 0 ? pacedWindow : batchWindow;
                results[key(*c, kind)].push_back(runCase(*c, kind, warmup, window));
                report(*c, kind, run, results[key(*c, kind)].back());
            }

    bool failed = false;
    for (const auto& [name, figures] : results)
        for (const Figures& f : figures)
            failed = failed || !f.ok;
    printSpreads(results);
    // A figure of one receiver beside an anchor of another (or the same), in
    // the runs where both succeeded.
    struct Pairs {
        std::vector<double> figures;
        std::vector<double> anchors;
    };
    const auto paired = [&results](const Case& c, ReceiverKind kind, double Figures::*field,
                            const Case& anchorCase, ReceiverKind anchorKind, double Figures::*anchorField) {
        Pairs pairs;
        const auto& a = results[key(c, kind)];
        const auto& b = results[key(anchorCase, anchorKind)];
        for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i)
            if (a[i].ok && b[i].ok) {
                pairs.figures.push_back(a[i].*field);
                pairs.anchors.push_back(b[i].*anchorField);
            }
        return pairs;
    };
    const auto against = [&paired](const Case& c, double Figures::*field, double bound) {
        Pairs pairs = paired(c, ReceiverKind::Server, field, c, ReceiverKind::Server, field);
        std::fill(pairs.anchors.begin(), pairs.anchors.end(), bound);
        return pairs;
    };
    using vesper::bench::Goal;
    using vesper::bench::Want;
    const auto goal = [](const Goal& g, const Pairs& pairs) {
        vesper::bench::printGoal(g, pairs.figures, pairs.anchors);
    };
    constexpr auto server = ReceiverKind::Server;
    constexpr auto bare = ReceiverKind::Bare;
    constexpr auto rsyslog = ReceiverKind::Rsyslog;

    goal({ "server ingest, 100-row messages paced at the ceiling, rows/s taken >= 100% of the wall-clock "
           "ceiling (0.5% for whole messages)",
             "ceiling: 100 rows x 50 connections x 10 cycles/s", Want::AtLeast, 0.995, 0 },
        against(kPaced, &Figures::taken, ceilingOf(kPaced)));
    goal({ "server ingest, 100-row messages, main cycle max ms < 50", "goal", Want::Below, 1.0, 1 },
        against(kPaced, &Figures::cycleMax, 50));

    goal({ "server ingest, one connection, 192 KiB messages, rows/s taken >= 1500000", "goal", Want::AtLeast,
             1.0, 0 },
        against(kOne, &Figures::taken, 1'500'000));
    goal({ "server ingest, one connection, rows/s taken >= 0.4x the bare receiver's",
             "bare receiver, same run", Want::AtLeast, 0.4, 0 },
        paired(kOne, server, &Figures::taken, kOne, bare, &Figures::taken));
    goal({ "server ingest, one connection, rows/s taken >= 2.5x rsyslogd's", "rsyslogd, same run",
             Want::AtLeast, 2.5, 0 },
        paired(kOne, server, &Figures::taken, kOne, rsyslog, &Figures::taken));

    goal({ "server ingest, 50 connections, 192 KiB messages, rows/s taken >= 2500000", "goal", Want::AtLeast,
             1.0, 0 },
        against(kBatch, &Figures::taken, 2'500'000));
    goal({ "server ingest, 50 connections, rows/s taken >= 0.65x the bare receiver's",
             "bare receiver, same run", Want::AtLeast, 0.65, 0 },
        paired(kBatch, server, &Figures::taken, kBatch, bare, &Figures::taken));
    goal({ "server ingest, 50 connections, 192 KiB messages, server CPU s per million rows <= 0.3", "goal",
             Want::AtMost, 1.0, 3 },
        against(kBatch, &Figures::cpuPerMillion, 0.3));
    goal({ "server ingest, 50 connections, 192 KiB messages, main cycle max ms < 50", "goal", Want::Below,
             1.0, 1 },
        against(kBatch, &Figures::cycleMax, 50));
    goal({ "server ingest, 50 connections, 192 KiB messages, resident MB while running < 200", "goal",
             Want::Below, 1.0, 1 },
        against(kBatch, &Figures::rssRunningMB, 200));
    goal({ "server ingest, 50 connections, 192 KiB messages, resident MB flat (window end <= 1.1x window "
           "start)",
             "resident MB as the window began", Want::AtMost, 1.1, 1 },
        paired(kBatch, server, &Figures::rssWindowEndMB, kBatch, server, &Figures::rssWindowStartMB));
    {
        // Every run must keep every row: the worst run stands for all.
        Pairs off = against(kBatch, &Figures::rowsOff, 1);
        const double worst
            = off.figures.empty() ? 0 : *std::max_element(off.figures.begin(), off.figures.end());
        std::fill(off.figures.begin(), off.figures.end(), worst);
        goal(
            { "server stop with 50 full backlogs, rows in the files == rows sent in every run (rows off < 1)",
                "goal", Want::Below, 1.0, 0 },
            off);
    }
    goal({ "server stop with 50 full backlogs, s from SIGTERM to exit < 3", "goal", Want::Below, 1.0, 2 },
        against(kBatch, &Figures::stopSeconds, 3));
    goal({ "server stop with 50 full backlogs, resident MB while stopping < 200", "goal", Want::Below, 1.0,
             1 },
        against(kBatch, &Figures::rssStoppingMB, 200));

    goal({ "server ingest, 50 connections, LogFlushMs=500, CPU s per million rows <= 1.1x at 5000 ms",
             "CPU s per million rows at 5000 ms, same run", Want::AtMost, 1.1, 3 },
        paired(kBatch500, server, &Figures::cpuPerMillion, kBatch, server, &Figures::cpuPerMillion));

    constexpr auto tls = ReceiverKind::ServerTls;
    goal({ "server over TLS at batch size, CPU s per million rows <= 1.5x plain TCP",
             "plain TCP, CPU s per million rows, same run", Want::AtMost, 1.5, 3 },
        paired(kBatch, tls, &Figures::cpuPerMillion, kBatch, server, &Figures::cpuPerMillion));
    goal({ "server over TLS at the paced ceiling, CPU s per million rows <= 1.5x plain TCP (for information)",
             "plain TCP, CPU s per million rows, same run", Want::AtMost, 1.5, 3 },
        paired(kPaced, tls, &Figures::cpuPerMillion, kPaced, server, &Figures::cpuPerMillion));
    {
        // Nothing may be lost over TLS either, in any run of either case.
        Pairs off;
        for (const Case* c : { &kPaced, &kBatch })
            for (const ReceiverKind kind : { tls, ReceiverKind::ServerMutualTls })
                for (const Figures& f : results[key(*c, kind)])
                    if (f.ok)
                        off.figures.push_back(f.rowsOff);
        const double worst
            = off.figures.empty() ? 0 : *std::max_element(off.figures.begin(), off.figures.end());
        std::fill(off.figures.begin(), off.figures.end(), worst);
        off.anchors.assign(off.figures.size(), 1);
        goal({ "server over TLS, rows in the files == rows sent in every run (rows off < 1)", "goal",
                 Want::Below, 1.0, 0 },
            off);
    }
    return failed ? 1 : 0;
}
