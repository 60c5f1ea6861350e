#pragma once
// The web console's listening socket, with the bounds Qt's HTTP server does
// not keep: a peer is heard before anyone knows whether it holds the token,
// so what it may cost before it has asked anything is limited here.
//   - At most maxConnections connections at once; more are closed at accept
//     (the log server's own clients need descriptors too).
//   - A connection that holds more than maxUnreadBytes not yet taken (a
//     request that never ends, a body nobody asked for) is closed.
//   - A connection must complete a request within requestTimeout, and a kept
//     one must ask again within keptTimeout; a WebSocket is exempt (its page
//     is watched by its session).
#include <QTcpServer>

#include <chrono>

class QTcpSocket;

namespace vesper::web {

class WebListener final : public QTcpServer {
public:
    static constexpr int maxConnections = 64;
    static constexpr qint64 maxUnreadBytes = 64 * 1024;
    static constexpr std::chrono::seconds requestTimeout { 10 };
    static constexpr std::chrono::seconds keptTimeout { 30 };

    explicit WebListener(QObject* parent);

    // A request arrived on socket; upgraded: it becomes a WebSocket.
    static void requestSeen(QTcpSocket& socket, bool upgraded);
    int connections() const { return open_; }

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    int open_ = 0;
};

} // namespace vesper::web
