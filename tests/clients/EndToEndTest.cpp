// The C++ client and vesper-send against the real VesperSrv started as a
// process. The server writes a log file every few seconds and on stop; the
// tests stop it (SIGTERM) before they read the files.
#include "ClientTestSupport.h"
#include "Loopback.h"
#include "ServerProcess.h"
#include "TestCertificates.h"
#include "TestSupport.h"
#include "vesper/client/Client.h"

#include <QProcess>
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <regex>

using namespace std::chrono_literals;
using namespace std::string_literals;
using namespace vesper::client;
using vesper::test::rowTexts;
using vesper::test::ServerProcess;
using vesper::test::waitUntil;
using Lines = std::vector<std::string>;

namespace {

ClientOptions optionsFor(std::uint16_t port, int clientNo)
{
    ClientOptions o;
    o.port = port;
    o.clientNo = clientNo;
    o.reconnectMin = 20ms;
    o.reconnectMax = 200ms;
    return o;
}

struct SenderRun {
    int status = -1;
    std::string err;
};

SenderRun runSenderSaying(std::uint16_t port, const QStringList& args, const std::string& input = {})
{
    QProcess p;
    p.start(QString::fromStdString(vesper::test::binPath("vesper-send")),
        QStringList { QStringLiteral("--port"), QString::number(port) } + args);
    EXPECT_TRUE(p.waitForStarted(5000));
    if (!input.empty())
        p.write(input.data(), static_cast<qint64>(input.size()));
    p.closeWriteChannel();
    EXPECT_TRUE(p.waitForFinished(60'000));
    return { p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
        p.readAllStandardError().toStdString() };
}

int runSender(std::uint16_t port, const QStringList& args, const std::string& input = {})
{
    const SenderRun r = runSenderSaying(port, args, input);
    EXPECT_EQ(r.err, "");
    return r.status;
}

std::size_t countOf(const Lines& lines, const std::string& needle)
{
    return static_cast<std::size_t>(std::count_if(lines.begin(), lines.end(),
        [&](const std::string& l) { return l.find(needle) != std::string::npos; }));
}

// The real VesperSrv with clients 3 (cli3.log) and 5 (cli5.log), its own log
// own.log and a port that was free a moment before. The tests stop it with
// SIGTERM, so that it dispatches what it holds and flushes its logs, and may
// start it again on the same port.
class ClientEndToEnd : public ::testing::Test {
protected:
    ClientEndToEnd() { server.writeProperties(properties()); }
    std::string properties() const
    {
        return "VesperServer.LogYourself=yes\r\n"
               "VesperServer.LogFileName=own.log\r\n"
               "VesperServer.CurrentLogLevel=10\r\n"
               "VesperServer.LogDirectory=logs\r\n"
               "VesperServer.HostTcpIpPortNb="
            + std::to_string(port)
            + "\r\n"
              "VesperClient[3].PresentOnName=Three\r\n"
              "VesperClient[3].LogFileName=cli3.log\r\n"
              "VesperClient[5].PresentOnName=Five\r\n"
              "VesperClient[5].LogFileName=cli5.log\r\n";
    }
    int stop() { return server.stop(SIGTERM); }
    // What the server printed so far, for failure messages.
    std::string output() const { return server.standardOutput() + server.standardError(); }

    const std::uint16_t port = vesper::test::freeLoopbackPort();
    ServerProcess server;
};

} // namespace

TEST_F(ClientEndToEnd, RowsOfTheLibraryAndTheSenderReachTheRightLogFiles)
{
    ASSERT_TRUE(server.start(port));
    {
        Client client(optionsFor(port, 3));
        client.log("from the library");
        client.log("tab\there, cr\rlf\nnul\0end"s);
        client.console("a console line is no log row");
        ASSERT_TRUE(client.flush(10s));
    }
    EXPECT_EQ(runSender(port,
                  { QStringLiteral("--client"), QStringLiteral("5"), QStringLiteral("log"),
                      QStringLiteral("from the sender"), QStringLiteral("second\tcell") }),
        0);
    EXPECT_EQ(
        runSender(port,
            { QStringLiteral("--client"), QStringLiteral("5"), QStringLiteral("log"), QStringLiteral("-") },
            "piped 1\npiped 2\r\npiped 3"),
        0);
    ASSERT_EQ(stop(), 0) << output();

    const Lines three = server.logLines("cli3.log");
    ASSERT_EQ(three.size(), 8u) << "no text may break out into a row of its own";
    EXPECT_EQ(rowTexts(three), (Lines { "from the library", "tab here, cr lf nul end" }));
    EXPECT_EQ(three[0], "3");
    EXPECT_EQ(three[1], "0");
    EXPECT_TRUE(std::regex_match(three[2], std::regex(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3})")))
        << three[2];

    const Lines five = server.logLines("cli5.log");
    // The two-cell row takes five lines; the piped rows four each.
    ASSERT_EQ(five.size(), 5u + 3 * 4u);
    EXPECT_EQ(five[3], "from the sender");
    EXPECT_EQ(five[4], "second cell");
    EXPECT_EQ(rowTexts(Lines(five.begin() + 5, five.end())), (Lines { "piped 1", "piped 2", "piped 3" }));
}

TEST_F(ClientEndToEnd, TheServerRestartedWhileTheClientSends)
{
    ASSERT_TRUE(server.start(port));
    ClientOptions o = optionsFor(port, 3);
    o.maxQueuedRows = 5;
    Client client(o);
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(client.log("a" + std::to_string(i)));
    ASSERT_TRUE(client.flush(10s));

    ASSERT_EQ(stop(), 0) << output();
    ASSERT_TRUE(waitUntil([&] { return !client.isConnected(); }));
    int accepted = 0;
    for (int i = 0; i < 8; ++i)
        accepted += client.log("b" + std::to_string(i)) ? 1 : 0;
    EXPECT_EQ(accepted, 5);

    ASSERT_TRUE(server.start(port));
    ASSERT_TRUE(waitUntil([&] { return client.stats().connects == 2; }));
    ASSERT_TRUE(client.flush(10s));
    client.log("c0"); // the first row with room after the gap carries the count
    ASSERT_TRUE(client.flush(10s));

    // Once more with nothing queued: the client's own LifeSign claims the connection.
    ASSERT_EQ(stop(), 0) << output();
    ASSERT_TRUE(waitUntil([&] { return !client.isConnected(); }));
    const auto messagesBefore = client.stats().messagesSent;
    ASSERT_TRUE(server.start(port));
    ASSERT_TRUE(waitUntil([&] { return client.stats().messagesSent > messagesBefore; }));
    ASSERT_TRUE(waitUntil([&] { return client.flush(100ms); }));
    ASSERT_EQ(stop(), 0) << output();

    const Lines texts = rowTexts(server.logLines("cli3.log"));
    ASSERT_EQ(texts.size(), 11u);
    EXPECT_EQ(Lines(texts.begin(), texts.begin() + 9),
        (Lines { "a0", "a1", "a2", "a3", "b0", "b1", "b2", "b3", "b4" }));
    EXPECT_NE(texts[9].find("3 rows dropped"), std::string::npos) << texts[9];
    EXPECT_EQ(texts[10], "c0");
    EXPECT_EQ(client.stats().rowsDropped, 3u);

    const Lines own = server.logLines("own.log");
    EXPECT_EQ(countOf(own, "TcpVesperSrv started in"), 3u);
    EXPECT_EQ(countOf(own, "new tcp-assignement of aClientAdmin#3"), 3u)
        << "one claim in each run of the server";
}

// The server has no client 7: it answers the clients' questions with the
// rows of 7 it did not take and why. The library learns them while it runs
// and at its close, vesper-send at its end, with status 3. The rows of the
// configured clients sent meanwhile are all in their files, once, in order.
TEST_F(ClientEndToEnd, RowsOfAClientTheServerDoesNotKnowAreCountedWithTheReason)
{
    ASSERT_TRUE(server.start(port));
    const std::string reason = "no client 7 in " + server.folder() + "VesperProperties.txt";
    Lines threeSent;
    ClientOptions o = optionsFor(port, 7);
    o.reportOnClose = false;
    Client seven(o);
    Client three(optionsFor(port, 3));
    for (int i = 0; i < 3; ++i) {
        seven.log("seven " + std::to_string(i));
        threeSent.push_back("three " + std::to_string(i));
        three.log(threeSent.back());
    }
    // LifeSign and three rows, told while the client runs.
    ASSERT_TRUE(waitUntil([&] { return seven.stats().rowsRefused == 4; }, 15s)) << output();
    EXPECT_EQ(seven.stats().lastRefusedReason, reason);

    const SenderRun refused = runSenderSaying(port,
        { QStringLiteral("--client"), QStringLiteral("7"), QStringLiteral("log"), QStringLiteral("-") },
        "one\ntwo\nthree\n");
    EXPECT_EQ(refused.status, 3);
    EXPECT_EQ(refused.err, "vesper-send: 4 rows refused by the server: " + reason + "\n");

    std::string piped;
    Lines pipedSent;
    for (int i = 0; i < 2000; ++i) {
        pipedSent.push_back("piped " + std::to_string(i));
        piped += pipedSent.back() + "\n";
    }
    EXPECT_EQ(
        runSender(port,
            { QStringLiteral("--client"), QStringLiteral("5"), QStringLiteral("log"), QStringLiteral("-") },
            piped),
        0);

    for (int i = 3; i < 5; ++i) {
        seven.log("seven " + std::to_string(i));
        threeSent.push_back("three " + std::to_string(i));
        three.log(threeSent.back());
    }
    seven.close(5s);
    three.close(5s);
    EXPECT_EQ(seven.stats().rowsRefused, 6u);
    EXPECT_EQ(seven.stats().lastRefusedReason, reason);
    EXPECT_EQ(three.stats().rowsRefused, 0u);
    ASSERT_EQ(stop(), 0) << output();

    EXPECT_EQ(rowTexts(server.logLines("cli3.log")), threeSent);
    EXPECT_EQ(rowTexts(server.logLines("cli5.log")), pipedSent);
}

// TLS on the client port, a client certificate from the test CA required,
// and client 3 only for alice (VesperClient[3].TlsClientName). The library as
// alice, by the server's address, and vesper-send as bob for client 5, which
// names nobody, by its name: every row in its file once, in order. Bob's
// rows for client 3 are refused with the reason; a sender without a
// certificate never gets on.
TEST_F(ClientEndToEnd, OverTlsWithClientCertificatesEveryRowReachesItsFileOnce)
{
    const std::string certs = server.folder() + "certs/";
    ASSERT_TRUE(vesper::test::makeTestCertificates(certs));
    server.writeProperties(properties()
        + "VesperServer.TlsCertificate=certs/server.pem\r\n"
          "VesperServer.TlsPrivateKey=certs/server.key\r\n"
          "VesperServer.TlsClientCA=certs/ca.pem\r\n"
          "VesperClient[3].TlsClientName=alice\r\n");
    ASSERT_TRUE(server.start(port));

    ClientOptions o = optionsFor(port, 3);
    o.tls = true;
    o.caFile = certs + "ca.pem";
    o.certFile = certs + "alice.pem";
    o.keyFile = certs + "alice.key";
    Lines threeSent { "tab here, cr lf" };
    {
        Client alice(o);
        alice.log("tab\there, cr\rlf");
        for (int i = 0; i < 2000; ++i) {
            threeSent.push_back("alice " + std::to_string(i));
            alice.log(threeSent.back());
        }
        alice.close(10s);
        const ClientStats stats = alice.stats();
        EXPECT_EQ(stats.rowsSent, 2001u);
        EXPECT_EQ(stats.rowsDropped, 0u);
        EXPECT_EQ(stats.rowsRefused, 0u) << stats.lastRefusedReason;
        EXPECT_EQ(stats.connects, 1u) << stats.lastError;
        // The server ends its side with close_notify: an orderly end, no failure.
        EXPECT_EQ(stats.lastError, "");
    }

    const auto sender = [&](const QString& client, const QString& as) {
        QStringList args { QStringLiteral("--host"), QStringLiteral("localhost"), QStringLiteral("--client"),
            client, QStringLiteral("--tls"), QStringLiteral("--ca"),
            QString::fromStdString(certs + "ca.pem") };
        if (!as.isEmpty())
            args << QStringLiteral("--cert") << QString::fromStdString(certs) + as + QStringLiteral(".pem")
                 << QStringLiteral("--key") << QString::fromStdString(certs) + as + QStringLiteral(".key");
        return args << QStringLiteral("log") << QStringLiteral("-");
    };
    std::string piped;
    Lines fiveSent;
    for (int i = 0; i < 500; ++i) {
        fiveSent.push_back("bob " + std::to_string(i));
        piped += fiveSent.back() + "\n";
    }
    EXPECT_EQ(runSender(port, sender(QStringLiteral("5"), QStringLiteral("bob")), piped), 0);

    const SenderRun foreign
        = runSenderSaying(port, sender(QStringLiteral("3"), QStringLiteral("bob")), "not alice\n");
    EXPECT_EQ(foreign.status, 3);
    EXPECT_EQ(foreign.err,
        "vesper-send: 2 rows refused by the server: this connection may not speak for client 3: its "
        "certificate "
        "does not name alice\n");

    const SenderRun without = runSenderSaying(port, sender(QStringLiteral("5"), {}), "no certificate\n");
    EXPECT_EQ(without.status, 1);
    EXPECT_NE(without.err.find("certificate required"), std::string::npos) << without.err;

    ASSERT_EQ(stop(), 0) << output();
    EXPECT_EQ(rowTexts(server.logLines("cli3.log")), threeSent);
    EXPECT_EQ(rowTexts(server.logLines("cli5.log")), fiveSent);
}
