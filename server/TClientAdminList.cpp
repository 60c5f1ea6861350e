/*
 * Ties client records to connections, consoles and the check list in each main cycle. Received
 * messages are split into rows, and each row finds its record by the client number in its first
 * cell; that also assigns the connection to the record. From there the text goes to the client's
 * console or to its log file and the syslog forwarder, while commands typed into consoles travel
 * the other way. Records refer to connections by position, so connections must be removed through
 * removeConnection, which corrects the positions. At stop, DispatchAllHeld sends the remaining
 * messages down the same path.
 */
#include "TClientAdminList.h"

#include "ClientMessage.h"
#include "IntText.h"
#include "ServerText.h"
#include "TClientAdmin.h"
#include "TtcpVesperSrvMainForm.h"

#include "PropertyEtcUtils.h"
#include "SimpleDebugFrm.h"
#include "SyslogForwarder.h"
#include "TcpIcsSocketWrp.h"

#include <QListWidget>

#include <algorithm>
#include <exception>

// The working objects of one HandleMessages pass.
struct TClientAdminList::Pass {
    // Takes incoming messages apart and also builds outgoing command rows, so each use clears it
    // when done.
    TTsvDb table;
    vesper::StringList cells;
};

TClientAdminList::TClientAdminList(TtcpVesperSrvMainForm* mainForm)
    : theMainForm(mainForm)
{
}

TClientAdminList::~TClientAdminList()
{
    Clear();
}

void TClientAdminList::append(std::unique_ptr<TClientAdmin> record)
{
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
    // Erasing one at a time from the front fixes the order of destruction, which vector::clear
    // leaves open.
    while (!records_.empty())
        records_.erase(records_.begin());
}

TClientAdmin* TClientAdminList::FindByCNb(std::int32_t number) const
{
    for (const auto& record : records_)
        if (record->theCNb == number)
            return record.get();
    return nullptr;
}

// Returns the first match, although several records can name the same connection.
TClientAdmin* TClientAdminList::FindByConnIndex(std::int32_t index) const
{
    for (const auto& record : records_)
        if (record->theTcpClientConnIndex == index)
            return record.get();
    return nullptr;
}

void TClientAdminList::UpdateCheckListBox()
{
    QListWidget& box = *theMainForm->theCheckListBox;
    // One item more than there are records: 5 records need 6 items. Items are only added here,
    // never removed.
    while (box.count() < count() + 1) {
        auto* item = new QListWidgetItem(QStringLiteral("dummy"), &box);
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
        item->setCheckState(Qt::Unchecked);
    }
    const QString header = QLatin1String(headerItemText);
    QListWidgetItem* headerItem = box.item(0);
    if (headerItem->text() != header) {
        headerItem->setText(header);
        // A header line: no check box, cannot be checked.
        headerItem->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
        // Taking the flag away is not enough: Qt draws the box as long as the item holds a check
        // state.
        headerItem->setData(Qt::CheckStateRole, QVariant());
    }
    for (int k = 0; k < count(); ++k) {
        TClientAdmin* record = at(k);
        QListWidgetItem* item = box.item(k + 1);
        const QString text = QString::fromLocal8Bit(record->PresentOnStr());
        if (item->text() != text)
            item->setText(text);
        // The mark is acted on in each cycle, not only when it changes. Opening an open console or
        // closing an absent one is harmless, so repeating the call costs little.
        if (item->checkState() == Qt::Checked)
            record->DebugConsoleOpened();
        else
            record->DebugConsoleClosed();
    }
}

void TClientAdminList::HandleMessages()
{
    Pass pass;
    try {
        // Connections come first, so text for a console is among its pending lines before that
        // console is polled. An exception here leaves the consoles until the next cycle.
        connectionsPhase(pass);
        consolesPhase(pass);
    } catch (const std::exception& e) {
        report(vesper::exceptionReport("TClientAdminList", "HandleMessages", e.what()));
    }
}

