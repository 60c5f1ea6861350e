#include "TClientAdminList.h"

#include "ClientHost.h"
#include "ClientMessage.h"
#include "ConsoleBuffer.h"
#include "DateTimeFormat.h"
#include "LogRowFormat.h"
#include "ServerText.h"
#include "TClientAdmin.h"
#include "TlsSetup.h"

#include "BigStringFileWrapList.h"
#include "IntText.h"
#include "LineSplit.h"
#include "ScopeExit.h"
#include "SyslogForwarder.h"
#include "TIcsTcpPortList.h"
#include "TIcsTcpServer.h"
#include "TsvDb.h"

#include <algorithm>
#include <exception>
#include <string_view>

// The working objects of one HandleMessages pass.
struct TClientAdminList::Pass {
    std::vector<std::string_view> cellViews;
    // The lines of one log row, found in its cells.
    std::vector<std::string_view> logLines;
    // A log row in the form line or json, and the receive time it begins with.
    std::string rowText;
    std::string receivedAt;
    // The answers to the questions of one message, CR LF between them, sent
    // once it is dispatched.
    std::string answers;
};

namespace {

// A garbage row as the report quotes it: bounded, so that a message of
// many long garbage rows costs no more than its own length to report.
std::string garbageQuote(std::string_view row, std::size_t quoteBytes)
{
    if (row.size() <= quoteBytes)
        return std::string(row);
    return std::string(row.substr(0, quoteBytes)) + " ... (" + std::to_string(row.size()) + " bytes)";
}

} // namespace

TClientAdminList::TClientAdminList(vesper::ClientHost& host)
    : host_(host)
{
}

TClientAdminList::~TClientAdminList()
{
    Clear();
}

void TClientAdminList::append(std::unique_ptr<TClientAdmin> record)
{
    if (record->theCNb >= 0 && record->theCNb < vesper::maxClients)
        byNumber_[static_cast<std::size_t>(record->theCNb)] = record.get();
    records_.push_back(std::move(record));
}

int TClientAdminList::indexOf(const TClientAdmin* record) const
{
    for (std::size_t i = 0; i < records_.size(); ++i)
        if (records_[i].get() == record)
            return static_cast<int>(i);
    return -1;
}

void TClientAdminList::Clear()
{
    byNumber_.fill(nullptr);
    while (!records_.empty())
        records_.erase(records_.begin());
}

TClientAdmin* TClientAdminList::FindByCNb(std::int32_t number) const
{
    if (number >= 0 && number < vesper::maxClients)
        return byNumber_[static_cast<std::size_t>(number)];
    for (const auto& record : records_)
        if (record->theCNb == number)
            return record.get();
    return nullptr;
}

TClientAdmin* TClientAdminList::FindByConnection(vesper::ConnectionId id) const
{
    if (id == vesper::noConnection)
        return nullptr;
    for (const auto& record : records_)
        if (record->connection() == id)
            return record.get();
    return nullptr;
}

void TClientAdminList::HandleMessages()
{
    Pass pass;
    try {
        connectionsPhase(pass);
    } catch (const std::exception& e) {
        report(vesper::exceptionReport("TClientAdminList", "HandleMessages", e.what()));
    }
    // Places given back: newcomers held in the listen queue come in, also
    // after a pass that failed.
    if (TIcsTcpServer* server = host_.tcpServer())
        server->ResumeAccepting();
}

TClientAdminList::Connection& TClientAdminList::connectionAt(int p, vesper::DateTime now)
{
    const vesper::ConnectionId id = host_.tcpServer()->tcpPortList().at(p).connectionId();
    return connections_.try_emplace(id, Connection { now, now, 0, std::nullopt, now, false, 0, {} })
        .first->second;
}

vesper::ConnectionFacts TClientAdminList::factsOf(
    int p, const Connection& connection, vesper::DateTime now) const
{
    const TIcsTcpPort& port = host_.tcpServer()->tcpPortList().at(p);
    vesper::ConnectionFacts facts;
    facts.claimed = FindByConnection(port.connectionId()) != nullptr
        || (connection.lastClaim
            && vesper::wholeSecondsBetween(*connection.lastClaim, now) <= unclaimedLimitSeconds);
    facts.waitingForLongMessagePlace = port.waitingForLongMessagePlace();
    facts.holdsUnfinishedRow = !port.dataReceived().empty();
    facts.quietSeconds = vesper::wholeSecondsBetween(connection.lastHeard, now);
    facts.secondsSinceMessage = vesper::wholeSecondsBetween(connection.lastMessage, now);
    return facts;
}

