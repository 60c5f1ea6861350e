/*
 * Builds the "state" message from a fresh reading of the server: one status object and one entry
 * per client. QJsonObject keeps its keys sorted and the compact form adds no spacing, so equal
 * content gives equal bytes and a caller can detect a change by comparing whole messages.
 */
#include "WebState.h"

#include "ConsoleColorName.h"
#include "VesperServer.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

#include <algorithm>
#include <cstdio>

namespace vesper::web {
namespace {

QString local(const std::string& text)
{
    return QString::fromLocal8Bit(text.data(), qsizetype(text.size()));
}

// JSON null stands for a name that consoleColorRgb does not know.
QJsonValue colorOf(const std::string& name)
{
    const auto rgb = consoleColorRgb(name);
    if (!rgb)
        return QJsonValue::Null;
    // Room for "#", six digits and the terminating zero. Leading zeros are kept, so 0x00ff80
    // becomes "#00ff80".
    char text[8];
    std::snprintf(text, sizeof text, "#%06x", static_cast<unsigned>(*rgb));
    return QString::fromLatin1(text);
}

} // namespace

QByteArray stateMessage(const VesperServer& server)
{
    // Both counts and the list below come from this one snapshot, so they agree with each other.
    const std::vector<ClientSummary> summaries = server.clientSummaries();
    QJsonObject status;
    status.insert(QStringLiteral("listening"), local(server.listeningAddress()));
    status.insert(QStringLiteral("connected"),
        static_cast<int>(std::count_if(summaries.begin(), summaries.end(),
            [](const ClientSummary& client) { return client.connected; })));
    status.insert(QStringLiteral("configured"), static_cast<int>(summaries.size()));
    status.insert(QStringLiteral("rowsToday"), static_cast<qint64>(server.rowsToday()));
    status.insert(QStringLiteral("forwarding"), local(server.forwardingText()));
    // This text is read as UTF-8, while the other strings go through local().
    status.insert(QStringLiteral("text"), QString::fromStdString(server.statusText()));
    QJsonArray clients;
    // Of the log file a page learns only whether there is one; the path stays out of the message.
    for (const ClientSummary& client : summaries) {
        clients.append(QJsonObject {
            { QStringLiteral("n"), client.number },
            { QStringLiteral("name"), local(client.name) },
            { QStringLiteral("connected"), client.connected },
            { QStringLiteral("rowsToday"), static_cast<qint64>(client.rowsToday) },
            { QStringLiteral("color"), colorOf(client.colorName) },
            { QStringLiteral("logFile"), !client.logFilePath.empty() },
        });
    }
    return QJsonDocument(QJsonObject {
                             { QStringLiteral("type"), QStringLiteral("state") },
                             { QStringLiteral("status"), status },
                             { QStringLiteral("clients"), clients },
                         })
        .toJson(QJsonDocument::Compact);
}

} // namespace vesper::web
