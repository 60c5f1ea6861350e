// Ingest of 50 busy clients into their log files, measured inside one
// process: the server's window runs on the main thread with its real 100 ms
// timer; one feeder thread keeps every client's connection full of messages
// of 100 LF-separated "WrToLog" rows of about 80 bytes.
//
// Figures: rows/s taken into the files and their share of the design's
// ceiling (100 rows x 50 connections x the ticks that ran), the main cycle's
// duration per tick (median, max), the server thread's CPU seconds per
// million rows, and the resident size after warm-up and at the end.
//   bench_server_ingest [--rows N]   (default 2,000,000; the report used 10,000,000)
#include "BenchSupport.h"

#include "PropertyEtcUtils.h"
#include "TcpIcsSocketWrp.h"
#include "TtcpVesperSrvMainForm.h"

#include <QApplication>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int clientCount = 50;
constexpr int rowsPerMessage = 100;

} // namespace

int main(int argc, char** argv)
{
    const auto target = static_cast<std::uint64_t>(vesper::bench::flagValue(argc, argv, "--rows", 2'000'000));
    const std::uint64_t warmUp = std::max<std::uint64_t>(target / 10, 100'000);
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);

    QTemporaryDir dir;
    const std::string folder = vesper::bench::prepareServerFolder(dir.path().toStdString(), "0");

    TtcpVesperSrvMainForm form(folder);
    bool measuring = false;
    std::vector<double> cycleMs;
    form.cycleObserver = [&](std::chrono::nanoseconds d) {
        if (measuring)
            cycleMs.push_back(std::chrono::duration<double, std::milli>(d).count());
    };
    form.show();
    std::atomic<bool> stop { false };
    std::thread feeder(vesper::bench::feedFiftyClients, form.theIcsTcpServer->listeningPort(), rowsPerMessage,
        std::cref(stop));

    Clock::time_point t0;
    Clock::time_point t1;
    double cpu0 = 0;
    double cpu1 = 0;
    std::uint64_t rows0 = 0;
    std::uint64_t rows1 = 0;
    long rssWarm = 0;
    long rssEnd = 0;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, &app, [&] {
        const std::uint64_t rows = vesper::bench::rowsTaken(form);
        if (!measuring && rows >= warmUp) {
            measuring = true;
            t0 = Clock::now();
            cpu0 = vesper::bench::threadCpuSeconds();
            rows0 = rows;
            rssWarm = vesper::bench::residentKiB();
        } else if (measuring && rows >= target) {
            t1 = Clock::now();
            cpu1 = vesper::bench::threadCpuSeconds();
            rows1 = rows;
            rssEnd = vesper::bench::residentKiB();
            measuring = false;
            QCoreApplication::exit(0);
        }
    });
    watch.start(250);
    app.exec();
    // What the server holds at the end: connection backlogs and log buffers.
    std::size_t heldBytes = 0;
    for (int i = 0; i < form.theIcsTcpServer->tcpPortList().count(); ++i)
        heldBytes += form.theIcsTcpServer->tcpPortList().at(i).dataReceived().size();
    std::size_t bufferedLines = 0;
    for (int i = 0; i < form.theBigStringLogFileWrapList->count(); ++i)
        bufferedLines += static_cast<std::size_t>(form.theBigStringLogFileWrapList->at(i)->buffer.count());
    stop = true;
    feeder.join();

    const double seconds = std::chrono::duration<double>(t1 - t0).count();
    const double rows = static_cast<double>(rows1 - rows0);
    const double ticks = static_cast<double>(cycleMs.size());
    std::sort(cycleMs.begin(), cycleMs.end());
    std::printf("ingest rows/s into files (50 clients): %.0f\n", rows / seconds);
    std::printf("ingest share of design ceiling (100 rows x 50 conns x %.0f ticks): %.1f %%\n", ticks,
        100.0 * rows / (100.0 * clientCount * ticks));
    std::printf("ticks per second while ingesting: %.2f\n", ticks / seconds);
    std::printf("main cycle duration median: %.2f ms\n", cycleMs[cycleMs.size() / 2]);
    std::printf("main cycle duration p99: %.2f ms\n", cycleMs[cycleMs.size() * 99 / 100]);
    std::printf("main cycle duration max: %.2f ms\n", cycleMs.back());
    std::printf("main cycles over 50 ms: %zu of %zu\n",
        static_cast<std::size_t>(cycleMs.end() - std::upper_bound(cycleMs.begin(), cycleMs.end(), 50.0)),
        cycleMs.size());
    std::printf("server thread CPU per million rows: %.2f s\n", (cpu1 - cpu0) / rows * 1e6);
    std::printf("resident size after %llu rows (warm-up): %.1f MB\n", static_cast<unsigned long long>(rows0),
        static_cast<double>(rssWarm) / 1024.0);
    std::printf("resident size after %llu rows: %.1f MB\n", static_cast<unsigned long long>(rows1),
        static_cast<double>(rssEnd) / 1024.0);
    std::printf("held at the end: %.1f MB in connection backlogs, %zu lines in log buffers\n",
        static_cast<double>(heldBytes) / 1048576.0, bufferedLines);
    const auto stopStart = Clock::now();
    form.FormDestroy();
    std::printf("stop with full backlogs (dispatch all held, flush): %.1f s\n",
        std::chrono::duration<double>(Clock::now() - stopStart).count());
    return 0;
}