bool TClientAdminList::abandoned(int p, const Connection& connection, vesper::DateTime now) const
{
    return vesper::abandoned(factsOf(p, connection, now));
}

void TClientAdminList::connectionsPhase(Pass& pass)
{
    TIcsTcpServer* server = host_.tcpServer();
    if (server == nullptr)
        return;
    messagesPhase(pass);
    TIcsTcpPortList& ports = server->tcpPortList();
    int p = 0;
    while (p < ports.count()) {
        TIcsTcpPort& port = ports.at(p);
        const vesper::DateTime now = vesper::now();
        Connection& connection = connectionAt(p, now);

        if (port.nbOfBytesReceived() != connection.bytesHeard) {
            connection.bytesHeard = port.nbOfBytesReceived();
            connection.lastHeard = now;
        }

        if (port.closing()) {
            // Ending: everything it sent before it saw our end is handled,
            // but it no longer becomes any client's connection.
            dispatchHeld(p, pass, false);
            if (vesper::closingOver(port.IcsState() == ICSCLOSED, connection.endedToMakeRoom,
                    vesper::wholeSecondsBetween(port.closingSince(), now),
                    vesper::wholeSecondsBetween(connection.lastHeard, now))) {
                removeConnection(p);
                continue;
            }
            ++p;
            continue;
        }

        if (port.IcsState() == ICSCLOSED) {
            // A closed connection gives its place back at once; its last
            // rows before the close are not lost.
            dispatchHeld(p, pass);
            bool named = false;
            std::vector<std::string> closedOf;
            for (const auto& record : records_) {
                if (record->connection() != port.connectionId())
                    continue;
                named = true;
                closedOf.push_back(std::to_string(record->theCNb));
                report(">ICSCLOSED of aClientAdmin#" + closedOf.back()
                    + "> TcpClientConnIndex: " + std::to_string(p) + " -> -1");
                setConnectionOf(*record, vesper::noConnection, now);
            }
            if (!named && !connection.lastClaim)
                report(">!removing unassigned IcsTcpPort> " + std::to_string(p));
            removeConnection(p);
            for (const std::string& n : closedOf)
                host_.writeToOwnLog(2, "ICSCLOSED of aClientAdmin#" + n);
            continue;
        }

        if (abandoned(p, connection, now)) {
            const auto since = std::max(port.thisStatSince(), connection.firstSeen);
            if (vesper::wholeSecondsBetween(since, now) > unclaimedLimitSeconds) {
                // Whatever it still holds could yet name a client; if so it stays.
                dispatchHeld(p, pass);
                if (abandoned(p, connection, now)) {
                    report(">!removing unassigned IcsTcpPort> " + std::to_string(p));
                    port.BeginGracefulClose();
                }
            }
        }
        ++p;
    }
    makeRoom(pass, vesper::now());
}

void TClientAdminList::messagesPhase(Pass& pass)
{
    TIcsTcpPortList& ports = host_.tcpServer()->tcpPortList();
    const int count = ports.count();
    lastCycleTook_ = false;
    if (count == 0)
        return;
    int first = 0;
    for (int p = 0; p < count && resumeAt_ != vesper::noConnection; ++p)
        if (ports.at(p).connectionId() == resumeAt_)
            first = p;
    resumeAt_ = vesper::noConnection;
    const auto started = std::chrono::steady_clock::now();
    bool taken = false;
    const vesper::ScopeExit note([this, &taken] { lastCycleTook_ = taken; });
    for (bool round = true; round;) {
        round = false;
        for (int k = 0; k < count; ++k) {
            const int p = (first + k) % count;
            TIcsTcpPort& port = ports.at(p);
            if (port.closing())
                continue;
            std::size_t share = 0;
            bool tookHere = false;
            while (share < roundShareBytes) {
                // While the log files are behind, not even one message is
                // taken: the rows wait in the kernel until the writer caught up.
                if ((taken && std::chrono::steady_clock::now() - started >= messageBudget_)
                    || host_.logFiles().behind()) {
                    // The next cycle begins with the connection whose turn
                    // this was, or after it when it had its message.
                    resumeAt_ = ports.at(tookHere ? (p + 1) % count : p).connectionId();
                    return;
                }
                // A message that fails costs neither the other connections their
                // turn nor the upkeep of the pass.
                const std::size_t bytes = dispatchNext(p, pass, true, "HandleMessages");
                if (bytes == 0)
                    break;
                taken = tookHere = round = true;
                share += bytes;
                connectionAt(p, vesper::now()).lastMessage = vesper::now();
            }
        }
    }
}

