#pragma once
// A stand-in for VesperSrv's TCP side in the client tests: listens on
// 127.0.0.1 at a port of the system's choosing, accepts any number of
// connections, records every CR LF-ended message with its connection and
// arrival time, and can answer, stop reading, reset, go away and come back on
// the same port. Runs on a thread of its own; every accessor is thread-safe.
//
// Like the server, it answers every "TellRefused" row at once, on its
// connection and in order, with a "Refused" row counting the rows of that
// connection it did not take since its previous answer (0 by default: it
// takes every row), and closes a connection as soon as its peer's stream
// ends, answers it still held lost.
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

    // From now on every row naming clientNo is not taken, for reason.
    void refuseClient(int clientNo, std::string reason);
    // Off: a server of before, which drops the question unanswered.
    void setAnswering(bool answering);
    // On: answers are kept, in order, until it is turned off again, as a
    // server that is slow to answer; a connection that ends meanwhile loses
    // them.
    void holdAnswers(bool holding);
    // Answers sent so far, on every connection together.
    int answersSent() const;
    // Off: a connection whose peer's stream ended stays open, and nothing more
    // is read from it (a server that waits for who knows what).
    void setClosingAtEnd(bool closing);
    // Connections whose peer's stream has ended so far.
    int endsSeen() const;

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
        std::uint64_t refused = 0; // since the last answer
        std::string reason {}; // of the first of them
        std::vector<std::string> heldAnswers {};
        bool ended = false; // the peer's stream ended; kept open, no longer read
    };
    void takeMessage(Connection& c, const std::string& message);
    void send(Connection& c, const std::string& answer);
    std::vector<Connection> connections_;
    std::vector<Message> messages_;
    int accepted_ = 0;
    bool reading_ = true;
    bool quit_ = false;
    int refusedClient_ = -1;
    std::string refusedReason_;
    bool answering_ = true;
    bool holding_ = false;
    int answersSent_ = 0;
    bool closingAtEnd_ = true;
    int endsSeen_ = 0;
    std::thread thread_;
};

} // namespace vesper::test
