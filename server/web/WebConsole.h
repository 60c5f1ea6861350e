#pragma once
// The server's web face: every client's console, the own console, the
// typed commands, the status and the log files, in a browser
// (docs/web-console-protocol.md). It sits on a started server core beside
// or instead of the window and sees the same console buffers; a command
// typed here goes through the core as one typed in the window does.
//
// It runs on the core's thread. A tick sends each page the state when it
// changed and the console lines it has not had: right after a core cycle
// that changed something (so a line waits for no second timer), and every
// 100 ms besides for pages that could not take everything; never more than
// one tick per minTickGap. Between ticks the event loop serves requests and
// the core's cycle.
#include "ServerObserver.h"

#include <QObject>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QWebSocket;

namespace vesper {
class VesperServer;
}

namespace vesper::web {

class WebListener;
class WebRoutes;
class WebSession;
struct WebAddress;

class WebConsole final : public QObject, private ServerObserver {
public:
    static constexpr std::chrono::milliseconds tickInterval { 100 };
    static constexpr std::chrono::milliseconds minTickGap { 50 };
    // Bytes of lines one tick sends to all pages together: what a tick costs
    // stays bounded however many pages open a long history at once.
    static constexpr std::size_t tickByteBudget = std::size_t { 2 } << 20;
    // More pages than this at once are turned away: each may cost up to
    // WebSession::inFlightLimit.
    static constexpr std::size_t maxPages = 32;

    WebConsole(VesperServer& server, std::string token);
    ~WebConsole() override;
    WebConsole(const WebConsole&) = delete;
    WebConsole& operator=(const WebConsole&) = delete;

    // Listens; false with the reason in `error`.
    bool listen(const WebAddress& address, std::string& error);
    // The address with the token, as the listening line names it.
    const std::string& url() const { return url_; }
    std::uint16_t port() const { return port_; }
    // Connections open to the web console now (pages and plain requests).
    int connections() const;
    // Closes every page and stops the ticks; the destructor runs it too.
    void stop();

    // Seam for measurements: called after every tick with its duration.
    std::function<void(std::chrono::nanoseconds)> tickObserver;

private:
    void consoleChanged(std::int32_t client) override;
    void clientConnectionChanged(std::int32_t client, bool connected) override;
    void statusChanged() override;
    // A tick as soon as the core's cycle has returned.
    void tickSoon();
    void acceptPages();
    // Why a WebSocket may not be served, or empty.
    std::string refusal(const QWebSocket& socket) const;
    void tick();

    VesperServer& server_;
    std::string token_;
    std::unique_ptr<WebRoutes> routes_;
    WebListener* listener_ = nullptr;
    std::vector<std::unique_ptr<WebSession>> sessions_;
    QTimer timer_;
    std::string url_;
    std::string urlFile_;
    std::uint16_t port_ = 0;
    bool tickQueued_ = false;
    bool observing_ = false;
    std::chrono::steady_clock::time_point lastTick_ {};
    // Which page goes first next tick, so that all get their share.
    std::size_t turn_ = 0;
};

// What starting the web console of a started server came to.
struct WebStart {
    // Null when none was asked for or it could not start.
    std::unique_ptr<WebConsole> console;
    // Why it did not start, when it was asked for.
    std::string problem;
    // The configuration would expose the console unsafely: the program
    // must not serve on it.
    bool refused = false;
};

// Starts the web console at `listen` (--web), else at VesperServer.WebListen;
// neither: none. The token is VesperServer.WebToken, else made at random.
// Names the address in the own log and in $XDG_RUNTIME_DIR/vesper/web-url.
WebStart startWebConsole(VesperServer& server, const std::string& listen);

} // namespace vesper::web
