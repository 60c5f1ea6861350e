#pragma once
// One configured client: how it is presented (name, console colour), where
// its "WrToLog" rows go, and which connection of the TCP server it sends on.
// Made once at start for each client the property file names; owns nothing
// (its console belongs to the host, its log file to the host's log file
// list). The console's window, where there is one, is the face's.
#include "ConnectionId.h"
#include "LogRowFormat.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

class TBigStringFileWrap;
class TPropList;
namespace vesper {
class ClientHost;
}

enum TTcpConnState : std::int32_t { cliOffline = 0, cliConnected = 1 };

class TClientAdmin final {
public:
    // Reads VesperClient[n].PresentOnName, .PresentOnColor, .LogFileName,
    // .LogFileMaxLineNb and .LogFileToCutLines from props. Integer values
    // replace the defaults (10000, 100) only when they are integer texts.
    TClientAdmin(std::int32_t n, TPropList& props, vesper::ClientHost& host);
    // A client the file does not name, made when its first row came
    // (VesperServer.AcceptUnknownClients): name and log file as given, the
    // other keys' defaults.
    TClientAdmin(std::int32_t n, std::string name, std::string logFileName, vesper::ClientHost& host);
    TClientAdmin(const TClientAdmin&) = delete;
    TClientAdmin& operator=(const TClientAdmin&) = delete;

    // cliConnected while connection() names a connection of the TCP
    // server that is open, so a typed command can go out now.
    TTcpConnState CurrentTcpConnState() const;
    static std::string TcpConnStateStr(std::int32_t state);
    // Name "  <--  " state "  -->  ": the client's item text and console caption.
    std::string PresentOnStr() const;

    // Appends a row's lines (none holding CR, LF or NUL) to the client's log
    // file buffer; false when there is no file name or no log folder, or when
    // the file's buffer is full (the row is dropped and counted; the first
    // drop of each episode is reported in the own console and the own log).
    bool LogfileEntryDone(std::span<const std::string_view> lines);
    // Rows are being dropped because the log file's buffer is full.
    bool droppingLogRows() const;

    // Eight "label: value" lines and an empty line, each ended by CR LF.
    std::string GetContentStr() const;

    std::int32_t theCNb;
    std::string PresentOnName;
    std::string PresentOnColor;
    std::string LogFileName;
    std::int32_t LogFileMaxLineNb = 10000;
    std::int32_t LogFileToCutLines = 100;
    // How its "WrToLog" rows are written (the server's form unless its own
    // key says otherwise).
    vesper::LogRowFormat logRowFormat = vesper::LogRowFormat::Cells;
    // VesperClient[n].TlsClientName: only a connection whose TLS certificate
    // carries this name brings the client's rows and gets its commands;
    // empty: any connection.
    std::string tlsClientName;

    // The connection the client's latest row came on, where its commands go
    // (noConnection for none). It stays the client's while earlier
    // connections come and go. The list changes it (and marks the client's
    // console when the client gains or loses its connection).
    vesper::ConnectionId connection() const { return connection_; }
    void setConnection(vesper::ConnectionId id) { connection_ = id; }
    // Its position in the TCP server's connection list, -1 for none: what
    // the own console and the own log call theTcpClientConnIndex.
    std::int32_t TcpClientConnIndex() const;

private:
    vesper::ClientHost& host_;
    vesper::ConnectionId connection_ = vesper::noConnection;
    // The client's log file object, once found or made: the list only ever
    // grows, so its position stays; looking it up by name for every row
    // would cost more than the rest of the dispatch.
    TBigStringFileWrap* logFile_ = nullptr;
    int logFileIndex_ = -1;

    void report(const char* operation, const std::string& description) const;
};
