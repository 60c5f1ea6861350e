/*
 * Sets up a server with fifty clients, loads it and takes readings. A run folder gets the
 * properties file, and the server can be started there as a child process. The feeder blocks its
 * thread while it repeats fixed messages over fifty sockets, so it needs a listening server first
 * and a stop flag set from elsewhere. Row counts come from a server form inside this process,
 * memory and process CPU from /proc, and cycle times from a text file. The CPU readings are
 * running totals, so a span is the difference of two calls.
 */
#include "BenchSupport.h"

#include "PropertyEtcUtils.h"
#include "TtcpVesperSrvMainForm.h"
#include "VesperServer.h"

#include <QProcess>
#include <QProcessEnvironment>

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <sstream>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace vesper::bench {

std::string fiftyClientProperties(const std::string& port)
{
    std::string text
        = "VesperServer.LogYourself=yes\r\nVesperServer.LogFileName=own.log\r\n"
          "VesperServer.LogDirectory=logs\r\nVesperServer.DateTimeFormatStr=yy-mm-dd hh:nn:ss\r\n"
          "VesperServer.HostTcpIpPortNb="
        + port + "\r\n";
    // Clients are numbered 0 to 49, the same numbers feedFiftyClients puts in its rows, so the two
    // counts must change together.
    for (int n = 0; n < 50; ++n) {
        const std::string key = "VesperClient[" + std::to_string(n) + "].";
        text += key + "PresentOnName=Client " + std::to_string(n) + "\r\n";
        text += key + "LogFileName=c" + std::to_string(n) + ".log\r\n";
    }
    return text;
}

// folderPath must already exist. The returned path ends in a slash, so callers append file names
// to it directly.
std::string prepareServerFolder(
    const std::string& folderPath, const std::string& port, const std::string& extraProperties)
{
    const std::string folder = folderPath + "/";
    std::ofstream(folder + "VesperProperties.txt") << fiftyClientProperties(port) << extraProperties;
    std::filesystem::create_directory(folder + "logs");
    return folder;
}

int startServerProcess(QProcess& server, const std::string& folderPath, int port,
    const QStringList& arguments, const std::string& extraProperties)
{
    const std::string folder = prepareServerFolder(folderPath, std::to_string(port), extraProperties);
    // copy_file throws when the target exists, so each start needs a fresh folder.
    std::filesystem::copy_file(std::string(VESPER_BIN_DIR) + "/VesperSrv", folder + "VesperSrv");
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // The window keeps its places in the settings folder: the run's own,
    // never the user's.
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), QString::fromStdString(folder + "config"));
    server.setProcessEnvironment(env);
    server.setWorkingDirectory(QString::fromStdString(folderPath));
    // Without a redirect the output would go into pipes that this process would have to keep
    // reading.
    server.setStandardErrorFile(QProcess::nullDevice());
    server.setStandardOutputFile(QProcess::nullDevice());
    server.start(QString::fromStdString(folder + "VesperSrv"), arguments);
    if (!server.waitForStarted())
        return -1;
    return static_cast<int>(server.processId());
}

// Four counted lines make one row, and the division drops an unfinished one: 4,003 lines give
// 1,000 rows. The server's own log is left out because its lines are not client rows.
std::uint64_t rowsTaken(const TtcpVesperSrvMainForm& form)
{
    std::uint64_t lines = 0;
    const TBigStringFileWrapList& files = *form.server().theBigStringLogFileWrapList;
    for (int i = 0; i < files.count(); ++i)
        if (!files.at(i)->fileName.ends_with("/own.log"))
            lines += files.at(i)->containedStrCount;
    return lines / 4;
}

