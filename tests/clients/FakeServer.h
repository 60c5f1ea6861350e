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
//
// With Tls, every connection speaks TLS from its first byte (OpenSSL), as the
// server's port does with a certificate set: a handshake that fails ends the
// connection, and the client's close_notify is its end of stream, which the
// fake answers with its own before it closes.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

struct ssl_ctx_st;
struct ssl_st;

namespace vesper::test {

class FakeServer final {
public:
    struct Tls {
        std::string certificate; // PEM files
        std::string privateKey;
        // Not empty: a client certificate signed by this CA is required.
        std::string clientCa;
        // TLS 1.2 at most, where a refused client certificate ends the
        // handshake itself rather than the session after it.
        bool tls12 = false;
    };
    struct Setup {
        // Any loopback address: 127.0.0.2 has no name in the test certificates.
        std::string address = "127.0.0.1";
        std::optional<Tls> tls;
    };

    struct Message {
        int connection; // 0 for the first connection accepted, and so on
        std::string text; // without its CR LF
        std::chrono::steady_clock::time_point at;
    };

    FakeServer();
    explicit FakeServer(Setup setup);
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
    // TLS handshakes that failed so far.
    int handshakesFailed() const;

private:
    void run();
    void listenOn(std::uint16_t port);
    void wake();

    const Setup setup_;
    ssl_ctx_st* tls_ = nullptr;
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
        ssl_st* ssl = nullptr;
        bool handshaking = false;
        bool wantsWrite = false; // the handshake waits for the socket to take bytes
    };
    void takeMessage(Connection& c, const std::string& message);
    void send(Connection& c, const std::string& answer);
    // False: the connection is done with (a failed handshake or read).
    bool serve(Connection& c);
    // Reads what there is; -1: nothing more now, 0: the peer's end, -2: failed.
    long receive(Connection& c, char* buffer, std::size_t size);
    void writeAll(Connection& c, const std::string& bytes);
    static void release(Connection& c, bool reset);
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
    int handshakesFailed_ = 0;
    std::thread thread_;
};

} // namespace vesper::test
