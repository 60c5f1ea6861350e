#pragma once
// One page's live connection: the consoles it follows, each by the number
// of the next line it has not been sent, and the commands it types.
//
// Lines are not copied into a queue of the page's own: they stay in the
// core's console buffers, and each tick sends the page what it has not
// had, as long as at most inFlightLimit bytes wait in its socket. A page
// that does not read therefore costs at most that much memory, and never
// slows the others; the lines its buffer lets go before they were sent
// are told to the page as dropped.
//
// A page is pinged every pingInterval; one that has answered no ping for
// pongTimeout (gone without a word, or reading nothing at all) is let go,
// so that it holds neither its place among the pages nor its bytes.
#include <QByteArray>
#include <QObject>

#include "Clock.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

class QWebSocket;

namespace vesper {
class ConsoleBuffer;
class VesperServer;
} // namespace vesper

namespace vesper::web {

class WebSession final : public QObject {
public:
    static constexpr std::size_t inFlightLimit = std::size_t { 4 } << 20;
    // One "lines" message holds at most this much, so one console's history
    // does not hold the others back.
    static constexpr std::size_t messageLimit = 256 * 1024;
    // A page asking to follow more consoles than a server has is misbehaving.
    static constexpr std::size_t maxFollowed = 64;
    static constexpr std::chrono::seconds pingInterval { 30 };
    static constexpr std::chrono::seconds pongTimeout { 90 };

    WebSession(std::unique_ptr<QWebSocket> socket, VesperServer& server);
    ~WebSession() override;
    WebSession(const WebSession&) = delete;
    WebSession& operator=(const WebSession&) = delete;

    // Sends what changed since the last tick: the state when it differs
    // from what this page was sent, and new lines of the consoles it follows,
    // at most tickBudget bytes of lines (taken off it, as the pages of one
    // tick share it).
    void tick(const QByteArray& state, std::size_t& tickBudget);

    // The page went away; the session may be deleted (not from within
    // its socket's signals).
    bool finished() const { return finished_; }

private:
    void receive(const QString& message);
    void follow(std::int32_t console);
    void command(std::int32_t console, const QString& text, double id);
    void sendLines(std::int32_t console, std::uint64_t& next, std::size_t& budget);
    void send(const std::string& message);
    ConsoleBuffer* bufferOf(std::int32_t console);
    std::size_t waiting() const;

    std::unique_ptr<QWebSocket> socket_;
    VesperServer& server_;
    std::map<std::int32_t, std::uint64_t> followed_;
    QByteArray sentState_;
    // Which followed console goes first next tick, so all get their turn.
    std::size_t turn_ = 0;
    bool finished_ = false;
    DateTime lastPing_;
    DateTime lastPong_;
};

} // namespace vesper::web
