/*
 * Accepts connections, counts them and gives each an idle timer before handing it to Qt's HTTP
 * server. requestSeen later finds that timer by name and restarts or stops it.
 */
#include "WebListener.h"

#include <QTcpSocket>
#include <QTimer>

namespace vesper::web {
namespace {

const char* const idleTimerName = "vesperIdle";

} // namespace

WebListener::WebListener(QObject* parent)
    : QTcpServer(parent)
{
}

void WebListener::incomingConnection(qintptr descriptor)
{
    auto* socket = new QTcpSocket(this);
    if (!socket->setSocketDescriptor(descriptor)) {
        delete socket;
        return;
    }
    if (open_ >= maxConnections) {
        socket->abort();
        socket->deleteLater();
        return;
    }
    ++open_;
    // The count falls when the socket object is destroyed, not when it disconnects, so a socket
    // awaiting deletion still holds its place.
    connect(socket, &QObject::destroyed, this, [this] { --open_; });
    // Connected before Qt's own handler, so it runs first on every read.
    connect(socket, &QIODevice::readyRead, socket, [socket] {
        if (socket->bytesAvailable() > maxUnreadBytes)
            socket->abort();
    });
    // As a child of the socket the timer dies with it.
    auto* idle = new QTimer(socket);
    idle->setObjectName(QString::fromLatin1(idleTimerName));
    idle->setSingleShot(true);
    connect(idle, &QTimer::timeout, socket, [socket, idle] {
        // An answer still going out (a large download) is no idle connection.
        if (socket->bytesToWrite() > 0)
            idle->start(keptTimeout);
        else
            socket->abort();
    });
    idle->start(requestTimeout);
    // An override of incomingConnection must queue the socket itself, or the HTTP server would
    // never receive it.
    addPendingConnection(socket);
}

void WebListener::requestSeen(QTcpSocket& socket, bool upgraded)
{
    auto* idle = socket.findChild<QTimer*>(QString::fromLatin1(idleTimerName), Qt::FindDirectChildrenOnly);
    // A socket that did not come through incomingConnection has no such timer.
    if (idle == nullptr)
        return;
    if (upgraded)
        idle->stop();
    else
        idle->start(keptTimeout);
}

} // namespace vesper::web
