/*
 * Serves console pages to browsers. startWebConsole picks the address and token, listen opens the
 * socket and publishes the URL, and acceptPages turns each WebSocket that passes refusal into a
 * session. From then on tick feeds the sessions, called by the timer or through tickSoon after an
 * observer call. Sessions are added in acceptPages and dropped in tick and stop, all on one
 * thread, so no lock guards them. stop undoes what listen set up and may run twice.
 */
#include "WebConsole.h"

#include "ServerConfig.h"
#include "VesperServer.h"
#include "WebListen.h"
#include "WebListener.h"
#include "WebRoutes.h"
#include "WebSession.h"
#include "WebState.h"
#include "WebToken.h"
#include "WebUrlFile.h"

#include <QHostAddress>
#include <QNetworkRequest>
#include <QTcpServer>
#include <QUrlQuery>
#include <QWebSocket>

#include <algorithm>

namespace vesper::web {

// The parameter is moved into token_ first and routes_ then gets its copy from the member. This
// relies on token_ being declared before routes_ in the class.
WebConsole::WebConsole(VesperServer& server, std::string token)
    : server_(server)
    , token_(std::move(token))
    , routes_(std::make_unique<WebRoutes>(server, token_))
{
    connect(routes_.get(), &QAbstractHttpServer::newWebSocketConnection, this, &WebConsole::acceptPages);
    timer_.setInterval(tickInterval);
    connect(&timer_, &QTimer::timeout, this, &WebConsole::tick);
}

// Stopping here, while the members still exist, takes this object off the core's observer list
// before it is gone.
WebConsole::~WebConsole()
{
    stop();
}

bool WebConsole::listen(const WebAddress& address, std::string& error)
{
    // QHostAddress parses addresses, not names, so "localhost" is mapped by hand to 127.0.0.1.
    const QHostAddress host = address.host == "localhost"
        ? QHostAddress(QHostAddress::LocalHost)
        : QHostAddress(QString::fromStdString(address.host));
    // Our own listening socket, so that a failure can say why.
    auto* tcp = new WebListener(routes_.get());
    if (!tcp->listen(host, address.port)) {
        error = "the web console cannot listen on " + address.host + ":" + std::to_string(address.port) + ": "
            + tcp->errorString().toStdString();
        // The listener is a child of routes_ and would otherwise stay until routes_ goes. The
        // error text is read before this.
        delete tcp;
        return false;
    }
    // With port 0 the system has chosen one, so the cookie name and the URL below use the real
    // port and not the requested one.
    port_ = tcp->serverPort();
    routes_->bind(tcp);
    listener_ = tcp;
    // Browsers share cookies between all ports of a host, so the name is made from the port. It
    // must be set before the event loop delivers the first request.
    routes_->setCookieName(tokenCookieName(port_));
    WebAddress bound = address;
    bound.port = port_;
    url_ = webBaseUrl(bound) + "?token=" + token_;
    urlFile_ = webUrlFilePath();
    std::string fileError;
    if (!urlFile_.empty() && !writeWebUrlFile(urlFile_, url_, fileError)) {
        server_.WriteToOwnLog(1, "web console: cannot write " + urlFile_ + ": " + fileError);
        // A failed write is logged but does not stop the console. Clearing the path keeps stop()
        // from removing a file this console did not write.
        urlFile_.clear();
    }
    timer_.start();
    server_.addObserver(*this);
    observing_ = true;
    return true;
}

int WebConsole::connections() const
{
    return listener_ != nullptr ? listener_->connections() : 0;
}

// The flag, the emptied list and the cleared path make a second run harmless. A tick still queued
// from tickSoon finds the timer inactive and does nothing.
void WebConsole::stop()
{
    if (observing_)
        server_.removeObserver(*this);
    observing_ = false;
    timer_.stop();
    sessions_.clear();
    for (QTcpServer* server : routes_->servers())
        server->close();
    if (!urlFile_.empty())
        removeWebUrlFile(urlFile_, url_);
    urlFile_.clear();
}

// The checks go from path to token to origin to page count, so a peer without the token learns
// nothing about how many pages are open.
std::string WebConsole::refusal(const QWebSocket& socket) const
{
    const QNetworkRequest request = socket.request();
    if (request.url().path() != QStringLiteral("/ws"))
        return "no such stream";
    if (!routes_->carriesToken(QUrlQuery(request.url())
                                   .queryItemValue(QStringLiteral("token"), QUrl::FullyDecoded)
                                   .toStdString(),
            request.rawHeader(QByteArrayLiteral("Cookie")).toStdString(),
            request.rawHeader(QByteArrayLiteral("Authorization")).toStdString()))
        return "token";
    // A browser names the page that opened the socket; only our own page
    // may (another site open in the same browser would send the cookie too).
    // Scripts send no origin and are judged by the token alone.
    const QString origin = socket.origin();
    const QString host = QString::fromLatin1(request.rawHeader(QByteArrayLiteral("Host")));
    // https: the page may come through a TLS proxy in front of us.
    if (!origin.isEmpty() && origin.compare(QStringLiteral("http://") + host, Qt::CaseInsensitive) != 0
        && origin.compare(QStringLiteral("https://") + host, Qt::CaseInsensitive) != 0)
        return "origin";
    if (sessions_.size() >= maxPages)
        return "too many pages";
    return {};
}

void WebConsole::acceptPages()
{
    // One signal may stand for several waiting sockets, so the queue is emptied each time.
    while (routes_->hasPendingWebSocketConnections()) {
        std::unique_ptr<QWebSocket> socket = routes_->nextPendingWebSocketConnection();
        if (socket == nullptr)
            continue;
        if (const std::string why = refusal(*socket); !why.empty()) {
            // Qt has answered the handshake already; nothing is sent before
            // the close.
            QWebSocket* closing = socket.release();
            closing->setParent(this);
            connect(closing, &QWebSocket::disconnected, closing, &QObject::deleteLater);
            // 1013: try again later.
            closing->close(why == "too many pages" ? static_cast<QWebSocketProtocol::CloseCode>(1013)
                                                   : QWebSocketProtocol::CloseCodePolicyViolated,
                QString::fromStdString(why));
            // A peer that never answers the close does not stay.
            QTimer::singleShot(std::chrono::seconds(5), closing, &QObject::deleteLater);
            continue;
        }
        sessions_.push_back(std::make_unique<WebSession>(std::move(socket), server_));
    }
}

void WebConsole::consoleChanged(std::int32_t)
{
    tickSoon();
}

void WebConsole::clientConnectionChanged(std::int32_t, bool)
{
    tickSoon();
}

void WebConsole::statusChanged()
{
    tickSoon();
}

// Many changes in one core cycle collapse into one queued call through tickQueued_. The queued
// connection runs it from the event loop, not inside the observer call.
void WebConsole::tickSoon()
{
    if (tickQueued_ || sessions_.empty() || !timer_.isActive())
        return;
    tickQueued_ = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            tickQueued_ = false;
            // A change too close to the last tick is left to the timer, which that tick restarted.
            // After a tick at 0 ms, a change at 30 ms goes out at about 100 ms, while one at 60 ms
            // goes out at once.
            if (timer_.isActive() && std::chrono::steady_clock::now() - lastTick_ >= minTickGap)
                tick();
        },
        Qt::QueuedConnection);
}

