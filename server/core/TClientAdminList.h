#pragma once
// The client records, in ascending order of client number, the job of each
// main cycle that ties clients, connections and consoles together
// (HandleMessages), and the way of a typed command out (SendCommand).
//
// A record names its connection by identity (ConnectionId), given at accept:
// it stays the same while earlier connections come and go. The index the
// own console and the own log print is looked up when they print it. The rules of who keeps a place are
// in ConnectionPolicy.h, those of the assignment lines in AssignmentReport.h.
#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "AssignmentReport.h"
#include "Clock.h"
#include "CommandOutcome.h"
#include "ConnectionId.h"
#include "ConnectionPolicy.h"
#include "PlacesShortEpisode.h"
#include "TcpVesperBase.h"

class TClientAdmin;
class TIcsTcpPort;
class TIcsTcpServer;
class TTsvDb;
namespace vesper {
class ClientHost;
}

class TClientAdminList final {
public:
    explicit TClientAdminList(vesper::ClientHost& host);
    ~TClientAdminList();
    TClientAdminList(const TClientAdminList&) = delete;
    TClientAdminList& operator=(const TClientAdminList&) = delete;

    // The rules of who keeps a place (ConnectionPolicy.h).
    static constexpr std::int64_t unclaimedLimitSeconds = vesper::unclaimedLimitSeconds;
    static constexpr std::int64_t makeRoomQuietSeconds = vesper::makeRoomQuietSeconds;
    // A connection the server ends is given this long to close its side
    // after its last byte, so that what it sent before is not lost.
    static constexpr std::int64_t closingGraceSeconds = vesper::closingGraceSeconds;

    // The messages of one main cycle stop being taken once they have taken
    // this long, so that the window stays responsive under a flood; the
    // connections left out go first in the next cycle, and what they hold
    // meanwhile is bounded by the transport's pause mark.
    static constexpr std::chrono::milliseconds defaultMessageBudget { 25 };
    // At least one message is taken per cycle, whatever the budget (none
    // while the log files are behind).
    void setMessageBudget(std::chrono::nanoseconds budget) { messageBudget_ = budget; }
    // In each round of a cycle a connection takes messages until it has
    // taken this many bytes (at least one message): a connection of small
    // messages gets as many bytes through as one of large messages.
    static constexpr std::size_t roundShareBytes = 64 * 1024;
    // The last cycle took messages, or some connection holds a complete
    // message no cycle took yet: the face should cycle again at once rather
    // than at its next tick (a connection's next message is often still in
    // the kernel, read only when the event loop turns).
    bool messagesWaiting() const;
    // At stop, a connection's kernel buffer is read in pieces of this size,
    // each dispatched before the next is read: memory stays bounded however
    // much the clients sent before the stop.
    static constexpr std::size_t stopReadPiece = std::size_t { 1 } << 20;
    // At stop, every connection is first read for what the kernel held for
    // it when the stop began, however long that takes; then, until the stop
    // is this old, each in turn for what came since (what local clients had queued
    // to send), so that a client that sends on cannot hold the stop.
    static constexpr std::chrono::milliseconds stopDrainTime { 2000 };
    // Garbage rows quoted per message, and the bytes quoted of each.
    static constexpr int garbageRowsReported = 3;
    static constexpr std::size_t garbageQuoteBytes = 200;
    // What a refused row repeats of a number cell at most.
    static constexpr std::size_t refusedNumberBytes = 40;

    int count() const { return static_cast<int>(records_.size()); }
    TClientAdmin* at(int index) const { return records_.at(static_cast<std::size_t>(index)).get(); }
    void append(std::unique_ptr<TClientAdmin> record);
    int indexOf(const TClientAdmin* record) const;
    // Frees the records, first first, and empties the list.
    void Clear();

    TClientAdmin* FindByCNb(std::int32_t number) const;
    TClientAdmin* FindByConnection(vesper::ConnectionId id) const;

    // One message from every connection and the bookkeeping of connections.
    // A message that fails costs that message only (reported).
    void HandleMessages();
    // Sends a command typed into client's console; what went wrong is said
    // in that console.
    vesper::CommandOutcome SendCommand(std::int32_t client, const std::string& command);
    // At stop: reads what the kernel already holds for every connection and
    // dispatches every complete message of every connection, in order.
    void DispatchAllHeld();
    // Dispatches one message as if connection p had delivered it in this
    // pass, failures reported as HandleMessages reports them. The way in for
    // tools that feed the dispatch without sockets (the fuzzing harness).
    void DispatchMessage(int p, const std::string& message);