bool TClientAdminList::messagesWaiting() const
{
    TIcsTcpServer* server = host_.tcpServer();
    if (server == nullptr || host_.logFiles().behind())
        return false;
    if (lastCycleTook_)
        return true;
    TIcsTcpPortList& ports = server->tcpPortList();
    for (int p = 0; p < ports.count(); ++p)
        if (!ports.at(p).closing() && ports.at(p).HoldsMessage())
            return true;
    return false;
}

void TClientAdminList::makeRoom(Pass& pass, vesper::DateTime now)
{
    TIcsTcpServer& server = *host_.tcpServer();
    if (auto line = placesShort_.close(now))
        host_.writeToOwnLog(1, *line);
    noteTurnedAway(server, now);
    if (server.placesTaken() < server.maxConnections())
        return;
    // Every place is taken: a crowd of idle or trickling connections must
    // not shut a real client out. The one the policy lets go that has been
    // silent (or whose row has stalled) longest goes, without losing what
    // it sent, so that a place stays free for a newcomer.
    TIcsTcpPortList& ports = server.tcpPortList();
    int victim = -1;
    vesper::DateTime since {};
    vesper::ConnectionFacts victimFacts;
    for (int p = 0; p < ports.count(); ++p) {
        if (ports.at(p).closing())
            continue;
        const Connection& connection = connectionAt(p, now);
        const vesper::ConnectionFacts facts = factsOf(p, connection, now);
        if (!vesper::endableToMakeRoom(facts))
            continue;
        const vesper::DateTime idleSince = std::min(connection.lastHeard, connection.lastMessage);
        if (victim < 0 || idleSince < since) {
            victim = p;
            since = idleSince;
            victimFacts = facts;
        }
    }
    if (victim < 0)
        return;
    dispatchHeld(victim, pass);
    report(">!removing unassigned IcsTcpPort> " + std::to_string(victim));
    notePlacesShort(ports.at(victim), victimFacts, now);
    connectionAt(victim, now).endedToMakeRoom = true;
    ports.at(victim).BeginGracefulClose();
}

void TClientAdminList::notePlacesShort(
    const TIcsTcpPort& ended, const vesper::ConnectionFacts& facts, vesper::DateTime now)
{
    const std::string why = facts.holdsUnfinishedRow && !vesper::abandoned(facts)
        ? "its row unfinished for " + std::to_string(facts.secondsSinceMessage) + " s"
        : "silent for " + std::to_string(facts.quietSeconds) + " s";
    if (auto line = placesShort_.ended(
            "the connection from " + ended.PartnerIpAddress() + " (" + why + ", no client's)", now))
        host_.writeToOwnLog(1, *line);
}

void TClientAdminList::noteTurnedAway(const TIcsTcpServer& server, vesper::DateTime now)
{
    const std::uint64_t turnedAway = server.newcomersTurnedAway() - turnedAwaySeen_;
    turnedAwaySeen_ += turnedAway;
    if (auto line = placesShort_.turnedAway(static_cast<int>(turnedAway), now))
        host_.writeToOwnLog(1, *line);
}

bool TClientAdminList::assignmentPending(const TClientAdmin& record) const
{
    return record.theCNb >= 0 && record.theCNb < vesper::maxClients
        && assignments_[static_cast<std::size_t>(record.theCNb)].pending;
}

