/*
 * Carries one page's traffic over its WebSocket. JSON requests arrive in receive, which turns them
 * into subscriptions or commands; the state and console lines leave from tick. Both sides meet in
 * followed_, which maps a console number to the next line number owed: requests add and erase
 * entries, ticks advance them. A command is answered at once, while lines wait for a tick and for
 * the byte budget its caller hands in. Console -1 is the server's own. A lost connection only
 * raises finished_, so the owner has to ask finished() and delete the session itself.
 */
#include "WebSession.h"

#include "CommandOutcome.h"
#include "ConsoleBuffer.h"
#include "JsonString.h"
#include "JsonText.h"
#include "LocalText.h"
#include "VesperServer.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QWebSocket>

#include <algorithm>
#include <vector>

namespace vesper::web {
namespace {

// What a page sends is a command line or a subscription, never more.
constexpr qint64 incomingLimit = 64 * 1024;

} // namespace

WebSession::WebSession(std::unique_ptr<QWebSocket> socket, VesperServer& server)
    : socket_(std::move(socket))
    , server_(server)
{
    socket_->setMaxAllowedIncomingMessageSize(incomingLimit);
    connect(socket_.get(), &QWebSocket::textMessageReceived, this, &WebSession::receive);
    connect(socket_.get(), &QWebSocket::disconnected, this, [this] { finished_ = true; });
    // A new page counts as having just answered, or the first tick would let it go. One that stays
    // silent is pinged after about 30, 60 and 90 seconds and dropped by the first tick past 90.
    lastPing_ = lastPong_ = now();
    connect(socket_.get(), &QWebSocket::pong, this, [this] { lastPong_ = now(); });
}

WebSession::~WebSession()
{
    // Its signals must not reach a session being destroyed.
    socket_->disconnect(this);
    // No closing handshake is waited for; whatever is still unsent is discarded.
    socket_->abort();
}

void WebSession::tick(const QByteArray& state, std::size_t& tickBudget)
{
    if (socket_->state() != QAbstractSocket::ConnectedState)
        return;
    const DateTime time = now();
    if (time - lastPong_ > pongTimeout) {
        finished_ = true;
        socket_->abort();
        return;
    }
    if (time - lastPing_ >= pingInterval) {
        lastPing_ = time;
        socket_->ping();
    }
    // A state held back by a full socket is not lost: sentState_ changes only on sending, so the
    // next tick compares again and sends whatever is current by then. States in between are
    // skipped, and these bytes are not taken off tickBudget.
    if (state != sentState_ && waiting() < inFlightLimit) {
        socket_->sendTextMessage(QString::fromUtf8(state));
        sentState_ = state;
    }
    if (followed_.empty())
        return;
    // The smaller of the tick's remainder and the room left in the socket: with 1 MiB of budget
    // and 3.5 MiB waiting, 0.5 MiB may go. The comparison comes before the subtraction because
    // waiting() can exceed the limit, and the unsigned difference would wrap to a huge budget.
    std::size_t budget = std::min(tickBudget, inFlightLimit > waiting() ? inFlightLimit - waiting() : 0);
    const std::size_t given = budget;
    // Pointers into the map let sendLines advance each stored line number in place.
    std::vector<std::pair<const std::int32_t, std::uint64_t>*> order;
    for (auto& entry : followed_)
        order.push_back(&entry);
    // With consoles 1, 4 and 7 and turn_ at 4, 4 % 3 = 1 puts 4 first, then 7, then 1. The return
    // on an empty map above also keeps this modulo from dividing by zero.
    std::rotate(
        order.begin(), order.begin() + static_cast<std::ptrdiff_t>(turn_ % order.size()), order.end());
    ++turn_;
    for (auto* entry : order)
        sendLines(entry->first, entry->second, budget);
    tickBudget -= given - budget;
}

// Advances next past everything it sends, so the caller's map entry is the only record of
// progress. A followed console without a buffer is passed over but stays followed.
void WebSession::sendLines(std::int32_t console, std::uint64_t& next, std::size_t& budget)
{
    const ConsoleBuffer* buffer = bufferOf(console);
    if (buffer == nullptr || budget == 0 || next >= buffer->endNumber())
        return;
    const std::string consoleText = std::to_string(console);
    // With next at 100 and the oldest kept line at 140, the page is told of 40 dropped lines and
    // goes on from 140.
    if (next < buffer->firstNumber()) {
        // Gone from the buffer before this page took them.
        send("{\"type\":\"dropped\",\"console\":" + consoleText
            + ",\"count\":" + std::to_string(buffer->firstNumber() - next) + "}");
        next = buffer->firstNumber();
    }
    while (next < buffer->endNumber() && budget > 0) {
        std::string message = "{\"type\":\"lines\",\"console\":" + consoleText + ",\"lines\":[";
        const std::size_t limit = std::min(messageLimit, budget);
        bool first = true;
        // The size is tested before a line is added, so a message can run past limit by its last
        // line and the closing brackets.
        while (next < buffer->endNumber() && message.size() < limit) {
            const ConsoleLine& line = buffer->at(next);
            if (!first)
                message.push_back(',');
            first = false;
            // Each line travels as [number, time, text], the time being the raw tick count of its
            // clock.
            message += "[" + std::to_string(next) + ","
                + std::to_string(line.received.time_since_epoch().count()) + ",";
            appendJsonString(message, consoleTextUtf8(line.text));
            message.push_back(']');
            ++next;
        }
        message += "]}";
        send(message);
        // A message may be larger than what was left: 1200 bytes against 1000 must give 0, not
        // wrap around.
        budget -= std::min(budget, message.size());
    }
}

void WebSession::receive(const QString& message)
{
    // Text that is no JSON object gives an empty object here, fails the console test below and is
    // dropped without an answer, as is an unknown type.
    const QJsonObject object = QJsonDocument::fromJson(message.toUtf8()).object();
    const QString type = object.value(QStringLiteral("type")).toString();
    const QJsonValue console = object.value(QStringLiteral("console"));
    if (!console.isDouble())
        return;
    // A value that is no whole 32-bit number, such as 1.5, becomes INT32_MIN instead of being
    // rounded to a neighbouring console.
    const auto number = static_cast<std::int32_t>(console.toInt(INT32_MIN));
    if (type == QStringLiteral("subscribe"))
        follow(number);
    else if (type == QStringLiteral("unsubscribe"))
        followed_.erase(number);
    else if (type == QStringLiteral("command"))
        command(number, object.value(QStringLiteral("text")).toString(),
            object.value(QStringLiteral("id")).toDouble());
}

// Sends nothing itself; the next tick starts on the history. Subscribing again keeps the position
// already reached, so no line is repeated, and a request beyond maxFollowed is ignored without an
// answer.
void WebSession::follow(std::int32_t console)
{
    const ConsoleBuffer* buffer = bufferOf(console);
    if (buffer == nullptr || followed_.count(console) != 0 || followed_.size() >= maxFollowed)
        return;
    // The history first: every line the core still keeps.
    followed_.emplace(console, buffer->firstNumber());
}

void WebSession::command(std::int32_t console, const QString& text, double id)
{
    bool ok = false;
    QString answer;
    if (text.isEmpty()) {
        answer = QStringLiteral("cannot transmit: the command is empty");
    } else if (std::any_of(text.begin(), text.end(),
                   [](QChar c) { return c.unicode() < 0x20 || c.unicode() == 0x7f; })) {
        // A line end would make one typed command two at the client, a TAB
        // one more cell; the console window takes no control character either.
        answer = QStringLiteral("cannot transmit: a command holds no control characters");
    } else if (console == -1) {
        // No outcome is read from this call, so the page is told "done" whatever the command led
        // to.
        server_.HandleDebugCommand(toLocal8Bit(text));
        ok = true;
        answer = QStringLiteral("done");
    } else {
        const CommandOutcome outcome = server_.sendCommand(console, toLocal8Bit(text));
        ok = outcome == CommandOutcome::Sent;
        answer = QString::fromUtf8(commandOutcomeText(outcome));
    }
    // The id comes back as the page sent it, to match answer and command; a missing one comes back
    // as 0.
    const QJsonObject reply {
        { QStringLiteral("type"), QStringLiteral("answer") },
        { QStringLiteral("id"), id },
        { QStringLiteral("console"), console },
        { QStringLiteral("ok"), ok },
        { QStringLiteral("text"), answer },
    };
    socket_->sendTextMessage(QString::fromUtf8(QJsonDocument(reply).toJson(QJsonDocument::Compact)));
}

void WebSession::send(const std::string& message)
{
    socket_->sendTextMessage(QString::fromUtf8(message.data(), qsizetype(message.size())));
}

// Null when the server has no such console. The buffer is looked up for each use and not kept
// between ticks.
ConsoleBuffer* WebSession::bufferOf(std::int32_t console)
{
    return console == -1 ? &server_.ownConsoleBuffer() : server_.consoleOf(console);
}

std::size_t WebSession::waiting() const
{
    return static_cast<std::size_t>(std::max<qint64>(0, socket_->bytesToWrite()));
}

} // namespace vesper::web
