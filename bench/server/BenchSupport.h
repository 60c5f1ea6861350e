#pragma once
// Shared by the server's benchmarks: a property file for 50 clients, the
// process figures read from /proc, loopback sockets, and a small flag reader.
#include "Loopback.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <QStringList>

class QProcess;
class TtcpVesperSrvMainForm;

namespace vesper::bench {

// 50 clients, c<n>.log each, log folder "logs", own log own.log.
std::string fiftyClientProperties(const std::string& port);

// Makes a server folder with that property file (and extraProperties, whole
// CR LF-ended lines, after it) and its log folder inside folderPath; gives
// the path ending with "/".
std::string prepareServerFolder(
    const std::string& folderPath, const std::string& port, const std::string& extraProperties = {});

// Copies the built VesperSrv into a server folder (prepareServerFolder) and
// starts it there on the offscreen platform; its pid, or -1.
int startServerProcess(QProcess& server, const std::string& folderPath, int port,
    const QStringList& arguments = {}, const std::string& extraProperties = {});

// Resident set size of a process in KiB (self when pid is 0).
long residentKiB(int pid = 0);
// User + system CPU seconds of a whole process (from /proc/<pid>/stat).
double processCpuSeconds(int pid);
// CPU seconds of the calling thread.
double threadCpuSeconds();

// The loopback connect shared with the tests: a blocking connection to
// 127.0.0.1:port (-1 on failure), and a send of every byte.
using test::connectLoopback;
using test::sendAll;

// The durations in ms of the cycles a VESPER_CYCLE_LOG file (CycleLog.h)
// records as ended within [from, to], in the file's order.
std::vector<double> loggedCycleMs(const std::string& path, std::chrono::steady_clock::time_point from,
    std::chrono::steady_clock::time_point to);

// "--name value" from the command line, or the fallback.
std::int64_t flagValue(int argc, char** argv, std::string_view name, std::int64_t fallback);

// Connects 50 clients (0 to 49) and keeps every connection's send buffer
// full of messages of rowsPerMessage LF-separated log rows until stop.
void feedFiftyClients(int port, int rowsPerMessage, const std::atomic<bool>& stop);

// Rows the clients' log files have taken so far in an in-process server
// (four lines a row of logRow, the own log left out).
std::uint64_t rowsTaken(const TtcpVesperSrvMainForm& form);

// One "WrToLog" row of about 80 bytes for client n.
std::string logRow(int client, std::int64_t serial);

} // namespace vesper::bench