void TClientAdminList::connectionsPhase(Pass& pass)
{
    TIcsTcpServer* server = theMainForm->theIcsTcpServer.get();
    if (server == nullptr)
        return;
    TIcsTcpPortList& ports = server->tcpPortList();
    int p = 0;
    // p advances only past a connection that stays. After a removal the next one has moved into
    // position p, and the reference to the old port must not be used again.
    while (p < ports.count()) {
        const TIcsTcpPort& port = ports.at(p);
        std::string message;
        // One message per connection and cycle keeps a busy client from holding up the others.
        if (ports.at(p).TakeReceivedMsg(message))
            dispatchMessage(p, message, pass);

        // Asked after the dispatch, because the message just taken may have claimed the
        // connection. An unclaimed connection leaves by age alone, even when it is already closed.
        if (FindByConnIndex(p) == nullptr) {
            const auto age = vesper::wholeSecondsBetween(port.thisStatSince(), vesper::now());
            // With a limit of 10, a connection at 10 whole seconds stays and one at 11 goes.
            if (age > unclaimedLimitSeconds) {
                // Whatever it still holds could yet name a client; if so it stays.
                dispatchHeld(p, pass);
                if (FindByConnIndex(p) == nullptr) {
                    report(">!removing unassigned IcsTcpPort> " + std::to_string(p));
                    removeConnection(p);
                    continue;
                }
            }
        } else if (port.IcsState() == ICSCLOSED) {
            // A client's last rows before its close are not lost.
            dispatchHeld(p, pass);
            // Every record that claims it has lost it, not only the first.
            std::vector<std::string> closedOf;
            for (const auto& record : records_) {
                if (record->theTcpClientConnIndex != p)
                    continue;
                // The numbers are kept for the own log below; once the positions are reset, no
                // record tells which connection it had.
                closedOf.push_back(std::to_string(record->theCNb));
                report(">ICSCLOSED of aClientAdmin#" + closedOf.back()
                    + "> TcpClientConnIndex: " + std::to_string(p) + " -> -1");
                record->theTcpClientConnIndex = -1;
            }
            removeConnection(p);
            for (const std::string& n : closedOf)
                theMainForm->WriteToOwnLog(2, "ICSCLOSED of aClientAdmin#" + n);
            continue;
        }
        ++p;
    }
}

// Handles each row of the message by itself, so one connection may carry rows for several clients.
// A bad row is passed over and the rows after it still count.
void TClientAdminList::dispatchMessage(int p, const std::string& message, Pass& pass)
{
    TTsvDb& table = pass.table;
    vesper::StringList& cells = pass.cells;
    table.setText(message);
    for (int row = 0; row < table.count(); ++row) {
        table.GetRowData(row, cells);
        if (cells.count() < vesper::msg::headerCells) {
            report("> garbage tcpMsg received: " + table.text());
            continue;
        }
        const auto number = vesper::parseInt32(cells.get(0));
        TClientAdmin* record = number ? FindByCNb(*number) : nullptr;
        // A first cell that is no number, or names no configured client, is dropped without a
        // report.
        if (record == nullptr)
            continue;
        const std::string n = std::to_string(record->theCNb);
        // The latest connection to name a client wins. If client 4 held position 2 and now sends
        // over position 7, its record changes to 7; position 2, unless another record names it, is
        // later removed by age.
        if (record->theTcpClientConnIndex != p) {
            report(">new tcp-assignement of aClientAdmin#" + n + "> TcpClientConnIndex: "
                + std::to_string(record->theTcpClientConnIndex) + " -> " + std::to_string(p));
            record->theTcpClientConnIndex = p;
            theMainForm->WriteToOwnLog(2, "new tcp-assignement of aClientAdmin#" + n);
        }
        // The connection has been assigned by now, so a row with any other command still claims it
        // for the client.
        const std::string& command = cells.get(1);
        if (command == vesper::msg::wrToCons) {
            // Without an open console the text is dropped; console rows are not kept for later.
            if (TSimpleDebugForm* console
                = theMainForm->theClientDebugFormList->FindByClientNo(record->theCNb))
                console->pendingLines.append(cells.get(vesper::msg::textCell));
        } else if (command == vesper::msg::wrToLog) {
            // Forwarding depends on the log: a row the log file did not take is not forwarded
            // either.
            if (!record->LogfileEntryDone(vesper::msg::logEntryText(cells)))
                report(">CannotLogfileEntry aClientAdmin#" + n);
            else if (theMainForm->theSyslogForwarder != nullptr)
                theMainForm->theSyslogForwarder->forwardRow(record->theCNb, record->PresentOnName, cells);
        }
    }
    table.clear();
}