// A pid of 0 means this process. The number is read from behind the six characters of the label,
// and stol stops at the unit. The result is -1 when the line is not found, as for a process that
// has ended.
long residentKiB(int pid)
{
    std::ifstream status(
        pid == 0 ? std::string("/proc/self/status") : "/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    return -1;
}

double processCpuSeconds(int pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // Fields after the command name, which is in parentheses and may hold blanks.
    std::istringstream rest(text.substr(text.rfind(')') + 2));
    std::string field;
    long utime = 0;
    long stime = 0;
    // Numbering starts at 3 because the pid and the name are already cut off. Both values are
    // clock ticks: with 100 ticks a second, 200 user and 50 system ticks give 2.5 s.
    for (int i = 3; i <= 15 && rest >> field; ++i) {
        if (i == 14)
            utime = std::stol(field);
        if (i == 15)
            stime = std::stol(field);
    }
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

double threadCpuSeconds()
{
    timespec ts {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// The file holds pairs of end time and duration in nanoseconds, the end on the steady clock. A
// cycle counts by its end, so one that began before the window but ended in it is included; a
// duration of 2,500,000 becomes 2.5 ms.
std::vector<double> loggedCycleMs(const std::string& path, std::chrono::steady_clock::time_point from,
    std::chrono::steady_clock::time_point to)
{
    const auto ns = [](std::chrono::steady_clock::time_point t) {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
    };
    std::vector<double> durations;
    std::ifstream cycles(path);
    long long end = 0;
    long long duration = 0;
    while (cycles >> end >> duration)
        if (end >= ns(from) && end <= ns(to))
            durations.push_back(static_cast<double>(duration) / 1e6);
    return durations;
}

std::int64_t flagValue(int argc, char** argv, std::string_view name, std::int64_t fallback)
{
    // Stops one short of the last argument, so a name with no value after it gives the fallback.
    // The first match wins.
    for (int i = 1; i + 1 < argc; ++i)
        if (name == argv[i])
            return std::stoll(argv[i + 1]);
    return fallback;
}

std::string logRow(int client, std::int64_t serial)
{
    // Zero padding keeps this text at 48 characters for two-digit clients and serials up to twelve
    // digits, so row sizes hardly vary.
    char text[64];
    std::snprintf(text, sizeof text, "client %02d row %012lld some words of payload", client,
        static_cast<long long>(serial));
    return std::to_string(client) + "\tWrToLog\t0\t06-02-03 14:05:09\t" + text;
}

void feedFiftyClients(int port, int rowsPerMessage, const std::atomic<bool>& stop)
{
    constexpr int clientCount = 50;
    std::vector<int> fds;
    std::vector<std::string> messages;
    std::vector<std::size_t> offsets(clientCount, 0);
    for (int n = 0; n < clientCount; ++n) {
        const int fd = connectLoopback(port);
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
        fds.push_back(fd);
        std::string message;
        // Line feeds separate the rows; only the closing CR LF ends the message.
        for (int r = 0; r < rowsPerMessage; ++r)
            message += (r ? "\n" : "") + logRow(n, r);
        messages.push_back(message + "\r\n");
    }
    std::vector<pollfd> polls(clientCount);
    while (!stop.load()) {
        for (int n = 0; n < clientCount; ++n)
            polls[n] = { fds[n], POLLOUT, 0 };
        // The timeout lets the stop flag be seen even while no socket takes data.
        if (::poll(polls.data(), polls.size(), 100) <= 0)
            continue;
        for (int n = 0; n < clientCount; ++n) {
            if (!(polls[n].revents & POLLOUT))
                continue;
            // Fills this socket until the kernel takes no more, then moves on to the next client.
            for (;;) {
                const std::string& m = messages[n];
                // MSG_NOSIGNAL turns a connection closed by the server into an error return;
                // otherwise SIGPIPE would end the program.
                const ssize_t sent = ::send(
                    fds[n], m.data() + offsets[n], m.size() - offsets[n], MSG_NOSIGNAL | MSG_DONTWAIT);
                if (sent <= 0)
                    break;
                // A partial send resumes where it broke off, so the stream stays well formed: of
                // 1,000 bytes, 400 sent leaves the offset at 400, and the next 600 wrap it to 0 to
                // begin the message again.
                offsets[n] = (offsets[n] + static_cast<std::size_t>(sent)) % m.size();
            }
        }
    }
    // Closing happens at whatever offset was reached, so a client's last message may be cut short.
    for (const int fd : fds)
        ::close(fd);
}

} // namespace vesper::bench
