#pragma once
// What the server takes from its property file, read in one place: the
// keys of the "VesperServer" section and which clients are configured.
// Missing keys leave the defaults below, which are what a server without a
// property file runs with; the client records read their own keys.
#include "AddressBlock.h"
#include "ConsoleBuffer.h"
#include "HighlightRule.h"
#include "LogRowFormat.h"
#include "TcpVesperBase.h"

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class TPropList;

namespace vesper {

struct ServerConfig {
    // VesperServer.LogYourself is "yes": the own log keys below were read.
    bool selfLog = false;
    std::string selfLogFileName = "blaLog.log";
    std::int32_t selfLogLevel = 10;
    std::int32_t selfLogMaxLineNb = 10000;
    std::int32_t selfLogToCutLines = 100;
    // As the file gives it (empty when missing); the server resolves it
    // against the property file's folder.
    std::string logDirectory = "log";
    std::string dateTimeFormat = "yy-mm-dd hh:nn:ss";
    // HostTcpIpPortNb as written, and the address to listen on.
    std::string portText;
    std::string listenAddress;
    // The bound of every console, the clients' and the own:
    // VesperServer.ConsoleHistoryLines lines (at least 1), and the bytes
    // ConsoleBuffer::byteLimitFor gives them. Without that key, the older
    // VesperServer.ConsoleBufferLines bounds the lines alone, as it always has.
    std::size_t consoleBufferLines = ConsoleBuffer::defaultLineLimit;
    std::size_t consoleBufferBytes = ConsoleBuffer::defaultByteLimit;
    // VesperServer.LogFlushMs: how long rows wait in a log file's buffer
    // before the timed flush (at least 1 ms).
    std::chrono::milliseconds logFlushInterval { 5000 };
    // VesperServer.WebListen and VesperServer.WebToken as written (empty:
    // no web console; no token given). The web console reads them.
    std::string webListen;
    std::string webToken;
    // The console windows' colour rules (VesperServer.Highlight[n]), in the
    // order of n.
    std::vector<HighlightRule> highlightRules;
    // Client numbers with a PresentOnName, ascending.
    std::vector<std::int32_t> clients;
    // How log rows are written (VesperServer.LogRowFormat), and where a
    // client's own VesperClient[n].LogRowFormat says otherwise.
    LogRowFormat logRowFormat = LogRowFormat::Cells;
    std::array<std::optional<LogRowFormat>, maxClients> clientLogRowFormats {};
    // VesperServer.AllowFrom: who may connect; without the key, everyone.
    std::optional<AllowList> allowFrom;
    // VesperServer.TlsCertificate, TlsPrivateKey and TlsClientCA as written
    // (a relative path is beside the property file). A certificate turns TLS
    // on for the client port; a client CA makes clients show a certificate
    // it signed.
    std::string tlsCertificate;
    std::string tlsPrivateKey;
    std::string tlsClientCa;
    // VesperServer.PlainPort: with TLS on, a port on the same address that
    // takes connections without TLS too; empty: none.
    std::string plainPortText;
    // VesperClient[n].TlsClientName: the name a connection's certificate
    // must carry for its rows to be taken as client n's; empty: any.
    std::array<std::string, maxClients> tlsClientNames {};
    // A TLS key that cannot take effect as written (a key or CA without a
    // certificate): the server does not listen at all rather than listen
    // without the protection the file asks for.
    std::string tlsError;
    bool tls() const { return !tlsCertificate.empty(); }
    // VesperServer.AcceptUnknownClients is "yes": a row for a number from 0
    // to 49 that the file does not name makes a client on the fly.
    bool acceptUnknownClients = false;
    // What the file gets wrong that the server reports at start, one line
    // each, naming the key and why; the setting keeps what it has without it.
    std::vector<std::string> problems;
};

// Reads what the file says over the defaults. Integer keys take effect only
// when they hold an integer text (most of them silently, as they always
// have); nothing here touches the file system.
ServerConfig readServerConfig(const TPropList& props);

} // namespace vesper
