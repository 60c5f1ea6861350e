#pragma once
// A client of VesperSrv: sends log and console rows for one client number and
// receives the commands typed into that client's console.
//
// The client owns one background thread that connects, reconnects with
// back-off when the server goes away, says "LifeSign" first on every new
// connection, and sends the queued rows as one message per interval (many
// rows in one message cost both sides little). The calls that queue
// rows are safe from any thread and never wait on the network: when the queue
// is full they wait at most ClientOptions::maxBlock and then drop the row,
// counting it; the count goes to the server in a log row placed where the
// rows went missing.
//
// What is delivered: rows reach the server's kernel in order and each at most
// once. A batch that could not be written whole is written again on the next
// connection; rows already written when the server stopped may be lost.
//
// What was refused: a "TellRefused" row asks the server how many rows of this
// connection it did not take since its last answer (a client number it has
// not configured, say), and a server that knows the question answers each
// with one "Refused" row, in order; one that does not know it never answers.
// Every connection begins with the question, asks again with a message (or
// alone) at most once a second while rows go out, and once more after the
// last row when closing. Closing then waits until every question on the
// connection is answered, within the close timeout, or within half a second
// while the connection has answered none (a server of before); only then does
// it half-close and read until the server closes its side, within the close
// timeout. stats() counts the refused rows, and close() says on stderr how
// many rows were dropped or refused, and why, unless
// ClientOptions::reportOnClose is off.
//
// With TLS on (ClientOptions::tls), each connection speaks TLS from its first
// byte and counts as made only once the server has shown that it took the
// session: a first answer to the connection's question, or half a second of
// silence (a server of before behind a TLS proxy never answers). Until
// then no queued row goes out, so that a server that ends the session after
// the handshake (TLS 1.3 tells a missing or refused client certificate only
// then) loses none. A handshake that fails (an unknown CA, a certificate for
// another name or out of date, a server that asks for a certificate the
// client does not have) is a failed connection, with OpenSSL's reason in
// stats().lastError: rows are kept, then counted as not delivered at close
// like those of a server that cannot be reached.
//
// A TAB, CR, LF or NUL inside a text becomes a blank (see cleanCell): a text
// is never refused for it, and never splits into cells or rows.
#include "vesper/client/CommandParser.h"
#include "vesper/client/WireFormat.h"

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vesper::client {

struct ClientOptions {
    std::string host = "127.0.0.1";
    std::uint16_t port = 0;
    // Must be configured in the server's VesperProperties.txt
    // (VesperClient[n].PresentOnName), or the server drops every row unseen.
    int clientNo = 0;

    std::size_t maxQueuedRows = 100'000;
    std::size_t maxQueuedBytes = std::size_t { 16 } << 20;
    // Upper bound of one message, 1 KiB to the server's pause mark; a longer
    // row is cut to fit.
    std::size_t maxMessageBytes = kDefaultMaxMessageBytes;
    // At most one message per interval on a connection.
    std::chrono::milliseconds messageInterval = kServerTick;

    std::chrono::milliseconds connectTimeout { 2000 };
    std::chrono::milliseconds reconnectMin { 100 };
    std::chrono::milliseconds reconnectMax { 5000 };

    // How long log(), console() and lifeSign() may wait for room in a full
    // queue before they drop the row. 0: never wait.
    std::chrono::milliseconds maxBlock { 0 };
    // How long the destructor keeps sending what is queued and then waits for
    // the server's answers and for it to close its side.
    std::chrono::milliseconds closeTimeout { 2000 };
    // Whether closing writes a line to stderr when rows were dropped or
    // refused. Off for a program that reports them in its own words.
    bool reportOnClose = true;
    // Commands kept for pollCommand() when no handler is set; the oldest go first.
    std::size_t maxPendingCommands = 1000;

    // TLS from the first byte, for a server whose client port has it. TLS 1.2
    // at least, and the server's certificate is always checked: it must chain
    // to caFile (PEM; empty: the system's trusted CAs) and, unless
    // checkHostName is off, be for host (a DNS name by the certificate's
    // names, an IP address by its IP addresses).
    bool tls = false;
    std::string caFile;
    // The client's own certificate (PEM, with its chain) and private key, for
    // a server that asks for one; keyFile empty: the key is in certFile.
    std::string certFile;
    std::string keyFile;
    bool checkHostName = true;
};

struct ClientStats {
    std::uint64_t rowsAccepted = 0; // rows the caller handed in and the queue took
    std::uint64_t rowsDropped = 0; // rows the caller handed in that were never sent
    std::uint64_t rowsSent = 0; // queued rows written whole (drop reports included)
    std::uint64_t messagesSent = 0; // messages written whole (LifeSign-only ones included)
    std::uint64_t rowsTruncated = 0; // rows cut to fit in one message
    std::uint64_t connects = 0; // connections made
    std::uint64_t connectFailures = 0;
    std::uint64_t commandsDropped = 0; // commands pushed out of a full poll queue
    // Rows written whole that the server said it did not take, and its reason
    // for the last of them.
    std::uint64_t rowsRefused = 0;
    std::string lastRefusedReason;
    std::size_t rowsQueued = 0;
    // Bytes of the message being written that the kernel has not taken yet:
    // above 0 for long means the server is not reading.
    std::size_t bytesUnwritten = 0;
    bool connected = false;
    std::string lastError; // the last connect or connection failure, empty before any
};

class Client final {
public:
    // Starts the background thread, which connects at once. Throws
    // std::invalid_argument for a client number outside 0..49, port 0, a
    // message limit out of range, a CA, certificate or key file given with
    // TLS off, and a file TLS cannot use (missing, unreadable, not PEM, or a
    // key that does not match the certificate), naming the file and why.
    explicit Client(ClientOptions options);
    // Sends what is queued for up to closeTimeout, then closes.
    ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    // A "WrToLog" row: the texts go to cells 4 and on, each a line in the
    // client's log file. False when the row was dropped.
    template <typename... Texts> bool log(const Texts&... texts)
    {
        const std::array<std::string_view, sizeof...(Texts)> cells { std::string_view(texts)... };
        return logCells(cells);
    }
    bool logCells(std::span<const std::string_view> texts);
    // A "WrToCons" row: one line in the client's console at the server.
    bool console(std::string_view text);
    // A "LifeSign" row. The client sends one on each new connection by itself.
    bool lifeSign();

    // Called on the client's thread for each command typed into this client's
    // console; it must not block for long. With no handler set, commands wait
    // for pollCommand().
    void setCommandHandler(std::function<void(const Command&)> handler);
    std::optional<Command> pollCommand();

    bool isConnected() const;
    // Waits until the client is connected; false when the time ran out.
    bool waitConnected(std::chrono::milliseconds timeout) const;
    // Waits until every row queued before the call has been written and the
    // server's kernel has acknowledged it. False when the time ran out.
    bool flush(std::chrono::milliseconds timeout);
    // Sends what is queued for up to timeout, with a TellRefused row after the
    // last row, and waits for the answers to the connection's questions (at
    // most half a second of it while the connection has answered none). Then
    // half-closes the connection and reads what the server still says until it
    // closes its side or the time is up, then closes and stops the thread.
    // Rows still queued then are counted as dropped. Later rows are dropped.
    // Called by the destructor if not before.
    void close(std::chrono::milliseconds timeout);

    ClientStats stats() const;
    const ClientOptions& options() const;

private:
    struct Impl;
    std::unique_ptr<Impl> d_;
};

} // namespace vesper::client