void TClientAdminList::noteAssignment(
    TClientAdmin& record, vesper::ConnectionId from, int p, vesper::DateTime now)
{
    if (record.theCNb < 0 || record.theCNb >= vesper::maxClients)
        return;
    const auto k = static_cast<std::size_t>(record.theCNb);
    // The line names where the client came from at its last change, also
    // when it is written later.
    const vesper::ConnectionId to = record.connection();
    if (to != assignments_[k].holder)
        assignmentFrom_[k] = from;
    if (!vesper::assignmentLineDue(assignments_[k], to, now))
        return;
    const std::string n = std::to_string(record.theCNb);
    report(">new tcp-assignement of aClientAdmin#" + n + "> TcpClientConnIndex: "
        + std::to_string(host_.tcpServer()->tcpPortList().indexOf(assignmentFrom_[k])) + " -> "
        + std::to_string(p));
    host_.writeToOwnLog(2, "new tcp-assignement of aClientAdmin#" + n);
}

void TClientAdminList::dispatchMessage(int p, std::string_view message, Pass& pass, bool claims)
{
    // Rows are cut as a table's whole text is cut, and each row's cells are
    // found in one pass over it, without copying them: a client decides how
    // many rows and cells a message has, so nothing here may cost more than
    // the message's length. What is the same for every row of the message
    // (the time, the connection's record) is looked up once.
    std::vector<std::string_view>& cells = pass.cellViews;
    constexpr std::size_t rowCells = vesper::msg::textCell + 2;
    int garbageRows = 0;
    const vesper::DateTime now = vesper::now();
    TIcsTcpServer* const server = host_.tcpServer();
    // DispatchMessage may hand in a message of no listed connection.
    Connection* const listed
        = server != nullptr && p >= 0 && p < server->tcpPortList().count() ? &connectionAt(p, now) : nullptr;
    Connection* connection = claims ? listed : nullptr;
    const vesper::ConnectionId id
        = listed != nullptr ? server->tcpPortList().at(p).connectionId() : vesper::noConnection;
    pass.receivedAt.clear();
    pass.answers.clear();
    vesper::forward::SyslogForwarder* const forwarder = host_.forwarder();
    std::optional<std::string_view> numberCell;
    TClientAdmin* record = nullptr;
    // A message handed in by no connection (the own console) speaks for anyone.
    const std::vector<std::string>* const peerNames
        = listed != nullptr ? &server->tcpPortList().at(p).tlsPeerNames() : nullptr;
    int foreignRows = 0;
    bool speaks = true;
    vesper::forEachLine(message, [&](std::string_view row) {
        // The header and the text cell are all that is looked at (the
        // sixth holds the rest); a log row's cells are taken from the row.
        vesper::msg::splitCells(row, cells, rowCells);
        if (cells.size() < vesper::msg::headerCells) {
            if (++garbageRows <= garbageRowsReported)
                report("> garbage tcpMsg received: " + garbageQuote(row, garbageQuoteBytes) + "\r\n");
            return;
        }
        const std::string_view command = cells[1];
        if (command == vesper::msg::tellRefused) {
            // A message of nothing but questions must not make answers
            // beyond what the connection's output queue takes anyway.
            if (listed != nullptr && pass.answers.size() < vesper::kOutputQueueLimit) {
                if (!pass.answers.empty())
                    pass.answers += vesper::protocol::messageEnd;
                pass.answers += answerRefused(*listed, cells[0], now);
            }
            return;
        }
        // A message's rows nearly always name one client: its number is
        // read again only when the cell differs from the row before.
        if (cells[0] != numberCell) {
            numberCell = cells[0];
            const auto number = vesper::parseInt32(cells[0]);
            record = number ? findOrMake(*number) : nullptr;
            speaks = record == nullptr || peerNames == nullptr
                || vesper::speaksFor(record->tlsClientName, *peerNames);
        }
        if (record == nullptr) {
            if (listed != nullptr)
                noteRefused(*listed, [&] { return unknownClientReason(cells[0]); });
            return;
        }
        if (!speaks) {
            // Counted like garbage: the row never reaches the client, and
            // the connection does not become where its commands go.
            if (++foreignRows <= garbageRowsReported)
                report("> refused tcpMsg for aClientAdmin#" + std::to_string(record->theCNb)
                    + ": the connection's certificate does not name " + record->tlsClientName
                    + " (VesperClient[" + std::to_string(record->theCNb) + "].TlsClientName)");
            noteRefused(*listed, [&] {
                return "this connection may not speak for client " + std::to_string(record->theCNb)
                    + ": its certificate does not name " + record->tlsClientName;
            });
            return;
        }
        host_.countRow(record->theCNb);
        if (claims) {
            // The connection a client's latest row came on is where its
            // commands go.
            if (connection != nullptr) {
                const vesper::ConnectionId from = record->connection();
                setConnectionOf(*record, id, now);
                if (from != id || assignmentPending(*record))
                    noteAssignment(*record, from, p, now);
                connection->lastClaim = now;
            }
        }
        if (command == vesper::msg::wrToCons) {
            if (vesper::ConsoleBuffer* console = host_.clientConsole(record->theCNb)) {
                // A console row without its text cell is reported and
                // costs only itself: the rows behind it may be log rows.
                if (cells.size() <= vesper::msg::textCell) {
                    report(vesper::exceptionReport("TClientAdminList", "HandleMessages",
                        "List index out of bounds (" + std::to_string(vesper::msg::textCell) + ")"));
                    return;
                }
                console->append(std::string(cells[vesper::msg::textCell]), now);
            }
        } else if (command == vesper::msg::wrToLog) {
            vesper::msg::logEntryLines(cells, rowCells, pass.logLines);
            if (!logEntryDone(*record, pass, now)) {
                // Rows dropped at a full buffer are reported once per episode.
                if (!record->droppingLogRows())
                    report(">CannotLogfileEntry aClientAdmin#" + std::to_string(record->theCNb));
                if (listed != nullptr)
                    noteRefused(*listed, [&] {
                        return "the log file of client " + std::to_string(record->theCNb)
                            + " cannot take rows (the server's own console says why)";
                    });
            } else if (forwarder != nullptr) {
                const auto fromSentCell = static_cast<std::size_t>(cells[3].data() - row.data());
                forwarder->forwardRow(record->theCNb, record->PresentOnName, row.substr(fromSentCell));
            }
        }
    });
    if (foreignRows > garbageRowsReported)
        report("> refused tcpMsg: " + std::to_string(foreignRows - garbageRowsReported)
            + " more rows in this message for a client this connection may not speak for");
    if (garbageRows > garbageRowsReported)
        report("> garbage tcpMsg received: " + std::to_string(garbageRows - garbageRowsReported)
            + " more garbage rows in this message");
    // A client that cannot take its answers learns nothing, as when its
    // connection is lost: it asked, and waits for the answer in vain.
    if (!pass.answers.empty())
        server->SendTo(id, pass.answers);
}

