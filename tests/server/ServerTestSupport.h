#pragma once
// What the server's tests share: a loopback client that talks to the server
// the way a user's program does, and the real VesperSrv started from a
// temporary folder of its own.
#include "Loopback.h"

#include <QProcess>
#include <QTemporaryDir>

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vesper::test {

// A port that was free a moment ago on 127.0.0.1.

// Whether something listens on the TCP port (any local address).
bool isListening(int port);

// A blocking-connect, non-blocking-read TCP client on 127.0.0.1. Reading
// never waits, so a test that runs the server in its own thread can wait on
// the client with waitUntil while the event loop turns.
class LoopbackClient final {
public:
    LoopbackClient() = default;
    explicit LoopbackClient(int port) { connectTo(port); }
    ~LoopbackClient();
    LoopbackClient(const LoopbackClient&) = delete;
    LoopbackClient& operator=(const LoopbackClient&) = delete;

    bool connectTo(int port);
    bool connected() const { return fd_ >= 0; }
    // Sends every byte (blocking); false when the connection failed.
    bool send(const std::string& bytes);
    // Sends what the kernel takes now without waiting; the bytes sent, 0 when
    // none could go, -1 when the connection failed.
    long trySend(std::string_view bytes);
    // Whatever has arrived so far is appended to received(); returns false
    // once the peer has closed (or the connection failed).
    bool poll();
    const std::string& received() const { return received_; }
    // Bytes not yet acknowledged by the peer's kernel (SIOCOUTQ).
    int unsentBytes() const;
    bool peerClosed() const { return peerClosed_; }
    // An orderly close, or a reset (SO_LINGER 0) that the peer sees as an error.
    void close();
    void reset();

private:
    int fd_ = -1;
    std::string received_;
    bool peerClosed_ = false;
};

// One row: the cells joined by TAB (no line break).
std::string row(const std::vector<std::string>& cells);

// The real VesperSrv, copied into a temporary folder with its own property
// file; the log folder "logs" is made unless told otherwise. Its user
// configuration folder ($XDG_CONFIG_HOME) is xdg-config/ in that folder, so
// that no configuration of the machine's user is found.
class ServerProcess final {
public:
    ServerProcess();
    ~ServerProcess();
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    std::string folder() const; // ends with "/"
    std::string logPath(const std::string& name) const { return folder() + "logs/" + name; }
    void writeProperties(const std::string& text);

    // Starts the program; with waitForPort, returns once a connection to the
    // port succeeds.
    bool start(int waitForPort = -1);
    // Starts the program with these arguments and environment variables set
    // (an empty value unsets the variable).
    bool start(const std::vector<std::string>& arguments,
        const std::vector<std::pair<std::string, std::string>>& environment = {});
    bool running() const;
    // Sends the signal and waits for the end; the exit code, or -1 when the
    // program did not end normally in time.
    int stop(int signalNumber);
    // Waits for the program to end by itself; the exit code, or -1 when it
    // did not end normally in time.
    int waitForExit();
    std::string standardError();
    std::string standardOutput();
    // The most memory the running program has held so far (VmHWM), in bytes;
    // 0 when it does not run.
    std::size_t peakResidentBytes() const;

private:
    QTemporaryDir dir_;
    std::unique_ptr<QProcess> process_;
};

} // namespace vesper::test