void WebConsole::tick()
{
    const auto start = std::chrono::steady_clock::now();
    lastTick_ = start;
    // The next tick of the timer comes a whole interval after this one.
    timer_.start();
    // Sessions go here, never from within their own socket's signals.
    std::erase_if(sessions_, [](const std::unique_ptr<WebSession>& session) { return session->finished(); });
    if (!sessions_.empty()) {
        // The state is built once per tick and shared by all sessions.
        const QByteArray state = stateMessage(server_);
        std::size_t budget = tickByteBudget;
        const std::size_t count = sessions_.size();
        // The starting page moves on by one each tick, because the first ones may use up the
        // budget. With three sessions and turn_ at 4 the order is 1, 2, 0.
        for (std::size_t i = 0; i < count; ++i)
            sessions_[(turn_ + i) % count]->tick(state, budget);
        ++turn_;
    }
    if (tickObserver)
        tickObserver(std::chrono::steady_clock::now() - start);
}

WebStart startWebConsole(VesperServer& server, const std::string& listen)
{
    WebStart result;
    const ServerConfig* config = server.config();
    // The argument wins over the configuration. If both are empty, the result has neither console
    // nor problem, which means none was asked for.
    const std::string where = !listen.empty() ? listen
        : config != nullptr                   ? config->webListen
                                              : std::string();
    if (where.empty())
        return result;
    const auto address = parseWebListen(where, result.problem);
    // A malformed address leaves refused false; that flag is kept for a bad token and for an
    // exposed address without a configured one.
    if (!address) {
        result.problem = "web console: " + result.problem;
        return result;
    }
    const std::string configured = config != nullptr ? config->webToken : std::string();
    // The token is put into the URL and the cookie without escaping, so its characters are limited
    // before it is used.
    if (!configured.empty() && !tokenIsUsable(configured)) {
        result.problem = "VesperServer.WebToken may hold only letters, digits and - . _ ~";
        result.refused = true;
        return result;
    }
    result.problem = webStartRefusal(*address, !configured.empty());
    if (!result.problem.empty()) {
        result.refused = true;
        return result;
    }
    auto console = std::make_unique<WebConsole>(server, configured.empty() ? makeWebToken() : configured);
    // On failure the local console is destroyed on return, and result carries the reason with a
    // null console.
    if (!console->listen(*address, result.problem))
        return result;
    server.WriteToOwnLog(1, "web console " + console->url());
    result.console = std::move(console);
    return result;
}

} // namespace vesper::web