TClientAdmin* TClientAdminList::findOrMake(std::int32_t number)
{
    if (TClientAdmin* record = FindByCNb(number))
        return record;
    std::unique_ptr<TClientAdmin> made = host_.makeUnknownClient(number);
    if (made == nullptr)
        return nullptr;
    TClientAdmin* record = made.get();
    append(std::move(made));
    return record;
}

bool TClientAdminList::logEntryDone(TClientAdmin& record, Pass& pass, vesper::DateTime now)
{
    if (record.logRowFormat == vesper::LogRowFormat::Cells)
        return record.LogfileEntryDone(pass.logLines);
    // The rows of one message were received together: one time for all.
    if (pass.receivedAt.empty())
        vesper::appendIso8601(pass.receivedAt, now);
    pass.rowText.clear();
    vesper::appendLogRow(pass.rowText, record.logRowFormat, pass.receivedAt, record.theCNb, pass.logLines);
    const std::string_view line = pass.rowText;
    return record.LogfileEntryDone(std::span(&line, 1));
}

void TClientAdminList::noteRefused(Connection& connection, const std::function<std::string()>& reason)
{
    // Only the first reason since the last answer is kept: a flood of
    // refused rows costs a count each.
    if (connection.refusedRows++ == 0)
        connection.refusedReason = reason();
}

