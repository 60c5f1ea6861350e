#pragma once
// A stand-in for VesperSrv's TCP side in the client tests: listens on
// 127.0.0.1 at a port of the system's choosing, accepts any number of
// connections, records every CR LF-ended message with its connection and
// arrival time, and can answer, stop reading, reset, go away and come back on
// the same port. Runs on a thread of its own; every accessor is thread-safe.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vesper::test {

class FakeServer final {
public:
    struct Message {
        int connection; // 0 for the first connection accepted, and so on
        std::string text; // without its CR LF
        std::chrono::steady_clock::time_point at;
    };

    FakeServer();
    ~FakeServer();
    FakeServer(const FakeServer&) = delete;
    FakeServer& operator=(const FakeServer&) = delete;

    std::uint16_t port() const { return port_; }

    std::vector<Message> messages() const;
    // The rows of every message, in order (a message cut at its LFs).
    std::vector<std::string> rows() const;
    int connectionsAccepted() const;
    int openConnections() const;

    // Sends bytes on a connection (by its number), as they stand.
    void sendTo(int connection, const std::string& bytes);
    // Stops reading every connection, so that their kernel buffers fill up.
    void setReading(bool reading);
    // Closes every connection with a reset (SO_LINGER 0), as a killed server would.
    void resetConnections();
    // Closes the listening socket and every connection: the server is gone,
    // connecting is refused (the port stays reserved for restart()).
    void stop();
    // Listens again on the same port.
    void restart();

private:
    void run();
    void listenOn(std::uint16_t port);
    void wake();

    mutable std::mutex mutex_;
    std::uint16_t port_ = 0;
    int listenFd_ = -1;
    bool listening_ = false;
    int wakeFd_ = -1;
    struct Connection {
        int number;
        int fd;
        std::string pending;
    };
    std::vector<Connection> connections_;
    std::vector<Message> messages_;
    int accepted_ = 0;
    bool reading_ = true;
    bool quit_ = false;
    std::thread thread_;
};

} // namespace vesper::test
