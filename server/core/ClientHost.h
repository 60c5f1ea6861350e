#pragma once
// What the client records and their list need of the server around them:
// its connections, the clients' consoles and log files, the own console and
// own log. The server core provides it; the records see no more of the
// server than this, so a test or a tool can host them.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

class TBigStringFileWrapList;
class TClientAdmin;
class TIcsTcpServer;
namespace vesper {
class ConsoleBuffer;
class ReportSink;
namespace forward {
class SyslogForwarder;
}

class ClientHost {
public:
    // The TCP server; null when it could not listen.
    virtual TIcsTcpServer* tcpServer() = 0;
    // The console of a configured client; null for any other number.
    virtual ConsoleBuffer* clientConsole(std::int32_t client) = 0;
    // The list of log files the clients append to.
    virtual TBigStringFileWrapList& logFiles() = 0;
    virtual const std::string& logFolder() const = 0;
    // Whether logFolder exists (looked up at most once per main cycle).
    virtual bool logFolderExists() = 0;
    // The server's own console.
    virtual ConsoleBuffer& ownConsole() = 0;
    virtual void writeToOwnLog(std::int32_t level, const std::string& message) = 0;
    // Where the objects the records make report what they caught.
    virtual ReportSink& reports() = 0;
    // One row of configured client `client` was received.
    virtual void countRow(std::int32_t client) = 0;
    // Hands logged rows on; null unless forwarding is configured.
    virtual forward::SyslogForwarder* forwarder() = 0;
    virtual const std::string& dateTimeFormat() const = 0;
    // How long rows wait in a log file's buffer before the timed flush
    // (VesperServer.LogFlushMs).
    virtual std::chrono::milliseconds logFlushInterval() const = 0;
    // The property file the server read (or would have read).
    virtual const std::string& propertyFile() const = 0;
    // A record for a client number from 0 to 49 that the file does not
    // name, when the server takes such clients (with its console made and
    // the own log told); else null.
    virtual std::unique_ptr<TClientAdmin> makeUnknownClient(std::int32_t client) = 0;

protected:
    ClientHost() = default;
    ~ClientHost() = default;
    ClientHost(const ClientHost&) = default;
    ClientHost& operator=(const ClientHost&) = default;
};

} // namespace vesper
