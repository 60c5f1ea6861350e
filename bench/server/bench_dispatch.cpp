// The server's row dispatch alone, in-process: messages of the size the
// client libraries send (192 KiB of 80-byte "WrToLog" rows) handed to the
// real main window's dispatch, the rows taken into the log buffers and the
// buffers flushed to real files. Counts CPU time and heap allocations per
// row: the path from a received message to the log buffer should cost well
// under a microsecond and at most one allocation a row.
//
// Anchor, measured in the same run: copying the same message bytes into a
// buffer with a CR LF per TAB (what the log file finally receives), the
// least any dispatch can do.
//
//   bench_dispatch [--messages N] [--runs N]
#include "BenchGoal.h"
#include "BenchStats.h"

#include "TtcpVesperSrvMainForm.h"
#include "VesperServer.h"

#include "PropertyEtcUtils.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <string>
#include <vector>

namespace {

std::atomic<std::uint64_t> allocations { 0 };

} // namespace

void* operator new(std::size_t size)
{
    allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

void operator delete(void* p) noexcept
{
    std::free(p);
}

void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}

namespace {

constexpr int clients = 50;
constexpr std::size_t messageBytes = 192 * 1024;
constexpr double goalNsPerRow = 400;
constexpr double goalAllocationsPerRow = 1;

double cpuSeconds()
{
    timespec t {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// One message of client n: 80-byte rows (CR LF included) up to messageBytes,
// without the message's own final CR LF, as the transport hands it over.
std::string messageOf(int n, int& rows)
{
    std::string row = std::to_string(n) + "\tWrToLog\t0\t26-12-16 07:29:23\t";
    row += std::string(78 - row.size(), 'x');
    std::string message;
    rows = 0;
    while (message.size() + row.size() + 2 <= messageBytes) {
        if (!message.empty())
            message += "\r\n";
        message += row;
        ++rows;
    }
    return message;
}

std::string properties()
{
    std::string text = "VesperServer.LogYourself=yes\r\nVesperServer.LogFileName=own.log\r\n"
                       "VesperServer.CurrentLogLevel=1\r\nVesperServer.LogDirectory=logs\r\n"
                       "VesperServer.DateTimeFormatStr=yy-mm-dd hh:nn:ss\r\n"
                       "VesperServer.HostTcpIpPortNb=no-socket\r\n";
    for (int n = 0; n < clients; ++n) {
        const std::string prefix = "VesperClient[" + std::to_string(n) + "].";
        text += prefix + "PresentOnName=c" + std::to_string(n) + "\r\n";
        text += prefix + "LogFileName=c" + std::to_string(n) + ".log\r\n";
    }
    return text;
}

struct Figures {
    std::vector<double> nsPerRow, allocationsPerRow, anchorNsPerRow;
};

} // namespace

int main(int argc, char** argv)
{
    int messagesPerClient = 20;
    int runs = 5;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--messages") == 0)
            messagesPerClient = std::atoi(argv[i + 1]);
        else if (std::strcmp(argv[i], "--runs") == 0)
            runs = std::atoi(argv[i + 1]);
    }
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    QTemporaryDir dir;
    if (!dir.isValid() || !QDir(dir.path()).mkdir(QStringLiteral("logs")))
        return 1;
    QFile file(dir.filePath(QStringLiteral("VesperProperties.txt")));
    const std::string props = properties();
    if (!file.open(QIODevice::WriteOnly) || file.write(props.data(), static_cast<qint64>(props.size())) < 0)
        return 1;
    file.close();
    TtcpVesperSrvMainForm form(dir.path().toStdString());
    form.MainTimer->stop();
    form.FormShow();

    std::vector<std::string> messages;
    int rowsPerMessage = 0;
    for (int n = 0; n < clients; ++n)
        messages.push_back(messageOf(n, rowsPerMessage));
    const double rows = static_cast<double>(rowsPerMessage) * clients * messagesPerClient;

    Figures figures;
    std::string target;
    for (int run = 0; run < runs; ++run) {
        // The dispatch as a main cycle runs it, then the flush of every file.
        const std::uint64_t allocationsBefore = allocations.load();
        const double before = cpuSeconds();
        for (int m = 0; m < messagesPerClient; ++m)
            for (int n = 0; n < clients; ++n)
                form.server().dispatchMessage(n, messages[static_cast<std::size_t>(n)]);
        form.server().theBigStringLogFileWrapList->FlushAll();
        const double spent = cpuSeconds() - before;
        figures.nsPerRow.push_back(spent * 1e9 / rows);
        figures.allocationsPerRow.push_back(
            static_cast<double>(allocations.load() - allocationsBefore) / rows);

        const double anchorBefore = cpuSeconds();
        for (int m = 0; m < messagesPerClient; ++m)
            for (const std::string& message : messages) {
                target.clear();
                for (std::size_t at = 0; at < message.size();) {
                    const void* tab = std::memchr(message.data() + at, '\t', message.size() - at);
                    const std::size_t end = tab
                        ? static_cast<std::size_t>(static_cast<const char*>(tab) - message.data())
                        : message.size();
                    target.append(message, at, end - at);
                    target += "\r\n";
                    at = end + 1;
                }
            }
        figures.anchorNsPerRow.push_back((cpuSeconds() - anchorBefore) * 1e9 / rows);
    }
    std::printf("rows per run: %.0f (%d messages of %d rows per client, %d clients)\n", rows,
        messagesPerClient, rowsPerMessage, clients);
    std::printf("anchor (copy with a CR LF per cell): %.1f ns per row (median)\n",
        vesper::bench::median(figures.anchorNsPerRow));
    using vesper::bench::Goal;
    using vesper::bench::Want;
    vesper::bench::printGoal(
        Goal { "row dispatch in-process, CPU ns per 80-byte row <= 400", "goal", Want::AtMost, 1.0, 0 },
        figures.nsPerRow, std::vector<double>(figures.nsPerRow.size(), goalNsPerRow));
    std::printf("dispatch / anchor: %.1f\n",
        vesper::bench::median(figures.nsPerRow) / vesper::bench::median(figures.anchorNsPerRow));
    vesper::bench::printGoal(
        Goal { "row dispatch, heap allocations per row <= 1", "goal", Want::AtMost, 1.0, 3 },
        figures.allocationsPerRow,
        std::vector<double>(figures.allocationsPerRow.size(), goalAllocationsPerRow));
    return 0;
}
