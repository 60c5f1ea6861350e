#pragma once
// The web console's HTTP side: the page, the state, and the log files, all
// behind the token. Qt parses the requests; this class only answers them.
// Every answer forbids the browser to sniff types, frame the page, load
// anything from elsewhere or keep a copy.
#include <QAbstractHttpServer>

#include <string>
#include <string_view>

namespace vesper {
class VesperServer;
}

namespace vesper::web {

class WebRoutes final : public QAbstractHttpServer {
public:
    WebRoutes(VesperServer& server, std::string token);

    // The token as a request carries it: query, cookie or bearer header.
    bool authorized(const QHttpServerRequest& request) const;
    // The same judgement on the parts of another kind of request (a
    // WebSocket's handshake).
    bool carriesToken(
        std::string_view queryToken, std::string_view cookieHeader, std::string_view authorization) const;
    // Once the port is known: the cookie is named after it.
    void setCookieName(std::string name) { cookieName_ = std::move(name); }

protected:
    bool handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) override;
    void missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) override;

private:
    void answer(const QHttpServerRequest& request, QTcpSocket* socket);
    void sendLogTail(const QHttpServerRequest& request, QTcpSocket* socket, const std::string& path);
    void sendLogFile(const QHttpServerRequest& request, QTcpSocket* socket, const std::string& path);
    // The log file a client number (or "own") names; empty for none.
    std::string logFileOf(const QString& who) const;

    VesperServer& server_;
    std::string token_;
    std::string cookieName_;
};

} // namespace vesper::web
