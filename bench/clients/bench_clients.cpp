// Figures of the client side:
// - the cost of one log() call to the caller, with room in the queue and with
//   the queue full (the call must never wait on the network);
// - vesper-send piping 1,000,000 lines into a real VesperSrv started from a
//   temporary folder: lines/s until the sender is done (everything handed to
//   the server's kernel) and until the last line is in the client's log file
//   (which includes up to one 5 s flush interval of the server), and whether
//   every line arrived once and in order.
#include "Loopback.h"
#include "vesper/VesperClient.h"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kLines = 1'000'000;

double secondsSince(Clock::time_point t)
{
    return std::chrono::duration<double>(Clock::now() - t).count();
}

// The built programs (build/bin), which this benchmark drives as processes.
fs::path binFolder()
{
    return VESPER_BIN_DIR;
}

// A listening socket on 127.0.0.1 at a port of the system's choosing.
int listenLoopback(std::uint16_t& port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 8) != 0
        || ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        std::perror("listen");
        std::exit(1);
    }
    port = ntohs(a.sin_port);
    return fd;
}

void benchLogCall()
{
    // A sink that reads everything, so the queue keeps room.
    std::uint16_t port = 0;
    const int listener = listenLoopback(port);
    std::atomic<bool> stop { false };
    std::thread sink([&] {
        const int fd = ::accept(listener, nullptr, nullptr);
        char buffer[1 << 16];
        while (!stop && ::recv(fd, buffer, sizeof buffer, 0) > 0) { }
        ::close(fd);
    });

    vesper::client::ClientOptions options;
    options.port = port;
    options.clientNo = 3;
    {
        vesper::client::Client client(options);
        client.waitConnected(5s);
        const std::string text(60, 'x');
        constexpr int kCalls = 50'000; // below the queue's bound: every call is taken
        std::vector<double> ns;
        ns.reserve(kCalls);
        for (int i = 0; i < kCalls; ++i) {
            const auto t = Clock::now();
            client.log(text);
            ns.push_back(std::chrono::duration<double, std::nano>(Clock::now() - t).count());
        }
        std::sort(ns.begin(), ns.end());
        std::printf(
            "client log() call, queue with room: median %.0f ns, 99.9th percentile %.0f ns, max %.0f us\n",
            ns[ns.size() / 2], ns[ns.size() * 999 / 1000], ns.back() / 1000);
        client.close(0ms);
    }
    {
        // The queue full and nothing draining it: every call is a drop.
        options.port = vesper::test::freeLoopbackPort();
        options.maxQueuedRows = 10;
        vesper::client::Client client(options);
        for (int i = 0; i < 10; ++i)
            client.log("fill");
        std::vector<double> ns;
        for (int i = 0; i < 50'000; ++i) {
            const auto t = Clock::now();
            client.log("dropped");
            ns.push_back(std::chrono::duration<double, std::nano>(Clock::now() - t).count());
        }
        std::sort(ns.begin(), ns.end());
        std::printf("client log() call, queue full (row dropped): median %.0f ns, max %.0f us\n",
            ns[ns.size() / 2], ns.back() / 1000);
        client.close(0ms);
    }
    stop = true;
    ::shutdown(listener, SHUT_RDWR);
    ::close(listener);
    sink.join();
}

pid_t startServer(const fs::path& folder)
{
    std::fflush(stdout); // or the child's copy of the buffer is written too
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::chdir(folder.c_str()) != 0)
            _exit(127);
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        ::setenv("XDG_RUNTIME_DIR", (folder / "xdg").c_str(), 1);
        // The window's kept places: the run's own, never the user's.
        ::setenv("XDG_CONFIG_HOME", (folder / "config").c_str(), 1);
        std::FILE* out = std::freopen((folder / "server.out").c_str(), "w", stdout);
        if (out)
            ::dup2(::fileno(stdout), 2);
        ::execl((folder / "VesperSrv").c_str(), "VesperSrv", static_cast<char*>(nullptr));
        _exit(127);
    }
    return pid;
}

// Last bytes of a file, or "" when it is not there.
std::string tailOf(const fs::path& file, std::size_t n)
{
    std::ifstream in(file, std::ios::binary | std::ios::ate);
    if (!in)
        return {};
    const auto size = static_cast<std::size_t>(in.tellg());
    const std::size_t from = size > n ? size - n : 0;
    in.seekg(static_cast<std::streamoff>(from));
    std::string out(size - from, '\0');
    in.read(out.data(), static_cast<std::streamsize>(out.size()));
    return out;
}

