// Server CPU per received byte for messages that once cost the square of
// their size, beside an ordinary message of the same size, in the real
// VesperSrv process over loopback:
//   normal   - a 192 KiB message of 80-byte "WrToLog" rows (the anchor)
//   tabs     - one "WrToLog" row of 100,000 cells (about 200 KB)
//   garbage  - a 192 KiB message of lone-LF garbage rows
// Goal: the same order of magnitude (ratio to the anchor below 10).
//   bench_hostile_input [--messages N] [--runs N]   (defaults 100, 3)
#include "BenchStats.h"
#include "BenchSupport.h"
#include "Loopback.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::chrono_literals;

constexpr int kConnections = 10;

std::string normalMessage(int client)
{
    std::string message;
    for (std::int64_t serial = 0; message.size() < 192 * 1024 - 100; ++serial)
        message += (message.empty() ? "" : "\n") + vesper::bench::logRow(client, serial);
    return message + "\r\n";
}

std::string tabsMessage(int client)
{
    std::string message = std::to_string(client) + "\tWrToLog\t0\tt";
    for (int i = 0; i < 100000; ++i)
        message += "\tx";
    return message + "\r\n";
}

std::string garbageMessage(int /*client*/)
{
    std::string message;
    while (message.size() < 192 * 1024 - 2)
        message += "g\n";
    return message + "\r\n";
}

// The server's CPU seconds once it has worked off what it was sent: it has
// stopped using more than a trace of CPU for half a second.
double cpuWhenQuiet(int pid)
{
    double last = vesper::bench::processCpuSeconds(pid);
    for (;;) {
        std::this_thread::sleep_for(500ms);
        const double now = vesper::bench::processCpuSeconds(pid);
        if (now - last < 0.005)
            return now;
        last = now;
    }
}

// Nanoseconds of server CPU per byte sent, for one kind of message.
double nsPerByte(int port, int pid, std::string (*make)(int), std::int64_t messages)
{
    std::vector<int> fds;
    std::vector<std::string> bodies;
    for (int c = 0; c < kConnections; ++c) {
        fds.push_back(vesper::bench::connectLoopback(port));
        bodies.push_back(make(c));
    }
    const double cpu0 = cpuWhenQuiet(pid);
    std::size_t bytes = 0;
    std::vector<std::thread> senders;
    for (int c = 0; c < kConnections; ++c)
        senders.emplace_back([&, c] {
            for (std::int64_t m = 0; m < messages; ++m)
                vesper::bench::sendAll(fds[static_cast<std::size_t>(c)], bodies[static_cast<std::size_t>(c)]);
        });
    for (auto& t : senders)
        t.join();
    for (const auto& b : bodies)
        bytes += b.size() * static_cast<std::size_t>(messages);
    const double cpu1 = cpuWhenQuiet(pid);
    for (const int fd : fds)
        ::close(fd);
    cpuWhenQuiet(pid);
    return (cpu1 - cpu0) * 1e9 / static_cast<double>(bytes);
}

} // namespace

int main(int argc, char** argv)
{
    const auto messages = vesper::bench::flagValue(argc, argv, "--messages", 100);
    const auto runs = vesper::bench::flagValue(argc, argv, "--runs", 3);
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    const int port = vesper::test::freeLoopbackPort();
    QProcess server;
    const int pid = vesper::bench::startServerProcess(server, dir.path().toStdString(), port);
    for (int attempt = 0; attempt < 200; ++attempt) {
        const int fd = vesper::bench::connectLoopback(port);
        if (fd >= 0) {
            ::close(fd);
            break;
        }
        std::this_thread::sleep_for(50ms);
    }

    std::vector<double> normal, tabs, garbage;
    for (std::int64_t run = 0; run < runs; ++run) {
        normal.push_back(nsPerByte(port, pid, normalMessage, messages));
        tabs.push_back(nsPerByte(port, pid, tabsMessage, messages));
        garbage.push_back(nsPerByte(port, pid, garbageMessage, messages));
    }
    const auto line = [&](const char* name, std::vector<double>& v) {
        const double anchor = vesper::bench::median(normal);
        const double figure = vesper::bench::median(v);
        std::printf("GOAL %-8s server CPU per byte: min %.1f / median %.1f / max %.1f ns; anchor (normal "
                    "rows) %.1f ns; "
                    "ratio %.2f; %s\n",
            name, *std::min_element(v.begin(), v.end()), figure, *std::max_element(v.begin(), v.end()),
            anchor, figure / anchor, figure / anchor < 10.0 ? "met" : "not met");
    };
    line("normal", normal);
    line("tabs", tabs);
    line("garbage", garbage);
    ::kill(pid, SIGTERM);
    server.waitForFinished(20000);
    return 0;
}
