/*
 * Turns the property list into a ServerConfig without opening a port or a file. readServerConfig
 * reads the server's keys first and the clients' keys last, because the client loop looks at the
 * client CA and the row form already stored. A value that cannot be used becomes a sentence in
 * config.problems for several of the keys, while TLS keys that do not fit together set
 * config.tlsError in readTlsKeys.
 */
#include "ServerConfig.h"

#include "IntText.h"
#include "PropList.h"
#include "PropertyFileSearch.h"
#include "ServerText.h"
#include "TcpVesperBase.h"

namespace vesper {
namespace {

// kept is the form that stays in force: "cells" for the server's key, the server's own form for a
// client's.
std::string unknownFormat(const std::string& key, const std::string& value, const std::string& kept)
{
    return key + " \"" + value + "\" is none of cells, line, json: rows are written as " + kept;
}

// Letter case counts, so "Yes" gives nothing. Nothing is kept apart from false so that the caller
// can report a misspelt answer instead of taking it as no.
std::optional<bool> yesOrNo(const std::string& text)
{
    const std::string value = trimmedBlanks(text);
    if (value == "yes")
        return true;
    if (value == "no")
        return false;
    return std::nullopt;
}

void readTlsKeys(const TPropList& props, ServerConfig& config)
{
    const std::string server(serverSection);
    config.tlsCertificate = trimmedBlanks(props.GetDottedStrValue(server, "TlsCertificate"));
    config.tlsPrivateKey = trimmedBlanks(props.GetDottedStrValue(server, "TlsPrivateKey"));
    config.tlsClientCa = trimmedBlanks(props.GetDottedStrValue(server, "TlsClientCA"));
    config.plainPortText = trimmedBlanks(props.GetDottedStrValue(server, "PlainPort"));
    // With TLS on, the missing key is the only error looked for here. PlainPort then passes
    // without a remark, its text unchecked.
    if (config.tls()) {
        if (config.tlsPrivateKey.empty())
            config.tlsError
                = "VesperServer.TlsCertificate needs VesperServer.TlsPrivateKey, the key of the certificate";
        return;
    }
    // A key or a client CA alone shows that TLS was meant, so this is an error and not just a
    // problem. When both are there, the message names the private key.
    if (!config.tlsPrivateKey.empty() || !config.tlsClientCa.empty())
        config.tlsError = std::string(config.tlsPrivateKey.empty() ? "VesperServer.TlsClientCA"
                                                                   : "VesperServer.TlsPrivateKey")
            + " needs VesperServer.TlsCertificate: without it the port would take anyone without TLS";
    // PlainPort without TLS changes nothing, so it only adds a problem, also when tlsError was set
    // just above.
    if (!config.plainPortText.empty())
        config.problems.push_back(
            "VesperServer.PlainPort has no effect without TLS (VesperServer.TlsCertificate): "
            "the port of VesperServer.HostTcpIpPortNb takes connections without TLS");
}

} // namespace

ServerConfig readServerConfig(const TPropList& props)
{
    const std::string server(serverSection);
    ServerConfig config;
    // With any other value the own log's file name, level and line limits are not even read.
    if (props.GetDottedStrValue(server, "LogYourself") == "yes") {
        config.selfLog = true;
        config.selfLogFileName = props.GetDottedStrValue(server, "LogFileName");
        assignIfInt32(props.GetDottedStrValue(server, "CurrentLogLevel"), config.selfLogLevel);
        assignIfInt32(props.GetDottedStrValue(server, "LogFileMaxLineNb"), config.selfLogMaxLineNb);
        assignIfInt32(props.GetDottedStrValue(server, "LogFileToCutLines"), config.selfLogToCutLines);
    }
    config.logDirectory = props.GetDottedStrValue(server, "LogDirectory");
    config.dateTimeFormat = props.GetDottedStrValue(server, "DateTimeFormatStr");
    // The port is kept as text; whether it is a usable number is not checked here.
    config.portText = props.GetDottedStrValue(server, "HostTcpIpPortNb");
    config.listenAddress = listenAddressOf(props.GetDottedStrValue(server, "ListenAddress"));
    // The number goes into a local variable first, so that zero or less does not reach the cast,
    // where -1 would become a huge count.
    std::int32_t lines = 0;
    if (assignIfInt32(props.GetDottedStrValue(server, "ConsoleBufferLines"), lines) && lines > 0)
        config.consoleBufferLines = static_cast<std::size_t>(lines);
    // Read after ConsoleBufferLines, so it wins when both are usable, and it alone also sets the
    // byte limit. With ConsoleBufferLines 500 and "abc" here, 500 stays and the message says so.
    if (const std::string history = props.GetDottedStrValue(server, "ConsoleHistoryLines");
        !history.empty()) {
        const auto given = parseInt32(history);
        if (given && *given > 0) {
            config.consoleBufferLines = static_cast<std::size_t>(*given);
            config.consoleBufferBytes = ConsoleBuffer::byteLimitFor(config.consoleBufferLines);
        } else {
            config.problems.push_back("VesperServer.ConsoleHistoryLines \"" + history
                + "\" is not a whole number from 1 to 2147483647: consoles keep "
                + std::to_string(config.consoleBufferLines) + " lines");
        }
    }
    // Zero or less leaves the interval as it was, without a problem being noted.
    std::int32_t flushMs = 0;
    if (assignIfInt32(props.GetDottedStrValue(server, "LogFlushMs"), flushMs) && flushMs > 0)
        config.logFlushInterval = std::chrono::milliseconds(flushMs);
    config.webListen = props.GetDottedStrValue(server, "WebListen");
    config.webToken = props.GetDottedStrValue(server, "WebToken");
    config.highlightRules = readHighlightRules(props, config.problems);
    // Has to be settled before the client loop, whose messages name this form as the one that
    // stays.
    if (const std::string format = props.GetDottedStrValue(server, "LogRowFormat"); !format.empty()) {
        if (const auto known = parseLogRowFormat(format))
            config.logRowFormat = *known;
        else
            config.problems.push_back(unknownFormat("VesperServer.LogRowFormat", format, "cells"));
    }
    // An empty value is passed over without a message. The message below says "refused", which is
    // true only as long as acceptUnknownClients starts out as false.
    if (const std::string accept = props.GetDottedStrValue(server, "AcceptUnknownClients"); !accept.empty()) {
        if (const auto yes = yesOrNo(accept))
            config.acceptUnknownClients = *yes;
        else
            config.problems.push_back("VesperServer.AcceptUnknownClients \"" + accept
                + "\" is neither yes nor no: rows for clients the file does not name are refused");
    }
    // allowFrom is set only when the key has a value, so "no list" and "a list without a usable
    // block" remain two different states.
    if (const std::string allow = props.GetDottedStrValue(server, "AllowFrom"); !allow.empty()) {
        config.allowFrom = AllowList::parse(allow);
        // A bad entry does not spoil the others: one among good entries gives one message, and a
        // value with nothing but one bad entry gives two.
        for (const std::string& entry : config.allowFrom->invalid)
            config.problems.push_back("VesperServer.AllowFrom: \"" + entry
                + "\" is no address or CIDR block (such as 127.0.0.1, 10.0.0.0/8, ::1, fd00::/8): left out");
        if (config.allowFrom->blocks.empty())
            config.problems.push_back("VesperServer.AllowFrom names no address: no connection is taken");
    }
    // Has to run before the client loop, which tests tlsClientCa for each TlsClientName.
    readTlsKeys(props, config);
    const std::string client(clientSection);
    // Each number below maxClients is asked for, so gaps do no harm: PresentOnName at 0 and 5
    // gives the clients 0 and 5, in rising order. The arrays indexed by n need maxClients places.
    for (std::int32_t n = 0; n < maxClients; ++n) {
        const std::string index = std::to_string(n);
        if (!props.GetArrayedDottedStrValue(client, "PresentOnName", index).empty())
            config.clients.push_back(n);
        // The TLS name and the row form are read even for a number without PresentOnName, so a
        // mistake there is still reported.
        std::string& tlsName = config.tlsClientNames[static_cast<std::size_t>(n)];
        tlsName = trimmedBlanks(props.GetArrayedDottedStrValue(client, "TlsClientName", index));
        if (!tlsName.empty() && config.tlsClientCa.empty())
            config.problems.push_back("VesperClient[" + index
                + "].TlsClientName needs VesperServer.TlsClientCA (clients show no certificate without it): "
                  "no row is taken as client "
                + index);
        const std::string format = props.GetArrayedDottedStrValue(client, "LogRowFormat", index);
        // Skips the rest of this client's pass. The row form is its last key; one read below this
        // point would be missed for clients that set no form.
        if (format.empty())
            continue;
        if (const auto known = parseLogRowFormat(format))
            config.clientLogRowFormats[static_cast<std::size_t>(n)] = *known;
        else
            config.problems.push_back(unknownFormat("VesperClient[" + index + "].LogRowFormat", format,
                std::string(logRowFormatName(config.logRowFormat))));
    }
    return config;
}

} // namespace vesper