// Every fourth line of the log file is a row's text: "line 0" ... "line N-1".
bool allLinesInOrder(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::string line;
    long expected = 0;
    for (long n = 0; std::getline(in, line); ++n) {
        if (n % 4 != 3)
            continue;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line != "line " + std::to_string(expected))
            return false;
        ++expected;
    }
    return expected == kLines;
}

void benchSenderIntoServer()
{
    const fs::path bin = binFolder();
    if (!fs::exists(bin / "VesperSrv") || !fs::exists(bin / "vesper-send")) {
        std::printf("vesper-send into VesperSrv: not run (VesperSrv or vesper-send not built)\n");
        return;
    }
    char pattern[] = "/tmp/bench_clients_XXXXXX";
    const fs::path folder = ::mkdtemp(pattern);
    // A copy, not a link: the server reads its property file beside its own
    // resolved path.
    fs::copy_file(bin / "VesperSrv", folder / "VesperSrv");
    fs::create_directory(folder / "logs");
    const std::uint16_t port = vesper::test::freeLoopbackPort();
    {
        std::ofstream props(folder / "VesperProperties.txt");
        props << "VesperServer.LogDirectory=logs\n"
              << "VesperServer.HostTcpIpPortNb=" << port << "\n"
              << "VesperClient[3].PresentOnName=Bench\n"
              << "VesperClient[3].LogFileName=bench.log\n";
    }
    const pid_t server = startServer(folder);
    const auto deadline = Clock::now() + 20s;
    while (!vesper::test::loopbackAccepts(port) && Clock::now() < deadline)
        std::this_thread::sleep_for(20ms);

    int pipeFds[2];
    if (::pipe(pipeFds) != 0)
        std::exit(1);
    const auto started = Clock::now();
    std::fflush(stdout);
    const pid_t sender = ::fork();
    if (sender == 0) {
        ::dup2(pipeFds[0], 0);
        ::close(pipeFds[0]);
        ::close(pipeFds[1]);
        const std::string p = std::to_string(port);
        ::execl((bin / "vesper-send").c_str(), "vesper-send", "--port", p.c_str(), "--client", "3", "log",
            "-", static_cast<char*>(nullptr));
        _exit(127);
    }
    ::close(pipeFds[0]);
    std::string chunk;
    for (int i = 0; i < kLines; ++i) {
        chunk += "line " + std::to_string(i) + "\n";
        if (chunk.size() >= 60'000 || i == kLines - 1) {
            for (std::size_t done = 0; done < chunk.size();) {
                const ssize_t n = ::write(pipeFds[1], chunk.data() + done, chunk.size() - done);
                if (n <= 0)
                    std::exit(1);
                done += static_cast<std::size_t>(n);
            }
            chunk.clear();
        }
    }
    ::close(pipeFds[1]);
    int status = 0;
    ::waitpid(sender, &status, 0);
    const double senderSeconds = secondsSince(started);

    const fs::path logFile = folder / "logs" / "bench.log";
    const std::string lastLine = "\r\nline " + std::to_string(kLines - 1);
    const auto fileDeadline = Clock::now() + 120s;
    while (tailOf(logFile, lastLine.size()) != lastLine && Clock::now() < fileDeadline)
        std::this_thread::sleep_for(20ms);
    const double fileSeconds = secondsSince(started);
    ::kill(server, SIGTERM);
    ::waitpid(server, nullptr, 0);

    const bool inOrder = allLinesInOrder(logFile);
    std::printf(
        "vesper-send 1,000,000 lines into VesperSrv: %.0f lines/s until the sender was done (%.1f s, exit "
        "status %d)\n",
        kLines / senderSeconds, senderSeconds, WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    std::printf(
        "vesper-send 1,000,000 lines into VesperSrv: %.0f lines/s until the last line was in the log file "
        "(%.1f s, up to one 5 s flush interval included)\n",
        kLines / fileSeconds, fileSeconds);
    std::printf("vesper-send 1,000,000 lines into VesperSrv: all arrived once and in order: %s\n",
        inOrder ? "yes" : "NO");
    fs::remove_all(folder);
}

} // namespace

int main()
{
    benchLogCall();
    benchSenderIntoServer();
    return 0;
}
