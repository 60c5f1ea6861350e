/*
 * Holds one client's record: its settings, the position of its connection and the log file its
 * rows go to. The settings are read once from the property list; the connection state is worked
 * out anew on every request. The dispatch of received rows hands log text to the record, and the
 * check list opens and closes the client's console through it. Console, files and server belong to
 * the host, so the record looks them up there when it needs them. Failures in console and log
 * operations are caught and become lines in the own console, so one client's trouble does not stop
 * the others.
 */
#include "TClientAdmin.h"

#include "BlankText.h"
#include "ClientHost.h"
#include "ConsoleColor.h"
#include "IntText.h"
#include "ProgramPath.h"
#include "ServerText.h"
#include "StringList.h"
#include "TcpVesperBase.h"

#include "PropertyEtcUtils.h"
#include "SimpleDebugFrm.h"
#include "TcpIcsSocketWrp.h"

#include <QListWidget>

#include <exception>
#include <memory>

namespace {
const std::string clientSection(vesper::clientSection);
}

TClientAdmin::TClientAdmin(std::int32_t n, TPropList& props, vesper::ClientHost& host)
    : theCNb(n)
    , host_(host)
{
    // The client number selects the entry: for n = 3 each lookup below passes the index "3".
    const std::string index = std::to_string(n);
    PresentOnName = props.GetArrayedDottedStrValue(clientSection, "PresentOnName", index);
    PresentOnColor = props.GetArrayedDottedStrValue(clientSection, "PresentOnColor", index);
    LogFileName = props.GetArrayedDottedStrValue(clientSection, "LogFileName", index);
    vesper::assignIfInt32(
        props.GetArrayedDottedStrValue(clientSection, "LogFileMaxLineNb", index), LogFileMaxLineNb);
    vesper::assignIfInt32(
        props.GetArrayedDottedStrValue(clientSection, "LogFileToCutLines", index), LogFileToCutLines);
}

TTcpConnState TClientAdmin::CurrentTcpConnState() const
{
    const TIcsTcpServer* server = host_.tcpServer();
    // -1 means that no connection is assigned. The upper bound matters as well, since the port
    // list shrinks when connections are removed.
    if (server == nullptr || theTcpClientConnIndex < 0
        || theTcpClientConnIndex >= server->tcpPortList().count())
        return cliOffline;
    // Only ICSOPEN counts as connected, so a closed connection already reads as offline while it
    // still waits in the list for its removal.
    return server->tcpPortList().at(theTcpClientConnIndex).IcsState() == ICSOPEN ? cliConnected : cliOffline;
}

std::string TClientAdmin::TcpConnStateStr(std::int32_t state)
{
    switch (state) {
    case cliOffline:
        return "cliOffline";
    case cliConnected:
        return "cliConnected";
    default:
        return "??";
    }
}

// Serves both as the text of the client's check list item and as the caption of its console, so
// both change when the connection state does.
std::string TClientAdmin::PresentOnStr() const
{
    return PresentOnName + "  <--  " + TcpConnStateStr(CurrentTcpConnState()) + "  -->  ";
}

// Returns true only when this call made the console. It runs in each cycle for a checked item;
// with the console already there it just brings the caption up to date.
bool TClientAdmin::DebugConsoleOpened()
{
    bool created = false;
    try {
        TSimpleDebugFormList& consoles = host_.clientConsoles();
        TSimpleDebugForm* console = consoles.FindByClientNo(theCNb);
        if (console == nullptr) {
            auto made = std::make_unique<TSimpleDebugForm>();
            // The pointer is taken before ownership moves into the list; the form itself stays
            // where it is, so the pointer remains good.
            console = made.get();
            console->clientNo = theCNb;
            consoles.append(std::move(made));
            // The check list decides in each cycle which consoles stay. Without the mark, a
            // console opened by another way than the check box would be closed in the next cycle.
            setItemChecked(true);
            console->setDumpFileName("./debCli" + std::to_string(theCNb) + ".txt");
            if (const auto color = vesper::consoleColor(PresentOnColor))
                console->setColor(*color);
            host_.placeConsole(*console, theCNb);
            console->show();
            created = true;
        }
        const std::string caption = PresentOnStr();
        if (console->caption() != caption)
            console->setCaption(caption);
    } catch (const std::exception& e) {
        report("DebugConsoleOpened", e.what());
    }
    return created;
}

