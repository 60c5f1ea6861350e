// The real VesperSrv with 50 connected clients that each sent one
// "LifeSign" and then stay quiet (none is removed: each is claimed): its CPU
// and resident size when run headless, as a service runs it, and, as the
// anchor measured in the same run, its resident size with the main window on
// Qt's offscreen platform (which is what a headless run cost while the
// window was the server).
//   bench_server_idle [--seconds N]   (default 60)
#include "BenchSupport.h"
#include "Loopback.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

struct Idle {
    double cpuPercent = 0;
    double residentMb = 0;
    bool stoppedWell = false;
};

Idle measure(const QStringList& arguments, long long seconds)
{
    QTemporaryDir dir;
    const int port = vesper::test::freeLoopbackPort();
    QProcess server;
    const int pid = vesper::bench::startServerProcess(server, dir.path().toStdString(), port, arguments);

    std::vector<int> clients;
    for (int attempt = 0; attempt < 200 && clients.empty(); ++attempt) {
        const int fd = vesper::bench::connectLoopback(port);
        if (fd >= 0)
            clients.push_back(fd);
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    while (clients.size() < 50)
        clients.push_back(vesper::bench::connectLoopback(port));
    for (std::size_t n = 0; n < clients.size(); ++n)
        vesper::bench::sendAll(clients[n], std::to_string(n) + "\tLifeSign\t0\tt\r\n");
    // Let the assignments and the first flushes pass before measuring.
    std::this_thread::sleep_for(std::chrono::seconds(7));

    Idle idle;
    const double cpu0 = vesper::bench::processCpuSeconds(pid);
    const auto t0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const double cpu1 = vesper::bench::processCpuSeconds(pid);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    idle.cpuPercent = 100.0 * (cpu1 - cpu0) / wall;
    idle.residentMb = static_cast<double>(vesper::bench::residentKiB(pid)) / 1024.0;
    ::kill(pid, SIGTERM);
    server.waitForFinished(10000);
    idle.stoppedWell = server.exitStatus() == QProcess::NormalExit && server.exitCode() == 0;
    for (const int fd : clients)
        ::close(fd);
    return idle;
}

} // namespace

int main(int argc, char** argv)
{
    const auto seconds = vesper::bench::flagValue(argc, argv, "--seconds", 60);
    QCoreApplication app(argc, argv);
    const Idle window = measure({}, 10);
    const Idle headless = measure({ QStringLiteral("--headless") }, seconds);
    std::printf(
        "GOAL idle CPU with 50 quiet clients over %lld s: %.2f %% of one core, anchor 1 %% (goal), ratio "
        "%.2f, %s\n",
        static_cast<long long>(seconds), headless.cpuPercent, headless.cpuPercent / 1.0,
        headless.cpuPercent < 1.0 ? "met" : "not met");
    std::printf(
        "GOAL idle resident size with 50 quiet clients, headless: %.1f MB, anchor %.1f MB (the window "
        "on the offscreen platform), ratio %.2f, %s\n",
        headless.residentMb, window.residentMb, headless.residentMb / window.residentMb,
        headless.residentMb < window.residentMb ? "met" : "not met");
    return window.stoppedWell && headless.stoppedWell ? 0 : 1;
}
