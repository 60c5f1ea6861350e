/*
 * Ties one client's settings to the connection and the log file that the host's lists hold for it.
 * The connection is kept as an id and looked up in the server's port list whenever its state or
 * position is asked for. The log file is found or made when the first row comes, then remembered
 * by pointer and position. A row that cannot be taken comes back as false, and a standard
 * exception on the way is reported in the own console.
 */
#include "TClientAdmin.h"

#include "ClientHost.h"
#include "ConsoleBuffer.h"
#include "ServerText.h"
#include "TcpVesperBase.h"

#include "BigStringFileWrap.h"
#include "BigStringFileWrapList.h"
#include "BlankText.h"
#include "IntText.h"
#include "PropList.h"
#include "TIcsTcpPort.h"
#include "TIcsTcpPortList.h"
#include "TIcsTcpServer.h"

#include <exception>
#include <memory>
#include <utility>

namespace {
const std::string clientSection(vesper::clientSection);
}

TClientAdmin::TClientAdmin(std::int32_t n, TPropList& props, vesper::ClientHost& host)
    : theCNb(n)
    , host_(host)
{
    const std::string index = std::to_string(n);
    PresentOnName = props.GetArrayedDottedStrValue(clientSection, "PresentOnName", index);
    PresentOnColor = props.GetArrayedDottedStrValue(clientSection, "PresentOnColor", index);
    LogFileName = props.GetArrayedDottedStrValue(clientSection, "LogFileName", index);
    vesper::assignIfInt32(
        props.GetArrayedDottedStrValue(clientSection, "LogFileMaxLineNb", index), LogFileMaxLineNb);
    vesper::assignIfInt32(
        props.GetArrayedDottedStrValue(clientSection, "LogFileToCutLines", index), LogFileToCutLines);
}

TClientAdmin::TClientAdmin(
    std::int32_t n, std::string name, std::string logFileName, vesper::ClientHost& host)
    : theCNb(n)
    , PresentOnName(std::move(name))
    , LogFileName(std::move(logFileName))
    , host_(host)
{
}

TTcpConnState TClientAdmin::CurrentTcpConnState() const
{
    const TIcsTcpServer* server = host_.tcpServer();
    const TIcsTcpPort* port = server != nullptr ? server->tcpPortList().find(connection_) : nullptr;
    // No server, no listed connection and a listed one that is not open all count as offline.
    return port != nullptr && port->IcsState() == ICSOPEN ? cliConnected : cliOffline;
}

std::int32_t TClientAdmin::TcpClientConnIndex() const
{
    const TIcsTcpServer* server = host_.tcpServer();
    // Worked out at each call, because positions shift when an earlier connection is removed from
    // the list.
    return server != nullptr ? server->tcpPortList().indexOf(connection_) : -1;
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

std::string TClientAdmin::PresentOnStr() const
{
    return PresentOnName + "  <--  " + TcpConnStateStr(CurrentTcpConnState()) + "  -->  ";
}

bool TClientAdmin::LogfileEntryDone(std::span<const std::string_view> lines)
{
    try {
        if (vesper::isBlank(LogFileName) || !host_.logFolderExists())
            return false;
        TBigStringFileWrapList& files = host_.logFiles();
        // The remembered position is checked before use: the range first, so that at() is not
        // asked for a position outside the list, then the pointer. The initial -1 sends the first
        // row into the lookup.
        if (logFileIndex_ < 0 || logFileIndex_ >= files.count() || files.at(logFileIndex_) != logFile_) {
            const std::string path = vesper::joinLogPath(host_.logFolder(), LogFileName);
            // Clients with the same LogFileName share one file object. Its flush interval and line
            // limits are set only when it is made, so the client whose row came first decides the
            // limits.
            logFile_ = files.FindByFileName(path);
            if (logFile_ == nullptr) {
                logFile_ = files.Add(
                    std::make_unique<TBigStringFileWrap>(path, vesper::logFlushIntervalSec, host_.reports()));
                logFile_->setFlushInterval(host_.logFlushInterval());
                logFile_->maxLineNb = LogFileMaxLineNb;
                logFile_->toCutLines = LogFileToCutLines;
            }
            logFileIndex_ = -1;
            for (int i = 0; i < files.count(); ++i)
                if (files.at(i) == logFile_)
                    logFileIndex_ = i;
        }
        const bool taken = logFile_->LinesAppended(lines);
        // Comparing with 1 picks out the first drop; at 2 or more the row is lost without another
        // line. In a shared file the report names the client whose row was dropped first.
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
        // The exception ends here, so a failing row does not keep the message's later rows from
        // being dispatched.
        report("LogfileEntryDone", e.what());
        return false;
    }
}

bool TClientAdmin::droppingLogRows() const
{
    // This is the state of the file, so clients sharing it get the same answer. TClientAdminList
    // asks it after a failed row, to leave out its own line when the drop is already reported.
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
    text += "theTcpClientConnIndex: " + std::to_string(TcpClientConnIndex()) + "\r\n";
    text += "actTcpConnState: " + TcpConnStateStr(CurrentTcpConnState()) + "\r\n";
    text += "\r\n";
    return text;
}

void TClientAdmin::report(const char* operation, const std::string& description) const
{
    host_.ownConsole().append(vesper::exceptionReport("TClientAdmin", operation, description));
}
