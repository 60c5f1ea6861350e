// The C++ client and vesper-send against the real VesperSrv started as a
// process. The server writes a log file every few seconds and on stop; the
// tests stop it (SIGTERM) before they read the files.
#include "ClientTestSupport.h"
#include "RealServer.h"
#include "TestSupport.h"
#include "vesper/client/Client.h"

#include <QProcess>
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>

using namespace std::chrono_literals;
using namespace std::string_literals;
using namespace vesper::client;
using vesper::test::RealServer;
using vesper::test::rowTexts;
using vesper::test::waitUntil;
using Lines = std::vector<std::string>;

namespace {

ClientOptions optionsFor(const RealServer& server, int clientNo)
{
    ClientOptions o;
    o.port = server.port();
    o.clientNo = clientNo;
    o.reconnectMin = 20ms;
    o.reconnectMax = 200ms;
    return o;
}

int runSender(const RealServer& server, const QStringList& args, const std::string& input = {})
{
    QProcess p;
    p.start(QString::fromStdString(vesper::test::binPath("vesper-send")),
            QStringList{QStringLiteral("--port"), QString::number(server.port())} + args);
    EXPECT_TRUE(p.waitForStarted(5000));
    if (!input.empty())
        p.write(input.data(), static_cast<qint64>(input.size()));
    p.closeWriteChannel();
    EXPECT_TRUE(p.waitForFinished(60'000));
    EXPECT_EQ(p.readAllStandardError().toStdString(), "");
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

std::size_t countOf(const Lines& lines, const std::string& needle)
{
    return static_cast<std::size_t>(std::count_if(lines.begin(), lines.end(), [&](const std::string& l) {
        return l.find(needle) != std::string::npos;
    }));
}

} // namespace

TEST(ClientEndToEnd, RowsOfTheLibraryAndTheSenderReachTheRightLogFiles)
{
    RealServer server;
    ASSERT_TRUE(server.start());
    {
        Client client(optionsFor(server, 3));
        client.log("from the library");
        client.log("tab\there, cr\rlf\nnul\0end"s);
        client.console("a console line is no log row");
        ASSERT_TRUE(client.flush(10s));
    }
    EXPECT_EQ(runSender(server, {QStringLiteral("--client"), QStringLiteral("5"), QStringLiteral("log"),
                                 QStringLiteral("from the sender"), QStringLiteral("second\tcell")}),
              0);
    EXPECT_EQ(runSender(server, {QStringLiteral("--client"), QStringLiteral("5"), QStringLiteral("log"),
                                 QStringLiteral("-")},
                        "piped 1\npiped 2\r\npiped 3"),
              0);
    ASSERT_EQ(server.stop(), 0) << server.output();

    const Lines three = server.logLines("cli3.log");
    ASSERT_EQ(three.size(), 8u) << "no text may break out into a row of its own";
    EXPECT_EQ(rowTexts(three), (Lines{"from the library", "tab here, cr lf nul end"}));
    EXPECT_EQ(three[0], "3");
    EXPECT_EQ(three[1], "0");
    EXPECT_TRUE(std::regex_match(three[2], std::regex(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3})"))) << three[2];

    const Lines five = server.logLines("cli5.log");
    // The two-cell row takes five lines; the piped rows four each.
    ASSERT_EQ(five.size(), 5u + 3 * 4u);
    EXPECT_EQ(five[3], "from the sender");
    EXPECT_EQ(five[4], "second cell");
    EXPECT_EQ(rowTexts(Lines(five.begin() + 5, five.end())), (Lines{"piped 1", "piped 2", "piped 3"}));
}

TEST(ClientEndToEnd, TheServerRestartedWhileTheClientSends)
{
    RealServer server;
    ASSERT_TRUE(server.start());
    ClientOptions o = optionsFor(server, 3);
    o.maxQueuedRows = 5;
    Client client(o);
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(client.log("a" + std::to_string(i)));
    ASSERT_TRUE(client.flush(10s));

    ASSERT_EQ(server.stop(), 0) << server.output();
    ASSERT_TRUE(waitUntil([&] { return !client.isConnected(); }));
    int accepted = 0;
    for (int i = 0; i < 8; ++i)
        accepted += client.log("b" + std::to_string(i)) ? 1 : 0;
    EXPECT_EQ(accepted, 5);

    ASSERT_TRUE(server.start());
    ASSERT_TRUE(waitUntil([&] { return client.stats().connects == 2; }));
    ASSERT_TRUE(client.flush(10s));
    client.log("c0"); // the first row with room after the gap carries the count
    ASSERT_TRUE(client.flush(10s));

    // Once more with nothing queued: the client's own LifeSign claims the connection.
    ASSERT_EQ(server.stop(), 0) << server.output();
    ASSERT_TRUE(waitUntil([&] { return !client.isConnected(); }));
    const auto messagesBefore = client.stats().messagesSent;
    ASSERT_TRUE(server.start());
    ASSERT_TRUE(waitUntil([&] { return client.stats().messagesSent > messagesBefore; }));
    ASSERT_TRUE(waitUntil([&] { return client.flush(100ms); }));
    ASSERT_EQ(server.stop(), 0) << server.output();

    const Lines texts = rowTexts(server.logLines("cli3.log"));
    ASSERT_EQ(texts.size(), 11u);
    EXPECT_EQ(Lines(texts.begin(), texts.begin() + 9), (Lines{"a0", "a1", "a2", "a3", "b0", "b1", "b2", "b3", "b4"}));
    EXPECT_NE(texts[9].find("3 rows dropped"), std::string::npos) << texts[9];
    EXPECT_EQ(texts[10], "c0");
    EXPECT_EQ(client.stats().rowsDropped, 3u);

    const Lines own = server.logLines("own.log");
    EXPECT_EQ(countOf(own, "TcpVesperSrv started in"), 3u);
    EXPECT_EQ(countOf(own, "new tcp-assignement of aClientAdmin#3"), 3u) << "one claim in each run of the server";
}