// Needs an existing server and a valid p. Dispatching changes records but removes no connection,
// so the port reference holds through the whole loop.
void TClientAdminList::dispatchHeld(int p, Pass& pass)
{
    TIcsTcpPort& port = theMainForm->theIcsTcpServer->tcpPortList().at(p);
    std::string message;
    while (port.TakeReceivedMsg(message))
        dispatchMessage(p, message, pass);
}

void TClientAdminList::removeConnection(int p)
{
    theMainForm->theIcsTcpServer->tcpPortList().DeleteAndFree(p);
    // Positions follow the shortened list. After removing 2, a record at 2 gets -1, one at 3 gets
    // 2, one at 5 gets 4, and those at -1, 0 or 1 keep theirs.
    for (const auto& record : records_) {
        if (record->theTcpClientConnIndex == p)
            record->theTcpClientConnIndex = -1;
        else if (record->theTcpClientConnIndex > p)
            --record->theTcpClientConnIndex;
    }
}

// Polls each client console, sends a typed command to the client and closes the console when
// asked. As with the connections, the position advances only past a console that stays.
void TClientAdminList::consolesPhase(Pass& pass)
{
    TSimpleDebugFormList& consoles = *theMainForm->theClientDebugFormList;
    int i = 0;
    while (i < consoles.count()) {
        TSimpleDebugForm* console = consoles.at(i);
        std::string command;
        bool closed = false;
        if (!console->PollConsole(command, closed)) {
            ++i;
            continue;
        }
        TClientAdmin* record = FindByCNb(console->clientNo);
        if (record == nullptr) {
            ++i;
            continue;
        }
        // A command and a close can come from the same poll; the command goes first, while the
        // console is still there to show a refusal.
        if (!command.empty()) {
            if (record->CurrentTcpConnState() == cliConnected) {
                vesper::msg::putCmdOfConsRow(
                    pass.table, record->theCNb, command, theMainForm->dateTimeFormatStr, vesper::now());
                theMainForm->theIcsTcpServer->SendTcpMsg(record->theTcpClientConnIndex, pass.table.text());
                pass.table.clear();
            } else {
                console->pendingLines.append(">!TClientAdmin> cannot transmit: " + command);
                console->pendingLines.append(">TClientAdmin.CurrentTcpConnState> "
                    + TClientAdmin::TcpConnStateStr(record->CurrentTcpConnState()));
            }
        }
        // After a successful close the next console sits at position i. If closing fails, the
        // console is stepped over, or the loop could stay on it.
        if (closed && record->DebugConsoleClosed())
            continue;
        ++i;
    }
}

void TClientAdminList::DispatchAllHeld()
{
    TIcsTcpServer* server = theMainForm->theIcsTcpServer.get();
    if (server == nullptr)
        return;
    Pass pass;
    // A failure while taking in connections or bytes is reported, and the messages already
    // received are still dispatched below.
    try {
        // A client that connected just before the stop may still wait in the
        // listen queue with its rows; take it in like any new connection.
        server->AcceptPending();
        // Comes after AcceptPending, so that the bytes of connections just accepted are read as
        // well.
        server->DrainKernelBuffers();
    } catch (const std::exception& e) {
        report(vesper::exceptionReport("TClientAdminList", "DispatchAllHeld", e.what()));
    }
    // One bad row must not cost the rows behind it: each message on its own.
    for (int p = 0; p < server->tcpPortList().count(); ++p) {
        std::string message;
        while (server->tcpPortList().at(p).TakeReceivedMsg(message)) {
            try {
                dispatchMessage(p, message, pass);
            } catch (const std::exception& e) {
                report(vesper::exceptionReport("TClientAdminList", "DispatchAllHeld", e.what()));
            }
        }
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
    // The target is looked up on every call, because the main window switches to another line list
    // when its own console opens or closes.
    theMainForm->ownConsoleLines->append(std::move(line));
}
