#include "WebState.h"

#include "ConsoleColorName.h"
#include "PropertyFileSearch.h"
#include "TClientAdmin.h"
#include "TClientAdminList.h"
#include "TIcsTcpServer.h"
#include "VesperServer.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

#include <cstdio>

namespace vesper::web {
namespace {

QString local(const std::string& text)
{
    return QString::fromLocal8Bit(text.data(), qsizetype(text.size()));
}

QJsonValue colorOf(const std::string& name)
{
    const auto rgb = consoleColorRgb(name);
    if (!rgb)
        return QJsonValue::Null;
    char text[8];
    std::snprintf(text, sizeof text, "#%06x", static_cast<unsigned>(*rgb));
    return QString::fromLatin1(text);
}

} // namespace

QByteArray stateMessage(const VesperServer& server)
{
    QJsonObject status;
    const TIcsTcpServer* tcp = server.theIcsTcpServer.get();
    status.insert(QStringLiteral("listening"),
        tcp != nullptr ? local(addressAndPort(tcp->tcpAddress(), tcp->listeningPort())) : QString());
    status.insert(QStringLiteral("connected"), server.connectedClients());
    const TClientAdminList* records = server.theClientAdminList.get();
    status.insert(QStringLiteral("configured"), records != nullptr ? records->count() : 0);
    status.insert(QStringLiteral("rowsToday"), static_cast<qint64>(server.rowsToday()));
    status.insert(QStringLiteral("forwarding"), local(server.forwardingText()));
    status.insert(QStringLiteral("text"), QString::fromStdString(server.statusText()));
    QJsonArray clients;
    for (int k = 0; records != nullptr && k < records->count(); ++k) {
        const TClientAdmin& record = *records->at(k);
        clients.append(QJsonObject {
            { QStringLiteral("n"), record.theCNb },
            { QStringLiteral("name"), local(record.PresentOnName) },
            { QStringLiteral("connected"), record.CurrentTcpConnState() == cliConnected },
            { QStringLiteral("rowsToday"), static_cast<qint64>(server.rowsTodayOf(record.theCNb)) },
            { QStringLiteral("color"), colorOf(record.PresentOnColor) },
            { QStringLiteral("logFile"), !record.LogFileName.empty() },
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