std::string TClientAdminList::answerRefused(
    Connection& connection, std::string_view asked, vesper::DateTime now)
{
    std::string row(asked.substr(0, refusedNumberBytes));
    row += vesper::protocol::cellSeparator;
    row += vesper::msg::refused;
    row += vesper::protocol::cellSeparator;
    row += std::to_string(connection.refusedRows);
    row += vesper::protocol::cellSeparator;
    row += vesper::formatDateTime(host_.dateTimeFormat(), now);
    row += vesper::protocol::cellSeparator;
    row += connection.refusedReason;
    connection.refusedRows = 0;
    connection.refusedReason.clear();
    return row;
}

std::string TClientAdminList::unknownClientReason(std::string_view numberCell) const
{
    const auto number = vesper::parseInt32(numberCell);
    if (number && *number >= 0 && *number < vesper::maxClients)
        return "no client " + std::to_string(*number) + " in " + host_.propertyFile();
    std::string quoted = garbageQuote(numberCell, refusedNumberBytes);
    return "\"" + quoted + "\" is no client number (0 to " + std::to_string(vesper::maxClients - 1) + ")";
}

void TClientAdminList::dispatchHeld(int p, Pass& pass, bool claims)
{
    while (dispatchNext(p, pass, claims, "HandleMessages") > 0) { }
}

void TClientAdminList::removeConnection(int p)
{
    TIcsTcpPortList& ports = host_.tcpServer()->tcpPortList();
    const vesper::ConnectionId id = ports.at(p).connectionId();
    connections_.erase(id);
    ports.DeleteAndFree(p);
    for (const auto& record : records_)
        if (record->connection() == id)
            setConnectionOf(*record, vesper::noConnection, vesper::now());
}

void TClientAdminList::setConnectionOf(TClientAdmin& record, vesper::ConnectionId id, vesper::DateTime now)
{
    const bool spokenFor = record.connection() != vesper::noConnection;
    record.setConnection(id);
    if (spokenFor == (id != vesper::noConnection))
        return;
    // Only the server writes these lines, and in the order of the rows: the
    // mark of a connection comes before its first console line and after
    // its last.
    if (vesper::ConsoleBuffer* console = host_.clientConsole(record.theCNb))
        console->append(spokenFor ? vesper::disconnectedMark(now) : vesper::connectedMark(now), now,
            vesper::ConsoleLineKind::Mark);
}

vesper::CommandOutcome TClientAdminList::SendCommand(std::int32_t client, const std::string& command)
{
    TClientAdmin* record = FindByCNb(client);
    vesper::ConsoleBuffer* console = host_.clientConsole(client);
    if (record == nullptr || console == nullptr)
        return vesper::CommandOutcome::NoSuchClient;
    if (record->CurrentTcpConnState() != cliConnected) {
        console->append(">!TClientAdmin> cannot transmit: " + command);
        console->append(">TClientAdmin.CurrentTcpConnState> "
            + TClientAdmin::TcpConnStateStr(record->CurrentTcpConnState()));
        return vesper::CommandOutcome::NotConnected;
    }
    TTsvDb table;
    table.reports = &host_.reports();
    vesper::msg::putCmdOfConsRow(table, record->theCNb, command, host_.dateTimeFormat(), vesper::now());
    switch (host_.tcpServer()->SendTo(record->connection(), table.text())) {
    case TIcsTcpServer::SendOutcome::Sent:
        return vesper::CommandOutcome::Sent;
    case TIcsTcpServer::SendOutcome::QueueFull:
        console->append(">!TClientAdmin> cannot transmit: " + command);
        console->append(">TClientAdmin> the client has not read the commands sent before ("
            + std::to_string(vesper::kOutputQueueLimit) + " bytes wait)");
        return vesper::CommandOutcome::QueueFull;
    case TIcsTcpServer::SendOutcome::NotOpen:
        break;
    }
    console->append(">!TClientAdmin> cannot transmit: " + command);
    console->append(">TClientAdmin> its connection is being ended or was lost");
    return vesper::CommandOutcome::ConnectionEnding;
}

