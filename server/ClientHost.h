#pragma once
// What the client records and their list need of the server around them:
// its connections, the clients' consoles and log files, the own console and
// own log. The main window provides it; the records see no more of the
// window than this, so the window can change without them, and a test or a
// tool can host them.
#include <cstdint>
#include <string>

class QListWidget;
class QWidget;
class TBigStringFileWrapList;
class TIcsTcpServer;
class TSimpleDebugFormList;
namespace vesper {
class ReportSink;
class StringList;
namespace forward {
class SyslogForwarder;
}

class ClientHost {
public:
    // The TCP server; null when it could not listen.
    virtual TIcsTcpServer* tcpServer() = 0;
    // The clients' open consoles, by client number.
    virtual TSimpleDebugFormList& clientConsoles() = 0;
    // The list of log files the clients append to.
    virtual TBigStringFileWrapList& logFiles() = 0;
    virtual const std::string& logFolder() const = 0;
    // Whether logFolder exists (looked up at most once per main cycle).
    virtual bool logFolderExists() = 0;
    // The check list that shows the clients (item 0 is its header line).
    virtual QListWidget& clientCheckList() = 0;
    // Where lines for the server's own console go.
    virtual StringList& ownConsole() = 0;
    virtual void writeToOwnLog(std::int32_t level, const std::string& message) = 0;
    // Where the objects the records make report what they caught.
    virtual ReportSink& reports() = 0;
    // One row of a configured client was received.
    virtual void countRow() = 0;
    // Hands logged rows on; null unless forwarding is configured.
    virtual forward::SyslogForwarder* forwarder() = 0;
    virtual const std::string& dateTimeFormat() const = 0;
    // Places a console before it is shown, and keeps its place before it goes.
    virtual void placeConsole(QWidget& console, std::int32_t key) = 0;
    virtual void rememberConsole(const QWidget& console, std::int32_t key) = 0;

protected:
    ClientHost() = default;
    ~ClientHost() = default;
    ClientHost(const ClientHost&) = default;
    ClientHost& operator=(const ClientHost&) = default;
};

} // namespace vesper
