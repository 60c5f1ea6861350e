// Forwarding to a real rsyslogd: the real VesperSrv as a process with 50
// clients, the collector killed and restarted between bursts and in the
// middle of a stream, and (in this process, on a manual clock) a tiny queue
// whose drops reach the collector, the own console and the own log. Then
// over TLS: every row once and in order with a client certificate, and a
// collector whose CA the server does not trust, which gets nothing.
#include "RsyslogCollector.h"
#include "ServerTestSupport.h"
#include "ServerWindowFixture.h"
#include "TestCertificates.h"
#include "TestSupport.h"

#include "SyslogForwarder.h"

#include <gtest/gtest.h>

#include <csignal>
#include <map>
#include <regex>
#include <set>
#include <thread>

namespace vesper::test {
namespace {

using namespace std::chrono_literals;

constexpr int rowsPerMessage = 100;

std::string clientName(int n)
{
    if (n == 0)
        return "Zähler Null";
    if (n == 1)
        return "Ä";
    return "Client " + std::to_string(n);
}

std::string expectedAppName(int n)
{
    if (n == 0)
        return "ZhlerNull";
    if (n == 1)
        return "vesper-1";
    return "Client" + std::to_string(n);
}

std::string forwardingProperties(
    int port, int clients, int collectorPort, const std::string& collectorHost = "127.0.0.1")
{
    std::string text = "VesperServer.LogYourself=yes\r\n"
                       "VesperServer.LogFileName=own.log\r\n"
                       "VesperServer.LogDirectory=logs\r\n"
                       "VesperServer.HostTcpIpPortNb="
        + std::to_string(port) + "\r\nVesperServer.ForwardTo=" + collectorHost + ":"
        + std::to_string(collectorPort)
        + "\r\nVesperServer.ForwardFacility=local3\r\nVesperServer.ForwardHostName=vesper-e2e\r\n";
    for (int n = 0; n < clients; ++n) {
        const std::string key = "VesperClient[" + std::to_string(n) + "].";
        text += key + "PresentOnName=" + clientName(n) + "\r\n";
        text += key + "LogFileName=c" + std::to_string(n) + ".log\r\n";
    }
    return text;
}

// Rows from..to-1 of every client, 100 to a message, the clients in turn.
// Blocking sends: run it beside the waiting test.
void feed(std::vector<std::unique_ptr<LoopbackClient>>& clients, int from, int to)
{
    for (int first = from; first < to; first += rowsPerMessage) {
        for (std::size_t n = 0; n < clients.size(); ++n) {
            std::string message;
            for (int seq = first; seq < std::min(to, first + rowsPerMessage); ++seq) {
                const std::string s = std::to_string(seq);
                message += (seq == first ? "" : "\n")
                    + row({ std::to_string(n), "WrToLog", "0", "d" + s, "r" + s, "c" + std::to_string(n) });
            }
            clients[n]->send(message + "\r\n");
        }
    }
}

std::vector<std::unique_ptr<LoopbackClient>> connectClients(int port, int count)
{
    std::vector<std::unique_ptr<LoopbackClient>> clients;
    for (int n = 0; n < count; ++n)
        clients.push_back(std::make_unique<LoopbackClient>(port));
    return clients;
}

// Per client, the serials of its rows in the order the collector wrote them;
// every message is checked against what its row must have become.
std::map<int, std::vector<int>> rowsByClient(
    const std::vector<CollectedMessage>& messages, int& malformed, std::string& firstMalformed)
{
    static const std::regex text(R"(r(\d+)\tc(\d+))");
    std::map<int, std::vector<int>> out;
    malformed = 0;
    for (const auto& m : messages) {
        std::smatch match;
        bool ok = std::regex_match(m.msg, match, text);
        if (ok) {
            const int n = std::stoi(match[2]);
            const std::string seq = match[1];
            ok = m.appName == expectedAppName(n) && m.msgId == "WrToLog" && m.hostName == "vesper-e2e"
                && m.facility == "19" && m.severity == "6"
                && m.structuredData
                    == "[vesper@32473 client=\"" + std::to_string(n) + "\" sent=\"d" + seq + "\"]";
            if (ok)
                out[n].push_back(std::stoi(seq));
        }
        if (!ok && malformed++ == 0)
            firstMalformed
                = m.appName + "|" + m.msgId + "|" + m.hostName + "|" + m.structuredData + "|" + m.msg;
    }
    return out;
}

std::vector<int> range(int from, int to)
{
    std::vector<int> out;
    for (int i = from; i < to; ++i)
        out.push_back(i);
    return out;
}

// Every row of clients 0 to clientCount - 1, serials 0 to rows - 1, arrived
// once, in order and well formed.
void expectEveryRowOnceInOrder(const std::vector<CollectedMessage>& messages, int clientCount, int rows)
{
    EXPECT_EQ(messages.size(), static_cast<std::size_t>(clientCount) * static_cast<std::size_t>(rows));
    int malformed = 0;
    std::string first;
    const auto byClient = rowsByClient(messages, malformed, first);
    EXPECT_EQ(malformed, 0) << first;
    for (int n = 0; n < clientCount; ++n)
        EXPECT_EQ(byClient.count(n) ? byClient.at(n) : std::vector<int> {}, range(0, rows)) << "client " << n;
}

// Whether every client's log file holds its row lastSeq (the server has taken it).
bool logged(ServerProcess& server, int clients, int lastSeq)
{
    for (int n = 0; n < clients; ++n)
        if (readFile(server.logPath("c" + std::to_string(n) + ".log"))
                .find("\r\nr" + std::to_string(lastSeq) + "\r\n")
            == std::string::npos)
            return false;
    return true;
}

// Waits, looking at the new part of the collector's file every 50 ms, until
// every client's row lastSeq is there.
bool collected(RsyslogCollector& collector, int clients, int lastSeq, std::chrono::seconds timeout)
{
    std::set<int> missing;
    for (int n = 0; n < clients; ++n)
        missing.insert(n);
    std::size_t scanned = 0;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!missing.empty() && std::chrono::steady_clock::now() < deadline) {
        collector.lineCount();
        const std::string& text = collector.text();
        const std::size_t from = scanned > 64 ? scanned - 64 : 0;
        for (auto it = missing.begin(); it != missing.end();) {
            const std::string needle = "\tr" + std::to_string(lastSeq) + "\tc" + std::to_string(*it) + "\n";
            it = text.find(needle, from) != std::string::npos ? missing.erase(it) : std::next(it);
        }
        scanned = text.size();
        if (!missing.empty())
            waitUntil([] { return false; }, 50ms);
    }
    return missing.empty();
}

TEST(ForwardEndToEnd, FiftyClientsTenThousandRowsEachArriveOnceInOrderAsRsyslogParsesThem)
{
    constexpr int clientCount = 50;
    constexpr int rows = 10'000;
    RsyslogCollector collector;
    ASSERT_TRUE(collector.start()) << collector.diagnostics();
    ServerProcess server;
    const int port = freeLoopbackPort();
    server.writeProperties(forwardingProperties(port, clientCount, collector.port()));
    ASSERT_TRUE(server.start(port));

    auto clients = connectClients(port, clientCount);
    std::thread feeder([&] { feed(clients, 0, rows); });
    const bool all = collected(collector, clientCount, rows - 1, 120s);
    feeder.join();
    ASSERT_TRUE(all) << collector.lineCount() << " lines";
    EXPECT_EQ(server.stop(SIGTERM), 0);

    const auto messages = collector.messages();
    expectEveryRowOnceInOrder(messages, clientCount, rows);
    EXPECT_TRUE(std::regex_match(
        messages.at(0).timestamp, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}([+-]\d\d:\d\d|Z))")))
        << messages.at(0).timestamp;
    // The log files are written as before.
    EXPECT_TRUE(logged(server, clientCount, rows - 1));
}

TEST(ForwardEndToEnd, RowsQueuedWhileTheCollectorIsDownArriveAfterItsRestartNoneTwice)
{
    constexpr int clientCount = 10;
    constexpr int burst = 500;
    RsyslogCollector collector;
    ASSERT_TRUE(collector.start()) << collector.diagnostics();
    ServerProcess server;
    const int port = freeLoopbackPort();
    server.writeProperties(forwardingProperties(port, clientCount, collector.port()));
    ASSERT_TRUE(server.start(port));
    auto clients = connectClients(port, clientCount);

    feed(clients, 0, burst);
    ASSERT_TRUE(collected(collector, clientCount, burst - 1, 30s));
    collector.stop(SIGKILL);
    feed(clients, burst, 2 * burst);
    // The server has taken the second burst (its log files show it) while
    // nobody could receive it.
    ASSERT_TRUE(waitUntil([&] { return logged(server, clientCount, 2 * burst - 1); }, 30s));
    ASSERT_TRUE(collector.restart()) << collector.diagnostics();
    feed(clients, 2 * burst, 3 * burst);
    ASSERT_TRUE(collected(collector, clientCount, 3 * burst - 1, 30s));
    EXPECT_EQ(server.stop(SIGTERM), 0);

    int malformed = 0;
    std::string first;
    const auto byClient = rowsByClient(collector.messages(), malformed, first);
    EXPECT_EQ(malformed, 0) << first;
    for (int n = 0; n < clientCount; ++n)
        EXPECT_EQ(byClient.count(n) ? byClient.at(n) : std::vector<int> {}, range(0, 3 * burst))
            << "client " << n;
    const std::string ownLog = readFile(server.logPath("own.log"));
    const auto lost = ownLog.find("interrupted: connection lost (closed by the collector)");
    EXPECT_NE(lost, std::string::npos) << ownLog;
    EXPECT_NE(ownLog.find(" connected; ", lost), std::string::npos) << ownLog;
}

// Killed while rows stream: what the kernels and the collector held at that
// moment is gone (plain syslog over TCP has no acknowledgement), but nothing
// arrives twice or out of order, the loss is one stretch per client, and
// everything after it arrives.
TEST(ForwardEndToEnd, CollectorKilledMidStreamLosesOneStretchAtMostAndNothingTwice)
{
    constexpr int clientCount = 10;
    constexpr int rows = 4000;
    RsyslogCollector collector;
    ASSERT_TRUE(collector.start()) << collector.diagnostics();
    ServerProcess server;
    const int port = freeLoopbackPort();
    server.writeProperties(forwardingProperties(port, clientCount, collector.port()));
    ASSERT_TRUE(server.start(port));
    auto clients = connectClients(port, clientCount);

    // The first half streams; the collector dies while rows are under way
    // and comes back; the second half is sent after: rows go on flowing
    // across the death however fast the server takes them in.
    std::thread firstHalf([&] { feed(clients, 0, rows / 2); });
    const bool streaming = waitUntil([&] { return collector.lineCount() >= 8000; }, 30s);
    collector.stop(SIGKILL);
    const bool restarted = collector.restart();
    firstHalf.join();
    std::thread feeder([&] { feed(clients, rows / 2, rows); });
    const bool all = streaming && restarted && collected(collector, clientCount, rows - 1, 60s);
    feeder.join();
    ASSERT_TRUE(streaming);
    ASSERT_TRUE(restarted);
    ASSERT_TRUE(all);
    EXPECT_EQ(server.stop(SIGTERM), 0);

    int malformed = 0;
    std::string first;
    const auto byClient = rowsByClient(collector.messages(), malformed, first);
    EXPECT_EQ(malformed, 0) << first;
    for (int n = 0; n < clientCount; ++n) {
        const std::vector<int>& got = byClient.at(n);
        ASSERT_FALSE(got.empty());
        EXPECT_EQ(got.back(), rows - 1) << n;
        // The stretch the dead collector took with it may be the client's
        // first rows (all of them reached it before it died).
        int gaps = got.front() != 0 ? 1 : 0;
        for (std::size_t i = 1; i < got.size(); ++i) {
            EXPECT_GT(got[i], got[i - 1]) << "client " << n << " at " << i;
            gaps += got[i] != got[i - 1] + 1;
        }
        EXPECT_LE(gaps, 1) << "client " << n;
    }
}

class ForwardTinyQueueTest : public ServerWindowTest { };

TEST_F(ForwardTinyQueueTest, DropsAreCountedAndReachTheCollectorTheOwnConsoleAndTheOwnLog)
{
    RsyslogCollector collector;
    ASSERT_TRUE(collector.start()) << collector.diagnostics();
    collector.stop(SIGTERM); // its port stays known; nothing listens there yet
    writeFile(folder() + "VesperProperties.txt",
        standardProperties(
            "0", "VesperServer.ForwardTo=127.0.0.1:" + std::to_string(collector.port()) + "\r\n"));
    QDir(dir.path()).mkdir(QStringLiteral("logs"));
    form = std::make_unique<TtcpVesperSrvMainForm>(folder());
    form->server().forwardQueueLimitBytes = 1500; // some ten rows
    form->MainTimer->stop();
    form->show();
    forward::SyslogForwarder& forwarder = *form->server().theSyslogForwarder;
    ASSERT_TRUE(waitUntil([&] {
        tick();
        return forwarder.state() == forward::SyslogForwarder::State::Waiting
            && forwarder.nextAttemptIn() > 0ms;
    }));

    auto alpha = connectClient();
    const auto send = [&](int from, int to) {
        std::string message;
        for (int seq = from; seq < to; ++seq)
            message += (seq == from ? "" : "\n")
                + row({ "2", "WrToLog", "0", "d" + std::to_string(seq), "r" + std::to_string(seq), "c2" });
        sendAndWait(*alpha, 0, message + "\r\n");
        tick();
    };
    send(0, 30);
    const int kept = static_cast<int>(forwarder.queuedMessages());
    ASSERT_GT(kept, 0);
    ASSERT_LT(kept, 30);
    EXPECT_TRUE(ownLinesHold(
        ">!forward: queue full (" + std::to_string(forwarder.queuedBytes()) + " bytes), dropping rows"));
    const std::string dropped = std::to_string(30 - kept);

    ASSERT_TRUE(collector.restart()) << collector.diagnostics();
    clock.advance(10s);
    ASSERT_TRUE(waitUntil([&] {
        tick();
        return forwarder.queuedMessages() == 0
            && forwarder.sentMessages() == static_cast<std::uint64_t>(kept) + 1;
    }));
    send(30, 33);
    ASSERT_TRUE(waitUntil([&] { return collector.lineCount() == static_cast<std::size_t>(kept) + 4; }, 20s));

    const auto messages = collector.messages();
    for (int i = 0; i < kept; ++i)
        EXPECT_EQ(messages.at(static_cast<std::size_t>(i)).msg, "r" + std::to_string(i) + "\tc2");
    const CollectedMessage& marker = messages.at(static_cast<std::size_t>(kept));
    EXPECT_EQ(marker.appName, "VesperSrv");
    EXPECT_EQ(marker.msgId, "Dropped");
    EXPECT_EQ(marker.severity, "4");
    EXPECT_EQ(marker.structuredData, "[vesper@32473 dropped=\"" + dropped + "\"]");
    EXPECT_EQ(marker.msg, dropped + " log rows dropped here: the forwarding queue was full");
    for (int i = 30; i < 33; ++i)
        EXPECT_EQ(
            messages.at(static_cast<std::size_t>(kept + 1 + i - 30)).msg, "r" + std::to_string(i) + "\tc2");

    form->HandleDebugCommand("sfw");
    EXPECT_TRUE(ownLinesHold(">Content of SyslogForwarder> 127.0.0.1:" + std::to_string(collector.port())
        + "\r\nstate: connected\r\nqueue: 0 messages, 0 of 1500 bytes\r\nsent: " + std::to_string(kept + 4)
        + "\r\ndropped: " + dropped + "\r\n"));
    form.reset();
    const std::string ownLog = readFile(logPath("own.log"));
    EXPECT_NE(ownLog.find("dropped " + dropped + " rows: the queue was full"), std::string::npos) << ownLog;
}

// The collector wants a client certificate; the server names the collector
// "localhost", which its certificate must carry, and reads its files beside
// the property file.
TEST(ForwardEndToEnd, OverTlsWithAClientCertificateEveryRowArrivesOnceInOrder)
{
    constexpr int clientCount = 10;
    constexpr int rows = 2000;
    ServerProcess server;
    ASSERT_TRUE(makeTestCertificates(server.folder() + "certs/"));
    RsyslogCollector collector;
    collector.useTls(server.folder() + "certs", true);
    ASSERT_TRUE(collector.start()) << collector.diagnostics();
    const int port = freeLoopbackPort();
    server.writeProperties(forwardingProperties(port, clientCount, collector.port(), "localhost")
        + "VesperServer.ForwardTls=yes\r\nVesperServer.ForwardCA=certs/ca.pem\r\n"
          "VesperServer.ForwardCertificate=certs/alice.pem\r\nVesperServer.ForwardPrivateKey=certs/"
          "alice.key\r\n");
    ASSERT_TRUE(server.start(port));

    auto clients = connectClients(port, clientCount);
    std::thread feeder([&] { feed(clients, 0, rows); });
    const bool all = collected(collector, clientCount, rows - 1, 60s);
    feeder.join();
    ASSERT_TRUE(all) << collector.lineCount() << " lines\n" << collector.diagnostics();
    EXPECT_EQ(server.stop(SIGTERM), 0);

    const auto messages = collector.messages();
    expectEveryRowOnceInOrder(messages, clientCount, rows);
    const std::string ownLog = readFile(server.logPath("own.log"));
    EXPECT_NE(ownLog.find(" connected (TLSv1."), std::string::npos) << ownLog;
    EXPECT_EQ(ownLog.find("TLS handshake"), std::string::npos) << ownLog;
}

class ForwardTlsRefusedTest : public ServerWindowTest { };

// The collector's certificate is signed by a CA that the server was not told
// to trust: every handshake fails on the server's side, nothing reaches the
// collector, the outage is reported once with the reason and every failure
// is counted; the rows wait in the queue by its rules, drops counted.
TEST_F(ForwardTlsRefusedTest, AnUntrustedCollectorGetsNothingAndEveryRefusalIsCounted)
{
    ASSERT_TRUE(makeTestCertificates(folder() + "certs/"));
    RsyslogCollector collector;
    collector.useTls(folder() + "certs", false);
    ASSERT_TRUE(collector.start()) << collector.diagnostics();
    const std::string where = "127.0.0.1:" + std::to_string(collector.port());
    writeFile(folder() + "VesperProperties.txt",
        standardProperties("0",
            "VesperServer.ForwardTo=" + where
                + "\r\nVesperServer.ForwardTls=yes\r\nVesperServer.ForwardCA=certs/other-ca.pem\r\n"));
    QDir(dir.path()).mkdir(QStringLiteral("logs"));
    form = std::make_unique<TtcpVesperSrvMainForm>(folder());
    form->server().forwardQueueLimitBytes = 1500; // some ten rows
    form->MainTimer->stop();
    form->show();
    forward::SyslogForwarder& forwarder = *form->server().theSyslogForwarder;

    auto alpha = connectClient();
    std::string message;
    for (int seq = 0; seq < 30; ++seq)
        message += (seq == 0 ? "" : "\n")
            + row({ "2", "WrToLog", "0", "d" + std::to_string(seq), "r" + std::to_string(seq), "c2" });
    sendAndWait(*alpha, 0, message + "\r\n");
    ASSERT_TRUE(waitUntil([&] {
        if (forwarder.failedHandshakes() >= 4)
            return true;
        if (forwarder.state() == forward::SyslogForwarder::State::Waiting)
            clock.advance(forwarder.nextAttemptIn());
        tick();
        return false;
    })) << forwarder.GetContentStr();
    const int kept = static_cast<int>(forwarder.queuedMessages());
    ASSERT_GT(kept, 0);
    ASSERT_LT(kept, 30);
    EXPECT_EQ(forwarder.sentMessages(), 0u);
    EXPECT_EQ(forwarder.droppedMessages(), static_cast<std::uint64_t>(30 - kept));

    // rsyslog sends its CA along: the chain ends in a root nobody here trusts.
    const std::string reason
        = "TLS handshake: certificate verify failed: self-signed certificate in certificate chain";
    int reported = 0;
    for (const std::string& line : form->server().ownConsoleBuffer().textsFrom(0))
        reported += line == ">!forward: " + where + ": " + reason + "; retrying";
    EXPECT_EQ(reported, 1);
    // Four refusals, and the back-off has doubled after each.
    form->HandleDebugCommand("sfw");
    EXPECT_TRUE(ownLinesHold(">Content of SyslogForwarder> " + where
        + " over TLS\r\nstate: waiting to reconnect (next attempt in 800 ms)\r\nqueue: "
        + std::to_string(kept) + " messages, " + std::to_string(forwarder.queuedBytes())
        + " of 1500 bytes\r\nsent: 0\r\ndropped: " + std::to_string(30 - kept)
        + "\r\nfailed TLS handshakes: 4\r\n"))
        << forwarder.GetContentStr();
    form.reset();

    const std::string ownLog = readFile(logPath("own.log"));
    const auto interrupted = ownLog.find("forwarding to " + where + " interrupted: " + reason);
    EXPECT_NE(interrupted, std::string::npos) << ownLog;
    EXPECT_EQ(ownLog.find(reason, interrupted + where.size() + reason.size()), std::string::npos) << ownLog;
    EXPECT_NE(ownLog.find("stopped with " + std::to_string(kept) + " rows unsent"), std::string::npos)
        << ownLog;
    EXPECT_EQ(collector.lineCount(), 0u);
}

} // namespace
} // namespace vesper::test
