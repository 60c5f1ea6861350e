#pragma once
// The server's only TCP endpoint: a listening TIcsTcpPort and the list of the
// connections it accepted. It accepts incoming connections, gives at most
// maxConnections of them a place (a newcomer past that is half-closed and
// read to its end, never cut off unread), holds newcomers back in the listen
// queue while maxConnections connections are closing, cuts each connection's
// bytes into CR LF-ended messages and sends messages to a connection chosen
// by its index.
#include "TIcsTcpPort.h"
#include "TIcsTcpPortList.h"

#include "AddressBlock.h"
#include "TlsHandshakes.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class TIcsTcpServer final : public TIcsTcpPort {
public:
    // Listens on tcpAddress:tcpPortNb when it returns. Throws
    // vesper::SocketError, whose what() is the socket layer's error text, when
    // listening fails (port text not a port, address not usable, port taken);
    // nothing then listens.
    TIcsTcpServer(std::string tcpAddress, std::string tcpPortNb, std::int32_t maxConnections);
    // The same, reporting failure as nullptr and the error text.
    static std::unique_ptr<TIcsTcpServer> Create(const std::string& tcpAddress, const std::string& tcpPortNb,
        std::int32_t maxConnections, std::string& errorText);
    ~TIcsTcpServer();

    // What became of a message handed to Send.
    enum class SendOutcome {
        Sent,
        // An index outside the list, or a connection not open (or being
        // ended, or found lost): nothing sent.
        NotOpen,
        // The connection's unsent output would pass kOutputQueueLimit (a
        // peer that does not read): nothing sent.
        QueueFull,
    };
    // Sends text + CR LF to the connection at index when it is ICSOPEN.
    SendOutcome Send(int index, const std::string& text);
    // The same; true only when the message was sent.
    bool SendTcpMsg(int index, const std::string& text) { return Send(index, text) == SendOutcome::Sent; }
    // Send to the connection with that identity (NotOpen when it is gone).
    SendOutcome SendTo(vesper::ConnectionId id, const std::string& text);
    // The first complete message of the connection at index without its
    // CR LF; the empty text when the index is out of range or no message is
    // complete (an empty message gives the empty text too).
    std::string GetReceivedTcpMsg(int index);
    // "TIcsTcpServer.Content: " + the listening port's text, then each
    // connection as its index, ": " and its text, each block followed by CR LF.
    std::string GetContentStr() const;

    TIcsTcpPortList& tcpPortList() { return tcpPortList_; }
    const TIcsTcpPortList& tcpPortList() const { return tcpPortList_; }
    std::int32_t maxConnections() const { return maxConnections_; }
    // Connections that hold a place: those not being closed. A newcomer is
    // accepted while this stays within maxConnections.
    int placesTaken() const;
    const std::string& msgTerminator() const { return msgTerminator_; }
    // The port the socket really listens on (tcpPortNb may be "0").
    int listeningPort() const;

    // Receives the ">!" line of a connection closed at its backlog limit:
    // ">!closing IcsTcpPort> <index> reached the backlog limit of <n> bytes without CR LF".
    // It is called from inside the connection's socket event, or from
    // GetReceivedTcpMsg / DrainKernelBuffers after a drain at stop went past
    // the limit: it may record the line, but must not remove connections from
    // tcpPortList.
    void setReportHandler(std::function<void(const std::string&)> handler);

    // Takes in, without waiting, every connection still queued on the
    // listening socket, as AcceptConnection would one event at a time; stops
    // at the first accept that gives no connection (nothing queued, or a
    // failure, which lists one closed port as usual). For the stop, before
    // DrainKernelBuffers.
    void AcceptPending();
    // Takes in the connections held back in the listen queue while as many
    // were closing as there are places, once fewer are; the owner calls it
    // after it removed connections.
    void ResumeAccepting();
    // Newcomers that found every place taken, since the start.
    std::uint64_t newcomersTurnedAway() const { return newcomersTurnedAway_; }
    // Decides at accept, before any byte is read, whether a peer may connect;
    // one that may not is closed at once and takes no place. Without it,
    // everyone may.
    void setAdmission(std::function<bool(const vesper::PeerAddress&)> admits);
    // Connections closed at accept because the admission refused them.
    std::uint64_t peersRefused() const { return peersRefused_; }

    // From now on the listening port speaks TLS: an admitted newcomer does
    // its handshake first (TlsHandshakes), and only a finished one is
    // listed and takes a place. A failed one is handed to the handler.
    void useTls(std::shared_ptr<vesper::tls::Context> context,
        std::function<void(const vesper::PeerAddress&, const std::string&)> failed);
    bool usesTls() const { return tlsHandshakes_ != nullptr; }
    vesper::TlsHandshakes* tlsHandshakes() { return tlsHandshakes_.get(); }
    // Listens on port of the same address for connections without TLS as
    // well, which share the places and the list with the others. Throws
    // vesper::SocketError as the constructor does.
    void listenPlain(const std::string& port);
    // The port the plain listener really listens on; -1 without one.
    int plainListeningPort() const;
    // Reads, without waiting, whatever the kernel already holds for every
    // connection (ignoring the pause mark), so that at stop every complete
    // message can still be taken with GetReceivedTcpMsg.
    void DrainKernelBuffers();

    // Keepalive on every accepted connection: a peer that vanished without a
    // close is found after about idle + probes * interval.
    static constexpr std::chrono::seconds keepAliveIdle { 60 };
    static constexpr std::chrono::seconds keepAliveInterval { 10 };
    static constexpr int keepAliveProbes = 3;
    // Connections that may hold an unfinished message past the pause mark at
    // once: 8 at the 4 MiB hard limit is 32 MiB, beside 50 times the pause mark.
    static constexpr std::size_t longMessagePlaces = 8;
    const vesper::LongMessageGate& longMessageGate() const { return *longMessageGate_; }

private:
    // The identity the last accepted connection was given.
    vesper::ConnectionId lastConnectionId_ = vesper::noConnection;
    // True when a connection was taken over. Unless whateverTheCrowd, none
    // is taken while maxConnections connections are closing.
    bool AcceptConnection(vesper::TcpSocket& listener, bool whateverTheCrowd);
    bool AcceptEverywhere(bool whateverTheCrowd);
    // Lists an accepted descriptor (-1: a failed accept) as a connection.
    void AddConnection(int descriptor, std::unique_ptr<vesper::tls::Stream> stream);
    void BacklogLimitReached(TIcsTcpPort& port);
    // As many connections are being ended as there are places.
    bool closingCrowdFull() const;

    std::string msgTerminator_;
    std::int32_t maxConnections_;
    // Before the list: the ports leave it as they go.
    std::shared_ptr<vesper::LongMessageGate> longMessageGate_;
    TIcsTcpPortList tcpPortList_;
    std::function<void(const std::string&)> reportHandler_;
    bool acceptHeld_ = false;
    std::uint64_t newcomersTurnedAway_ = 0;
    std::function<bool(const vesper::PeerAddress&)> admits_;
    std::uint64_t peersRefused_ = 0;
    std::unique_ptr<vesper::TlsHandshakes> tlsHandshakes_;
    std::unique_ptr<vesper::TcpSocket> plainListener_;
};
