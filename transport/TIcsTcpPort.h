#pragma once
// One TCP socket of the server with what the server keeps about it: the
// address and port it was made for, its role, the bytes received and not yet
// taken, the last error an event reported, its last state change and two byte
// counters. Either the listening port of TIcsTcpServer or one accepted
// connection.
#include "BacklogLimits.h"
#include "ConnectionId.h"
#include "LongMessageGate.h"
#include "ReceiveBuffer.h"

#include "Clock.h"
#include "TcpSocket.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

enum TIcsTcpMode : std::uint8_t {
    ICSTCP_CLIENT = 0,
    ICSTCP_SERVER = 1,
    ICSTCP_SRVCLIENTCONN = 2,
};

enum TIcsState : std::uint8_t {
    ICSINACTIV = 0,
    ICSHANDSHAKING = 1,
    ICSOPEN = 2,
    ICSCLOSED = 3,
    ICSLISTEN = 4,
};

namespace vesper {
const char* icsTcpModeName(TIcsTcpMode mode);
const char* icsStateName(TIcsState state);
TIcsState icsStateOf(TSocketState state);
} // namespace vesper

class TIcsTcpPort {
public:
    // Makes the socket (wsClosed); attaches no event handlers.
    TIcsTcpPort(std::string tcpAddress, std::string tcpPortNb, TIcsTcpMode icsTcpMode);
    ~TIcsTcpPort();
    TIcsTcpPort(const TIcsTcpPort&) = delete;
    TIcsTcpPort& operator=(const TIcsTcpPort&) = delete;

    // Given by the server at accept (noConnection for the listening port).
    vesper::ConnectionId connectionId() const { return connectionId_; }
    void setConnectionId(vesper::ConnectionId id) { connectionId_ = id; }

    // Only for an ICSTCP_SERVER port not yet opened: attaches the handlers and
    // listens on tcpAddress:tcpPortNb. Throws vesper::SocketError (its what()
    // is the socket layer's error text); `opened` then stays false.
    void Open();
    // Closes an opened, bound, connecting or connected socket, synchronously;
    // does nothing to a listening or closed one.
    void Close();
    // Ends the connection without losing what the peer already sent: the
    // peer reads end of stream, while this side goes on receiving until the
    // peer closes (or the owner gives up and removes it). Close() for a
    // connection that is not open. closing() from then on.
    void BeginGracefulClose();
    bool closing() const { return closing_; }
    vesper::DateTime closingSince() const { return closingSince_; }

    TIcsState IcsState() const;
    // Dotted IPv4 of the peer while connected, "0.0.0.0" otherwise. Never fails.
    std::string PartnerIpAddress() const;
    // Sends the whole text when ICSOPEN and counts it; drops it otherwise (also
    // once a send has found the connection lost, before it shows closed, and
    // while closing). Throws vesper::SocketError for a send failure that is
    // not a lost connection.
    void AddDataToSend(std::string_view data);
    // Bytes handed to AddDataToSend that the kernel has not taken yet.
    std::size_t pendingOutput() const;
    // Whether AddDataToSend would send now (not drop).
    bool takesOutput() const;
    // Reads at most kReceiveBlockSize bytes into dataReceived; swallows every failure.
    void BlockReceived();
    // Fourteen lines (fifteen for an open accepted connection), each ended by CR LF.
    std::string GetContentStr() const;

    // Takes the first CR LF-ended message out of dataReceived (without its
    // CR LF); false when none is complete. Resumes reading once the backlog
    // has fallen to the pause mark.
    bool TakeReceivedMsg(std::string& message);
    // The same without copying, in two steps: the first complete message
    // stays in dataReceived while the caller looks at it (the view is good
    // until the port reads or drops it), then DropReceivedMsg removes it.
    bool PeekReceivedMsg(std::string_view& message);
    void DropReceivedMsg();
    // A complete message waits to be taken.
    bool HoldsMessage() { return dataReceived_.hasTerminator(); }
    // Reads whatever the kernel already holds until it has no more (EAGAIN) or
    // the peer's close, ignoring the pause mark; never waits. The hard limit
    // still applies.
    void DrainKernelBuffer();
    // Reads what the kernel holds, as DrainKernelBuffer, but stops after
    // maxBytes (or a little more); gives the number of bytes read.
    std::size_t ReadKernelBuffer(std::size_t maxBytes);

    // Called (once) when the connection was closed because its untaken data
    // reached kBacklogHardLimit without a CR LF; that data is dropped.
    void setBacklogLimitHandler(std::function<void(TIcsTcpPort&)> handler);
    // The gate shared by the server's connections: past the pause mark, an
    // unfinished message is read on only inside it.
    void setLongMessageGate(std::shared_ptr<vesper::LongMessageGate> gate);

    // The attachment of the event handlers to the socket; done by Open, or by
    // the server right after it accepted a connection.
    void AttachEventHandlers();

    // The names of the certificate the peer's TLS handshake presented
    // (subject CN, DNS and e-mail names); kept after the close, for the rows
    // received before it.
    void setTlsPeerNames(std::vector<std::string> names) { tlsPeerNames_ = std::move(names); }
    const std::vector<std::string>& tlsPeerNames() const { return tlsPeerNames_; }
    bool overTls() const { return overTls_; }
    void setOverTls() { overTls_ = true; }

    vesper::TcpSocket& icsSocket() { return *icsSocket_; }
    const vesper::TcpSocket& icsSocket() const { return *icsSocket_; }
    bool opened() const { return opened_; }
    const std::string& tcpAddress() const { return tcpAddress_; }
    const std::string& tcpPortNb() const { return tcpPortNb_; }
    TIcsTcpMode icsTcpMode() const { return icsTcpMode_; }
    std::string_view dataReceived() const { return dataReceived_.view(); }
    std::uint16_t lastError() const { return lastError_; }
    vesper::DateTime lastErrSince() const { return lastErrSince_; }
    TSocketState lastSocketState() const { return lastSocketState_; }
    vesper::DateTime thisStatSince() const { return thisStatSince_; }
    std::int64_t nbOfBytesSendt() const { return nbOfBytesSendt_; }
    std::int64_t nbOfBytesReceived() const { return nbOfBytesReceived_; }
    // Whether reading is held back at the pause mark.
    bool readingPaused() const;
    // Held back in the middle of a long message until others finish theirs:
    // not the peer's doing.
    bool waitingForLongMessagePlace() const;

private:
    vesper::ConnectionId connectionId_ = vesper::noConnection;
    void RecordError(int error);
    void SocketChangeState(TSocketState oldState, TSocketState newState);
    void AppendReceived(const char* bytes, std::size_t n);
    void CheckBacklog();
    void leaveGate();

    std::unique_ptr<vesper::TcpSocket> icsSocket_;
    bool opened_ = false;
    std::string tcpAddress_;
    std::string tcpPortNb_;
    TIcsTcpMode icsTcpMode_;
    vesper::ReceiveBuffer dataReceived_;
    std::uint16_t lastError_ = 0;
    vesper::DateTime lastErrSince_;
    TSocketState lastSocketState_;
    vesper::DateTime thisStatSince_;
    std::int64_t nbOfBytesSendt_ = 0;
    std::int64_t nbOfBytesReceived_ = 0;
    std::function<void(TIcsTcpPort&)> backlogLimitHandler_;
    std::shared_ptr<vesper::LongMessageGate> longMessageGate_;
    bool closing_ = false;
    vesper::DateTime closingSince_;
    bool overTls_ = false;
    std::vector<std::string> tlsPeerNames_;
};