    // ">Content of TClientAdminList> " count CR LF, then each record's text.
    std::string GetContentStr() const;

private:
    struct Pass;
    // What the server core knows of a connection beyond the transport.
    struct Connection {
        // When a pass first looked at it: its age for the unclaimed rule
        // counts from no earlier, so a long pass cannot make a new
        // connection old before the server ever tried to read it.
        vesper::DateTime firstSeen;
        // When its byte count last grew, and that count.
        vesper::DateTime lastHeard;
        std::int64_t bytesHeard = 0;
        // When it last delivered a row naming a configured client.
        std::optional<vesper::DateTime> lastClaim;
        // When it last completed a message (or was first seen).
        vesper::DateTime lastMessage;
        // Ended to make room: it keeps delivering while it sends.
        bool endedToMakeRoom = false;
        // Rows it sent that were not taken since the last answer to its
        // question (protocol::tellRefused), and why the first was not.
        std::int64_t refusedRows = 0;
        std::string refusedReason;
    };

    void connectionsPhase(Pass& pass);
    // Rounds over the connections, each taking its share of bytes in turn,
    // until none holds a complete message or messageBudget is spent.
    void messagesPhase(Pass& pass);
    // claims: rows naming a client make this connection the client's own
    // (not for a connection being closed). A console row without its text
    // is reported and skipped.
    void dispatchMessage(int p, std::string_view message, Pass& pass, bool claims = true);
    // dispatchMessage with a failure reported as made by operation: it costs
    // that message only.
    void dispatchReported(int p, std::string_view message, Pass& pass, bool claims, const char* operation);
    // Dispatches connection p's first complete message, if any; gives its
    // bytes with the CR LF (0: none was complete).
    std::size_t dispatchNext(int p, Pass& pass, bool claims, const char* operation);
    // Dispatches every complete message still held for connection p.
    void dispatchHeld(int p, Pass& pass, bool claims = true);
    // What the policy of places looks at (ConnectionPolicy.h).
    vesper::ConnectionFacts factsOf(int p, const Connection& connection, vesper::DateTime now) const;
    bool abandoned(int p, const Connection& connection, vesper::DateTime now) const;
    // When every place is taken, ends the connection that the policy lets
    // go and that has been silent (or its row stalled) longest.
    void makeRoom(Pass& pass, vesper::DateTime now);
    // Newcomers the server turned away since the last look, to the episode.
    void noteTurnedAway(const TIcsTcpServer& server, vesper::DateTime now);
    // The own log hears once per episode that places were short.
    void notePlacesShort(
        const TIcsTcpPort& ended, const vesper::ConnectionFacts& facts, vesper::DateTime now);
    // Removes connection p; records that named it name none.
    void removeConnection(int p);
    // Every change of the connection a record names goes through here: when
    // a connection begins to speak for a client that had none, and when the
    // one it had ends, the client's console gets a mark saying so (a change
    // from one connection to another is none).
    void setConnectionOf(TClientAdmin& record, vesper::ConnectionId id, vesper::DateTime now);
    // Record moved from connection `from` to p; says so when due.
    void noteAssignment(TClientAdmin& record, vesper::ConnectionId from, int p, vesper::DateTime now);
    bool assignmentPending(const TClientAdmin& record) const;
    Connection& connectionAt(int p, vesper::DateTime now);
    // The record of a client number; for a number the file does not name,
    // one the host makes on the fly when it takes unknown clients.
    TClientAdmin* findOrMake(std::int32_t number);
    // A log row's lines into record's file, in the record's form.
    bool logEntryDone(TClientAdmin& record, Pass& pass, vesper::DateTime now);
    // A row of the connection was not taken; reason is asked for only when
    // it is the first since the last answer.
    static void noteRefused(Connection& connection, const std::function<std::string()>& reason);
    // The refused row that answers the question of a connection (the
    // number cell as asked), and the count begins again.
    std::string answerRefused(Connection& connection, std::string_view asked, vesper::DateTime now);
    std::string unknownClientReason(std::string_view numberCell) const;
    void report(std::string line) const;

    vesper::ClientHost& host_;
    std::vector<std::unique_ptr<TClientAdmin>> records_;
    // The records by client number: the dispatch looks one up for every row.
    std::array<TClientAdmin*, vesper::maxClients> byNumber_ {};
    std::chrono::nanoseconds messageBudget_ = defaultMessageBudget;
    // The connection that the last cycle's budget left out first.
    vesper::ConnectionId resumeAt_ = vesper::noConnection;
    bool lastCycleTook_ = false;
    std::unordered_map<vesper::ConnectionId, Connection> connections_;
    // By client number: which connections held each client, and when the
    // last assignment line was written.
    std::array<vesper::AssignmentHistory, vesper::maxClients> assignments_ {};
    // The connection each client came from at its last change of connection.
    std::array<vesper::ConnectionId, vesper::maxClients> assignmentFrom_ {};
    // What the own log hears of places running short, and the server's
    // count of newcomers turned away that it has seen.
    vesper::PlacesShortEpisode placesShort_ { vesper::maxServerConnections };
    std::uint64_t turnedAwaySeen_ = 0;
};
