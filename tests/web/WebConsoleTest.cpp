// The web console on a real core in this process, over loopback: HTTP with
// Qt's network client, the live stream with Qt's WebSocket client, and a
// client program as a plain socket.
#include "WebConsole.h"
#include "Clock.h"
#include "CommandOutcome.h"
#include "LoopbackClient.h"
#include "ServerTestSupport.h"
#include "TIcsTcpServer.h"
#include "TestSupport.h"
#include "VesperServer.h"
#include "WebListen.h"
#include "WebListener.h"
#include "WebSession.h"
#include "WebTestPage.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QWebSocket>

#include <gtest/gtest.h>

#include <memory>

using namespace vesper;
using namespace vesper::test;

namespace {

const std::string token = "0123456789abcdef0123456789abcdef";

struct Reply {
    int status = 0;
    QByteArray body;
    QNetworkReply* raw = nullptr;
    QByteArray header(const char* name) const { return raw->rawHeader(name); }
};

class WebConsoleTest : public ::testing::Test {
public:
    QTemporaryDir dir;
    std::unique_ptr<VesperServer> server;
    std::unique_ptr<web::WebConsole> web;
    QNetworkAccessManager http;
    std::vector<std::unique_ptr<QNetworkReply>> replies;

    std::string folder() const { return dir.path().toStdString() + "/"; }

    void start(const std::string& more = {})
    {
        QDir(dir.path()).mkdir(QStringLiteral("logs"));
        writeFile(folder() + "logs/alpha.log", "first\r\nsecond\r\nthird\r\n");
        writeFile(folder() + "VesperProperties.txt",
            "VesperServer.LogDirectory=logs\r\nVesperServer.HostTcpIpPortNb=0\r\n"
            "VesperServer.ListenAddress=127.0.0.1\r\nVesperServer.WebListen=127.0.0.1:0\r\n"
            "VesperServer.WebToken="
                + token
                + "\r\n"
                  "VesperClient[2].PresentOnName=Alpha\r\nVesperClient[2].PresentOnColor=red\r\n"
                  "VesperClient[2].LogFileName=alpha.log\r\n"
                  "VesperClient[5].PresentOnName=Beta\r\n"
                + more);
        server = std::make_unique<VesperServer>(folder());
        server->start();
        ASSERT_NE(server->theIcsTcpServer, nullptr);
        web::WebStart started = web::startWebConsole(*server, {});
        ASSERT_NE(started.console, nullptr) << started.problem;
        web = std::move(started.console);
        http.setAutoDeleteReplies(false);
    }
    void TearDown() override
    {
        replies.clear();
        web.reset();
        if (server)
            server->stop();
    }
    QString base() const { return QStringLiteral("http://127.0.0.1:%1").arg(web->port()); }
    int clientPort() const { return server->theIcsTcpServer->listeningPort(); }
    bool cycleUntil(const std::function<bool()>& pred)
    {
        return waitUntil([&] {
            server->cycle();
            return pred();
        });
    }

    Reply get(const QString& path, const QList<std::pair<QByteArray, QByteArray>>& headers = {},
        const QByteArray& verb = "GET")
    {
        QNetworkRequest request(QUrl(base() + path));
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        // Only the cookies a test gives: not those an earlier answer set.
        request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
        for (const auto& [key, value] : headers)
            request.setRawHeader(key, value);
        replies.emplace_back(http.sendCustomRequest(request, verb));
        QNetworkReply* reply = replies.back().get();
        EXPECT_TRUE(waitUntil([&] { return reply->isFinished(); }));
        return { reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), reply->readAll(),
            reply };
    }
    // The cookie the page gets, holding `value`.
    QByteArray cookie(const QByteArray& value = QByteArray::fromStdString(token)) const
    {
        return "vesper_token_" + QByteArray::number(web->port()) + "=" + value;
    }
    static std::pair<QByteArray, QByteArray> bearer()
    {
        return { "Authorization", "Bearer " + QByteArray::fromStdString(token) };
    }
};

} // namespace