void TClientAdminList::DispatchAllHeld()
{
    TIcsTcpServer* server = host_.tcpServer();
    if (server == nullptr)
        return;
    Pass pass;
    try {
        // A client that connected just before the stop may still wait in the
        // listen queue with its rows; take it in like any new connection.
        server->AcceptPending();
    } catch (const std::exception& e) {
        report(vesper::exceptionReport("TClientAdminList", "DispatchAllHeld", e.what()));
    }
    const auto drainUntil = std::chrono::steady_clock::now() + stopDrainTime;
    TIcsTcpPortList& ports = server->tcpPortList();
    // What the kernel holds for each connection now is what reached this
    // machine before the stop: all of it is handled, whatever the clients
    // send meanwhile, before any connection gets more than its share.
    std::vector<std::size_t> due(static_cast<std::size_t>(ports.count()));
    for (int p = 0; p < ports.count(); ++p)
        due[static_cast<std::size_t>(p)] = ports.at(p).icsSocket().bytesWaiting();
    // Read in pieces, each dispatched before the next is read: what the
    // kernel holds for all connections together never sits in memory.
    const auto readAndDispatch = [&](int p, std::size_t maxBytes) {
        TIcsTcpPort& port = ports.at(p);
        const std::size_t read = maxBytes > 0 ? port.ReadKernelBuffer(maxBytes) : 0;
        // One bad row must not cost the rows behind it: each message on its own.
        // A connection being ended becomes no client's, as in a pass.
        while (dispatchNext(p, pass, !port.closing(), "DispatchAllHeld") > 0) { }
        return read;
    };
    for (int p = 0; p < ports.count(); ++p) {
        std::size_t& left = due[static_cast<std::size_t>(p)];
        do {
            const std::size_t read = readAndDispatch(p, std::min(left, stopReadPiece));
            if (read == 0)
                break;
            left -= std::min(left, read);
        } while (left > 0);
    }
    // Then what came since, a piece of each connection in turn, while the
    // stop is younger than stopDrainTime: a client that sends on cannot hold it.
    for (bool more = true; more && std::chrono::steady_clock::now() < drainUntil;) {
        more = false;
        for (int p = 0; p < ports.count() && std::chrono::steady_clock::now() < drainUntil; ++p)
            more = readAndDispatch(p, stopReadPiece) > 0 || more;
    }
    noteTurnedAway(*server, vesper::now());
    if (auto line = placesShort_.close(vesper::now(), true))
        host_.writeToOwnLog(1, *line);
}

void TClientAdminList::DispatchMessage(int p, const std::string& message)
{
    Pass pass;
    dispatchReported(p, message, pass, true, "HandleMessages");
}

std::size_t TClientAdminList::dispatchNext(int p, Pass& pass, bool claims, const char* operation)
{
    // The message is dispatched where it lies in the connection's buffer,
    // which nothing reads into meanwhile, and dropped after.
    TIcsTcpPort& port = host_.tcpServer()->tcpPortList().at(p);
    std::string_view message;
    if (!port.PeekReceivedMsg(message))
        return 0;
    const std::size_t bytes = message.size() + 2;
    // Dropped whatever escapes the dispatch, so that no message is dispatched
    // twice (the message is gone once the offset moves; what may fail after
    // is giving memory back, which changes nothing).
    const vesper::ScopeExit drop([&port] {
        try {
            port.DropReceivedMsg();
        } catch (...) {
        }
    });
    dispatchReported(p, message, pass, claims, operation);
    return bytes;
}

void TClientAdminList::dispatchReported(
    int p, std::string_view message, Pass& pass, bool claims, const char* operation)
{
    // The unexpected (memory running out) costs this message only.
    try {
        dispatchMessage(p, message, pass, claims);
    } catch (const std::exception& e) {
        report(vesper::exceptionReport("TClientAdminList", operation, e.what()));
    }
}

std::string TClientAdminList::GetContentStr() const
{
    std::string text = ">Content of TClientAdminList> " + std::to_string(count()) + "\r\n";
    for (const auto& record : records_)
        text += record->GetContentStr();
    return text;
}

void TClientAdminList::report(std::string line) const
{
    host_.ownConsole().append(std::move(line));
}