// Returns true only when a console was found and taken out of the list. consolesPhase relies on
// this to know whether the next console has moved into the same position.
bool TClientAdmin::DebugConsoleClosed()
{
    try {
        TSimpleDebugFormList& consoles = host_.clientConsoles();
        TSimpleDebugForm* console = consoles.FindByClientNo(theCNb);
        if (console == nullptr)
            return false;
        // Must come before the deletion, which ends the console.
        host_.rememberConsole(*console, theCNb);
        consoles.DeleteAndFree(consoles.indexOf(console));
        // A mark left set would make the next UpdateCheckListBox open the console again.
        setItemChecked(false);
        return true;
    } catch (const std::exception& e) {
        report("DebugConsoleClosed", e.what());
        return false;
    }
}

// Finds or makes the client's log file and appends the text. False means the row was not taken:
// blank file name, no log folder, a refusing file or an exception; the caller reports it and does
// not forward the row.
bool TClientAdmin::LogfileEntryDone(std::string_view text)
{
    try {
        if (vesper::isBlank(LogFileName) || !host_.logFolderExists())
            return false;
        TBigStringFileWrapList& files = host_.logFiles();
        // The remembered pointer is used only while the list still holds it at the remembered
        // position; it is compared here, not followed. With index 2 and a list of 2 files, the
        // file is looked up again.
        if (logFileIndex_ < 0 || logFileIndex_ >= files.count() || files.at(logFileIndex_) != logFile_) {
            const std::string path = vesper::joinLogPath(host_.logFolder(), LogFileName);
            // Clients with the same LogFileName share one file object. The line limits then come
            // from the client whose row first created it.
            logFile_ = files.FindByFileName(path);
            if (logFile_ == nullptr) {
                logFile_ = files.Add(
                    std::make_unique<TBigStringFileWrap>(path, vesper::logFlushIntervalSec, host_.reports()));
                logFile_->maxLineNb = LogFileMaxLineNb;
                logFile_->toCutLines = LogFileToCutLines;
            }
            logFileIndex_ = -1;
            for (int i = 0; i < files.count(); ++i)
                if (files.at(i) == logFile_)
                    logFileIndex_ = i;
        }
        const bool taken = logFile_->StringAppended(text);
        // Reported only while the count stands at 1; refusals that bring it to 2, 3 and beyond add
        // no further lines.
        if (!taken && logFile_->droppedTexts() == 1) {
            const std::string what = "log file " + logFile_->fileName + " cannot take rows of aClientAdmin#"
                + std::to_string(theCNb) + ": its buffer is full ("
                + std::to_string(logFile_->buffer.pendingBytes())
                + " bytes unwritten); rows are dropped and counted until it can be written again";
            host_.ownConsole().append(">!" + what);
            host_.writeToOwnLog(2, what);
        }
        return taken;
    } catch (const std::exception& e) {
        report("LogfileEntryDone", e.what());
        return false;
    }
}

// False until a first row has been given a file. The count belongs to the file, so drops of
// another client that shares it show here too.
bool TClientAdmin::droppingLogRows() const
{
    return logFile_ != nullptr && logFile_->droppedTexts() > 0;
}

std::string TClientAdmin::GetContentStr() const
{
    std::string text;
    text += "theCNb: " + std::to_string(theCNb) + "\r\n";
    text += "PresentOnName: " + PresentOnName + "\r\n";
    text += "PresentOnColor: " + PresentOnColor + "\r\n";
    text += "LogFileName: " + LogFileName + "\r\n";
    text += "LogFileMaxLineNb: " + std::to_string(LogFileMaxLineNb) + "\r\n";
    text += "LogFileToCutLines: " + std::to_string(LogFileToCutLines) + "\r\n";
    text += "theTcpClientConnIndex: " + std::to_string(theTcpClientConnIndex) + "\r\n";
    text += "actTcpConnState: " + TcpConnStateStr(CurrentTcpConnState()) + "\r\n";
    text += "\r\n";
    return text;
}

// Does nothing when the record has no row or the list box does not hold that row.
void TClientAdmin::setItemChecked(bool checked) const
{
    if (listRow_ < 0)
        return;
    if (QListWidgetItem* item = host_.clientCheckList().item(listRow_))
        item->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
}

void TClientAdmin::report(const char* operation, const std::string& description) const
{
    host_.ownConsole().append(vesper::exceptionReport("TClientAdmin", operation, description));
}