TEST_F(WebConsoleTest, EveryRequestNeedsTheTokenAndEveryAnswerIsLockedDown)
{
    start();
    // Without it, or with a wrong one of the same length: 401.
    EXPECT_EQ(get(QStringLiteral("/")).status, 401);
    EXPECT_EQ(get(QStringLiteral("/api/state"), { { "Cookie", cookie(QByteArray(32, 'x')) } }).status, 401);
    EXPECT_EQ(get(QStringLiteral("/app.js")).status, 401);

    // The address with the token leads to the page without it, and a cookie
    // that the page's scripts cannot read.
    const Reply entry = get(QStringLiteral("/?token=") + QString::fromStdString(token));
    EXPECT_EQ(entry.status, 303);
    EXPECT_EQ(entry.header("Location"), "/");
    const QByteArray setCookie = entry.header("Set-Cookie");
    EXPECT_TRUE(setCookie.startsWith(cookie() + ";"));
    EXPECT_TRUE(setCookie.contains("HttpOnly"));
    EXPECT_TRUE(setCookie.contains("SameSite=Lax"));
    // Another server's cookie on the same host is not this one's.
    EXPECT_EQ(get(QStringLiteral("/"), { { "Cookie", "vesper_token_1=" + QByteArray::fromStdString(token) } })
                  .status,
        401);

    const Reply page = get(QStringLiteral("/"), { { "Cookie", cookie() } });
    EXPECT_EQ(page.status, 200);
    EXPECT_TRUE(page.header("Content-Type").startsWith("text/html"));
    EXPECT_TRUE(page.body.contains("<html"));
    EXPECT_TRUE(page.header("Content-Security-Policy").contains("default-src 'self'"));
    EXPECT_EQ(page.header("X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(page.header("Cache-Control"), "no-store");

    const Reply state = get(QStringLiteral("/api/state"), { bearer() });
    EXPECT_EQ(state.status, 200);
    const QJsonObject object = QJsonDocument::fromJson(state.body).object();
    const QJsonArray clients = object.value(QStringLiteral("clients")).toArray();
    ASSERT_EQ(clients.size(), 2);
    EXPECT_EQ(clients.at(0).toObject().value(QStringLiteral("name")).toString(), QStringLiteral("Alpha"));
    EXPECT_EQ(clients.at(0).toObject().value(QStringLiteral("color")).toString(), QStringLiteral("#ff0000"));
    EXPECT_TRUE(clients.at(1).toObject().value(QStringLiteral("color")).isNull());

    EXPECT_EQ(get(QStringLiteral("/nothing.html"), { bearer() }).status, 404);
    EXPECT_EQ(get(QStringLiteral("/../VesperProperties.txt"), { bearer() }).status, 404);
    EXPECT_EQ(get(QStringLiteral("/api/state"), { bearer() }, "POST").status, 405);
}

TEST_F(WebConsoleTest, LogFilesByClientNumberWithRanges)
{
    start();
    const Reply tail = get(QStringLiteral("/api/log/2?lines=2"), { bearer() });
    EXPECT_EQ(tail.status, 200);
    EXPECT_EQ(tail.body, "second\r\nthird\r\n");
    EXPECT_EQ(tail.header("X-Log-Size"), "22");

    const Reply whole = get(QStringLiteral("/api/log/2/file"), { bearer() });
    EXPECT_EQ(whole.status, 200);
    EXPECT_EQ(whole.body, "first\r\nsecond\r\nthird\r\n");
    EXPECT_EQ(whole.header("Accept-Ranges"), "bytes");
    EXPECT_TRUE(whole.header("Content-Disposition").contains("alpha.log"));

    // Following: from where the last read stopped.
    writeFile(folder() + "logs/alpha.log", "first\r\nsecond\r\nthird\r\nfourth\r\n");
    const Reply more = get(QStringLiteral("/api/log/2/file"), { bearer(), { "Range", "bytes=22-" } });
    EXPECT_EQ(more.status, 206);
    EXPECT_EQ(more.body, "fourth\r\n");
    EXPECT_EQ(more.header("Content-Range"), "bytes 22-29/30");
    const Reply nothing = get(QStringLiteral("/api/log/2/file"), { bearer(), { "Range", "bytes=30-" } });
    EXPECT_EQ(nothing.status, 416);
    EXPECT_EQ(nothing.header("Content-Range"), "bytes */30");

    // Only configured files, by number: no file for Beta, none for 7.
    EXPECT_EQ(get(QStringLiteral("/api/log/5"), { bearer() }).status, 404);
    EXPECT_EQ(get(QStringLiteral("/api/log/7/file"), { bearer() }).status, 404);
    EXPECT_EQ(get(QStringLiteral("/api/log/own"), { bearer() }).status, 404);
    EXPECT_EQ(get(QStringLiteral("/api/log/%2E%2E%2Flogs%2Falpha.log"), { bearer() }).status, 404);
}

TEST_F(WebConsoleTest, APageIsRefusedWithoutTheTokenOrFromAnotherSite)
{
    start();
    const QString url = QStringLiteral("ws://127.0.0.1:%1/ws").arg(web->port());
    const QByteArray own = QStringLiteral("http://127.0.0.1:%1").arg(web->port()).toUtf8();
    Page wrongToken(url, cookie(QByteArray(32, 'x')), own);
    Page foreign(url, cookie(), "http://evil.example");
    Page good(url, cookie(), own);
    ASSERT_TRUE(waitUntil([&] { return wrongToken.closeCode >= 0 && foreign.closeCode >= 0; }));
    EXPECT_EQ(wrongToken.closeCode, QWebSocketProtocol::CloseCodePolicyViolated);
    EXPECT_EQ(foreign.closeCode, QWebSocketProtocol::CloseCodePolicyViolated);
    EXPECT_TRUE(wrongToken.messages.empty());
    EXPECT_TRUE(foreign.messages.empty());
    ASSERT_TRUE(waitUntil([&] { return good.last("state") != nullptr; }));
    EXPECT_EQ(good.closeCode, -1);
}

TEST_F(WebConsoleTest, HistoryThenLiveLinesAndCommandsThroughTheCore)
{
    start();
    LoopbackClient client(clientPort());
    ASSERT_TRUE(client.send(row({ "2", "WrToCons", "0", "t", "before the page" }) + "\r\n"));
    // The connection's mark, then the line.
    ASSERT_TRUE(cycleUntil([&] { return server->consoleOf(2)->size() == 2; }));

    Page page(QStringLiteral("ws://127.0.0.1:%1/ws").arg(web->port()), cookie(), {});
    ASSERT_TRUE(waitUntil([&] { return page.last("state") != nullptr; }));
    EXPECT_TRUE(page.last("state")
                    ->value(QStringLiteral("clients"))
                    .toArray()
                    .at(0)
                    .toObject()
                    .value(QStringLiteral("connected"))
                    .toBool());
    page.send({ { QStringLiteral("type"), QStringLiteral("subscribe") }, { QStringLiteral("console"), 2 } });
    ASSERT_TRUE(waitUntil([&] { return page.lines(2).size() == 2; }));
    std::string rows;
    for (int i = 0; i < 500; ++i)
        rows += row({ "2", "WrToCons", "0", "t", "<b>line " + std::to_string(i) + "</b>" }) + "\r\n";
    ASSERT_TRUE(client.send(rows));
    ASSERT_TRUE(cycleUntil([&] { return page.lines(2).size() == 502; }));
    const std::vector<std::string> lines = page.lines(2);
    // The server's mark reaches the page as a line like any other.
    EXPECT_EQ(lines.front().rfind("\u2014 connected ", 0), 0u) << lines.front();
    EXPECT_EQ(lines[1], "before the page");
    for (int i = 0; i < 500; ++i)
        ASSERT_EQ(lines[static_cast<std::size_t>(i) + 2], "<b>line " + std::to_string(i) + "</b>");

    // A command reaches the client once, byte for byte; its answer comes back.
    page.send({ { QStringLiteral("type"), QStringLiteral("command") }, { QStringLiteral("console"), 2 },
        { QStringLiteral("text"), QStringLiteral("go \u00e9 <now>") }, { QStringLiteral("id"), 7 } });
    ASSERT_TRUE(waitUntil([&] {
        client.poll();
        return page.last("answer") != nullptr && client.received().find("<now>\r\n") != std::string::npos;
    }));
    const std::string& sent = client.received();
    EXPECT_EQ(sent,
        "2\tCmdOfCons\t0\t" + sent.substr(14, sent.find('\t', 14) - 14) + "\tgo \xc3\xa9 <now>\r\n\r\n");
    EXPECT_EQ(page.last("answer")->value(QStringLiteral("id")).toInt(), 7);
    EXPECT_TRUE(page.last("answer")->value(QStringLiteral("ok")).toBool());
    EXPECT_EQ(page.last("answer")->value(QStringLiteral("text")).toString(), QStringLiteral("sent"));

    // Two lines in one command would be two commands at the client, a TAB
    // one more cell.
    for (const char* text : { "a\r\nb", "a\tb", "a\x1b[2Jb" })
        page.send({ { QStringLiteral("type"), QStringLiteral("command") }, { QStringLiteral("console"), 2 },
            { QStringLiteral("text"), QString::fromLatin1(text) }, { QStringLiteral("id"), 8 } });
    page.send({ { QStringLiteral("type"), QStringLiteral("command") }, { QStringLiteral("console"), 5 },
        { QStringLiteral("text"), QStringLiteral("hello") }, { QStringLiteral("id"), 9 } });
    ASSERT_TRUE(waitUntil([&] { return page.last("answer")->value(QStringLiteral("id")).toInt() == 9; }));
    EXPECT_FALSE(page.last("answer")->value(QStringLiteral("ok")).toBool());
    EXPECT_EQ(page.last("answer")->value(QStringLiteral("text")).toString().toStdString(),
        commandOutcomeText(CommandOutcome::NotConnected));
    int refused = 0;
    for (const QJsonObject& m : page.messages)
        refused += m.value(QStringLiteral("id")).toInt() == 8 && !m.value(QStringLiteral("ok")).toBool();
    EXPECT_EQ(refused, 3);

    // The own console's language, its answer as lines of console -1.
    page.send({ { QStringLiteral("type"), QStringLiteral("subscribe") }, { QStringLiteral("console"), -1 } });
    page.send({ { QStringLiteral("type"), QStringLiteral("command") }, { QStringLiteral("console"), -1 },
        { QStringLiteral("text"), QStringLiteral("?") }, { QStringLiteral("id"), 10 } });
    ASSERT_TRUE(waitUntil([&] {
        for (const std::string& line : page.lines(-1))
            if (line.find("sfw") != std::string::npos)
                return true;
        return false;
    }));

    // Disconnected, the client list says so, and so does the console.
    client.close();
    ASSERT_TRUE(cycleUntil([&] {
        const QJsonObject* state = page.last("state");
        return !state->value(QStringLiteral("clients"))
                    .toArray()
                    .at(0)
                    .toObject()
                    .value(QStringLiteral("connected"))
                    .toBool();
    }));
    ASSERT_TRUE(waitUntil([&] { return page.lines(2).back().rfind("\u2014 client disconnected ", 0) == 0; }));
}

TEST_F(WebConsoleTest, APageThatStopsReadingIsToldWhatItMissedAndGoesOnInOrder)
{
    start("VesperServer.ConsoleBufferLines=100\r\n");
    // A page by hand, so that it can stop reading: the handshake, then nothing.
    LoopbackClient reader(web->port());
    ASSERT_TRUE(
        reader.send("GET /ws HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                    "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n"
                    "Authorization: Bearer "
            + token + "\r\n\r\n"));
    ASSERT_TRUE(waitUntil([&] {
        reader.poll();
        return reader.received().find("\r\n\r\n") != std::string::npos;
    }));
    ASSERT_EQ(reader.received().rfind("HTTP/1.1 101", 0), 0u);
    // A masked text frame: subscribe to console 2.
    const std::string subscribe = R"({"type":"subscribe","console":2})";
    std::string frame = { char(0x81), char(0x80 | subscribe.size()), 0, 0, 0, 0 };
    ASSERT_TRUE(reader.send(frame + subscribe));

    // Far more than the console keeps, while the page reads nothing; the
    // client's rows go in as the server takes them.
    LoopbackClient client(clientPort());
    const std::string pad(50'000, 'p');
    constexpr int total = 600;
    constexpr int step = 20;
    for (int from = 0; from < total; from += step) {
        std::string rows;
        for (int i = from; i < from + step; ++i)
            rows += row({ "2", "WrToCons", "0", "t", std::to_string(i) + " " + pad }) + "\r\n";
        ASSERT_TRUE(client.send(rows));
        // Line 0 is the connection's mark.
        ASSERT_TRUE(
            cycleUntil([&] { return server->consoleOf(2)->endNumber() == std::uint64_t(from) + step + 1; }));
    }

    // Now it reads: the lines it was sent before it stopped, what it missed
    // as one count, then the rest, in order, up to the last.
    std::string stream;
    ASSERT_TRUE(waitUntil(
        [&] {
            stream += reader.readAvailable();
            return stream.find("\"" + std::to_string(total - 1) + " ") != std::string::npos;
        },
        std::chrono::seconds(60)));
    // A line's number, and the number its text begins with (none for the mark).
    const QRegularExpression entry(QStringLiteral("\\[(\\d+),\\d+,\"(?:(\\d+) p)?|\"count\":(\\d+)"));
    long long expected = 0;
    long long dropped = 0;
    int seen = 0;
    for (auto it = entry.globalMatch(QString::fromLatin1(stream)); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        if (m.hasCaptured(3)) {
            dropped += m.captured(3).toLongLong();
            expected += m.captured(3).toLongLong();
            continue;
        }
        ASSERT_EQ(m.captured(1).toLongLong(), expected);
        if (m.hasCaptured(2))
            ASSERT_EQ(m.captured(2).toLongLong(), expected - 1);
        else
            ASSERT_EQ(expected, 0);
        ++expected;
        ++seen;
    }
    EXPECT_EQ(expected, total + 1);
    EXPECT_GT(dropped, 0);
    EXPECT_GE(seen, 100);
}

// What a peer may cost before it has shown the token: a request that never
// ends is cut at a bound, connections are counted, and one that asks
// nothing is closed after a while.
TEST_F(WebConsoleTest, PeersWithoutARequestAreBounded)
{
    start();
    LoopbackClient endless(web->port());
    ASSERT_TRUE(endless.send("GET / HTTP/1.1\r\nHost: x\r\nX-Padding: " + std::string(200 * 1024, 'p')));
    EXPECT_TRUE(waitUntil([&] { return endless.peerClosed(); }));

    LoopbackClient noConnectionHeader(web->port());
    ASSERT_TRUE(noConnectionHeader.send("GET /ws HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\n\r\n"));
    ASSERT_TRUE(waitUntil([&] {
        noConnectionHeader.poll();
        return noConnectionHeader.received().find("\r\n\r\n") != std::string::npos;
    }));
    EXPECT_EQ(noConnectionHeader.received().rfind("HTTP/1.1 400", 0), 0u);

    // One at a time, each taken in before the next: the listen queue is short.
    noConnectionHeader.close();
    ASSERT_TRUE(waitUntil([&] { return web->connections() == 0; }));
    std::vector<std::unique_ptr<LoopbackClient>> idle;
    for (int i = 0; i < web::WebListener::maxConnections; ++i) {
        idle.push_back(std::make_unique<LoopbackClient>(web->port()));
        ASSERT_TRUE(waitUntil([&] { return web->connections() == i + 1; }));
    }
    LoopbackClient oneTooMany(web->port());
    EXPECT_TRUE(waitUntil([&] { return oneTooMany.peerClosed(); }));
    // Those that asked nothing go after the request timeout; then there is room.
    EXPECT_TRUE(waitUntil(
        [&] { return std::all_of(idle.begin(), idle.end(), [](const auto& c) { return c->peerClosed(); }); },
        web::WebListener::requestTimeout + std::chrono::seconds(5)));
    EXPECT_EQ(get(QStringLiteral("/api/state"), { bearer() }).status, 200);
}

// A page that answers no ping (gone, or reading nothing) is let go.
TEST_F(WebConsoleTest, APageThatAnswersNoPingIsLetGo)
{
    ManualClock clock;
    ScopedClock useClock(clock);
    start();
    LoopbackClient silent(web->port());
    ASSERT_TRUE(
        silent.send("GET /ws HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                    "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n"
                    "Authorization: Bearer "
            + token + "\r\n\r\n"));
    Page answering(QStringLiteral("ws://127.0.0.1:%1/ws").arg(web->port()), cookie(), {});
    ASSERT_TRUE(waitUntil([&] {
        silent.poll();
        return silent.received().find("\"type\":\"state\"") != std::string::npos
            && answering.last("state") != nullptr;
    }));
    // Three rounds of pings: the Qt page answers them, the silent one does
    // not. A command's round trip lets each round's answer come back.
    const auto pings = [&silent] {
        silent.poll();
        std::size_t count = 0;
        for (std::size_t at = 0;
             (at = silent.received().find(std::string { char(0x89), 0 }, at)) != std::string::npos; ++at)
            ++count;
        return count;
    };
    for (int round = 1; round <= 3; ++round) {
        clock.advance(web::WebSession::pingInterval);
        ASSERT_TRUE(waitUntil([&] { return pings() == std::size_t(round); }));
        answering.send(
            { { QStringLiteral("type"), QStringLiteral("command") }, { QStringLiteral("console"), -1 },
                { QStringLiteral("text"), QStringLiteral("?") }, { QStringLiteral("id"), round } });
        ASSERT_TRUE(waitUntil([&] {
            const QJsonObject* answer = answering.last("answer");
            return answer != nullptr && answer->value(QStringLiteral("id")).toInt() == round;
        }));
    }
    // Past the timeout since the silent page's start, not since the answers.
    clock.advance(web::WebSession::pongTimeout - 3 * web::WebSession::pingInterval + std::chrono::seconds(1));
    EXPECT_TRUE(waitUntil([&] { return silent.peerClosed(); }));
    server->cycle();
    EXPECT_EQ(answering.closeCode, -1);
}
