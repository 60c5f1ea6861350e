#include "TcpIcsSocketWrp.h"

#include "DateTimeFormat.h"
#include "LoopbackClient.h"
#include "TestSupport.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <memory>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <vector>

using vesper::test::LoopbackClient;
using vesper::test::waitUntil;

namespace {

class TIcsTcpServerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string error;
        server = TIcsTcpServer::Create("127.0.0.1", "0", 50, error);
        ASSERT_TRUE(server) << error;
        server->setReportHandler([this](const std::string& line) { reports.push_back(line); });
    }

    int port() const { return server->listeningPort(); }
    TIcsTcpPortList& list() { return server->tcpPortList(); }

    // Connects a client and waits until the server has listed it.
    std::unique_ptr<LoopbackClient> connect()
    {
        const int before = list().count();
        auto client = std::make_unique<LoopbackClient>(port());
        EXPECT_TRUE(waitUntil([&] { return list().count() == before + 1; }));
        return client;
    }

    // Waits for the next complete message of connection index.
    std::string nextMessage(int index)
    {
        std::string message;
        EXPECT_TRUE(waitUntil([&] {
            message = server->GetReceivedTcpMsg(index);
            return !message.empty();
        }));
        return message;
    }

    std::unique_ptr<TIcsTcpServer> server;
    std::vector<std::string> reports;
};

} // namespace

TEST_F(TIcsTcpServerTest, ListensWithAnEmptyListAndShowsItsOwnBlockOnly)
{
    EXPECT_EQ(server->IcsState(), ICSLISTEN);
    EXPECT_EQ(server->msgTerminator(), "\r\n");
    EXPECT_EQ(server->maxConnections(), 50);
    EXPECT_EQ(list().count(), 0);
    const std::string text = server->GetContentStr();
    EXPECT_EQ(
        text, "TIcsTcpServer.Content: " + static_cast<const TIcsTcpPort&>(*server).GetContentStr() + "\r\n");
    EXPECT_EQ(text.rfind("TIcsTcpServer.Content: TIcsTcpPort.Content: \r\n", 0), 0u);
    EXPECT_EQ(text.find("PartnerIpAddress"), std::string::npos);
}

TEST_F(TIcsTcpServerTest, ContentTextListsEveryConnectionByIndex)
{
    auto a = connect();
    auto b = connect();
    const std::string text = server->GetContentStr();
    const std::string expected
        = "TIcsTcpServer.Content: " + static_cast<const TIcsTcpPort&>(*server).GetContentStr() + "\r\n"
        + "0: " + list().at(0).GetContentStr() + "\r\n" + "1: " + list().at(1).GetContentStr() + "\r\n";
    EXPECT_EQ(text, expected);
    EXPECT_NE(text.find("\r\n0: TIcsTcpPort.Content: \r\n"), std::string::npos);
    EXPECT_NE(text.find("icsTcpMode: ICSTCP_SRVCLIENTCONN\r\n"), std::string::npos);
    EXPECT_EQ(list().at(1).tcpPortNb(), "0"); // a connection carries its server's port text
}

// Bytes arrive exactly as sent, however the sender cuts them; each cut is
// made to reach the server on its own before the next is written.
TEST_F(TIcsTcpServerTest, MessagesSurviveEveryWayOfCuttingTheStream)
{
    using namespace std::string_literals;
    struct Case {
        const char* name;
        std::vector<std::string> writes;
        std::vector<std::string> messages;
    };
    const std::vector<Case> cases = {
        { "one byte per write", { "a", "b", "c", "\r", "\n" }, { "abc" } },
        { "CR ends one write, LF starts the next", { "first\r", "\nsecond\r", "\n" }, { "first", "second" } },
        { "many messages in one write", { "1\r\n2\r\n3\r\n4\r\n" }, { "1", "2", "3", "4" } },
        { "NUL and binary bytes inside", { "\0\x01\xfe\xff"s + "\r"s, "\nz\0\r\n"s },
            { "\0\x01\xfe\xff"s, "z\0"s } },
        { "lone CR and LF stay inside", { "a\rb\nc\r\n" }, { "a\rb\nc" } },
        { "message longer than one read", { std::string(5000, 'L') + "\r\n" }, { std::string(5000, 'L') } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto client = connect();
        const int index = list().count() - 1;
        TIcsTcpPort& p = list().at(index);
        std::int64_t total = 0;
        for (const auto& w : c.writes) {
            ASSERT_TRUE(client->send(w));
            total += static_cast<std::int64_t>(w.size());
            ASSERT_TRUE(waitUntil([&] { return p.nbOfBytesReceived() == total; }));
        }
        for (const auto& m : c.messages)
            EXPECT_EQ(server->GetReceivedTcpMsg(index), m);
        EXPECT_EQ(server->GetReceivedTcpMsg(index), "");
        EXPECT_TRUE(p.dataReceived().empty());
    }
}

TEST_F(TIcsTcpServerTest, IncompleteMessageWaitsAndEmptyMessageIsConsumed)
{
    auto client = connect();
    TIcsTcpPort& p = list().at(0);
    ASSERT_TRUE(client->send("\r\nA\r"));
    ASSERT_TRUE(waitUntil([&] { return p.nbOfBytesReceived() == 4; }));
    EXPECT_EQ(server->GetReceivedTcpMsg(0), ""); // the empty message at the front
    EXPECT_EQ(p.dataReceived(), "A\r");
    EXPECT_EQ(server->GetReceivedTcpMsg(0), "");
    EXPECT_EQ(p.dataReceived(), "A\r");
    ASSERT_TRUE(client->send("\nB"));
    ASSERT_TRUE(waitUntil([&] { return p.nbOfBytesReceived() == 6; }));
    EXPECT_EQ(server->GetReceivedTcpMsg(0), "A");
    EXPECT_EQ(p.dataReceived(), "B");
}

TEST_F(TIcsTcpServerTest, IndexOutsideTheListDoesNothing)
{
    auto client = connect();
    for (int index : { -1, 1, 1000 }) {
        EXPECT_EQ(server->GetReceivedTcpMsg(index), "");
        EXPECT_FALSE(server->SendTcpMsg(index, "x")) << "nothing was sent";
    }
    EXPECT_EQ(list().at(0).nbOfBytesSendt(), 0);
}

TEST_F(TIcsTcpServerTest, SendTcpMsgAppendsCrLfAndCounts)
{
    auto client = connect();
    server->SendTcpMsg(0, "x");
    EXPECT_EQ(list().at(0).nbOfBytesSendt(), 3);
    server->SendTcpMsg(0, "CmdOfCons\tmore");
    std::string got;
    ASSERT_TRUE(waitUntil([&] {
        got += client->readAvailable();
        return got.size() >= 19;
    }));
    EXPECT_EQ(got, "x\r\nCmdOfCons\tmore\r\n");
}

TEST_F(TIcsTcpServerTest, PeerCloseAfterSendingDeliversEverythingFirst)
{
    auto client = connect();
    std::string sent;
    for (int i = 0; i < 2000; ++i)
        sent += "line " + std::to_string(i) + "\r\n";
    ASSERT_TRUE(client->send(sent + "tail without end"));
    client->close();
    TIcsTcpPort& p = list().at(0);
    ASSERT_TRUE(waitUntil([&] { return p.IcsState() == ICSCLOSED; }));
    EXPECT_EQ(p.nbOfBytesReceived(), static_cast<std::int64_t>(sent.size() + 16));
    EXPECT_EQ(p.lastError(), 0);
    for (int i = 0; i < 2000; ++i)
        ASSERT_EQ(server->GetReceivedTcpMsg(0), "line " + std::to_string(i));
    EXPECT_EQ(server->GetReceivedTcpMsg(0), "");
    EXPECT_EQ(p.dataReceived(), "tail without end"); // the peer vanished mid-message
}

TEST_F(TIcsTcpServerTest, PeerResetClosesWithTheErrorRecorded)
{
    auto client = connect();
    ASSERT_TRUE(client->send("half a mess"));
    client->reset();
    TIcsTcpPort& p = list().at(0);
    ASSERT_TRUE(waitUntil([&] { return p.IcsState() == ICSCLOSED; }));
    EXPECT_EQ(p.lastError(), ECONNRESET);
    EXPECT_EQ(p.lastSocketState(), wsConnected);
    EXPECT_EQ(server->GetReceivedTcpMsg(0), "");
    EXPECT_EQ(server->Send(0, "to nobody"), TIcsTcpServer::SendOutcome::NotOpen);
    EXPECT_EQ(p.nbOfBytesSendt(), 0);
}

// The server learns of the reset only when it sends: no SIGPIPE, nothing
// thrown, the connection ends closed with the error recorded.
TEST_F(TIcsTcpServerTest, SendToAPeerThatHasGoneEndsTheConnection)
{
    auto client = connect();
    ASSERT_TRUE(client->send("last words\r\n"));
    TIcsTcpPort& p = list().at(0);
    ASSERT_TRUE(waitUntil([&] { return p.nbOfBytesReceived() == 12; }));
    client->reset();
    pollfd pfd { p.icsSocket().handle(), POLLIN, 0 };
    ASSERT_EQ(::poll(&pfd, 1, 5000), 1);
    EXPECT_NO_THROW(server->SendTcpMsg(0, "CmdOfCons"));
    // The first send found the connection lost: the second goes nowhere and
    // is not counted as sent.
    EXPECT_NO_THROW(server->SendTcpMsg(0, "CmdOfCons"));
    EXPECT_EQ(p.nbOfBytesSendt(), 11);
    ASSERT_TRUE(waitUntil([&] { return p.IcsState() == ICSCLOSED; }));
    EXPECT_TRUE(p.lastError() == EPIPE || p.lastError() == ECONNRESET) << p.lastError();
    EXPECT_EQ(server->GetReceivedTcpMsg(0), "last words");
}

// Fifty get a place; the rest are ended in order (the peer reads end of
// stream, what it sent is still read) and hold no place while they go.
TEST_F(TIcsTcpServerTest, SixtyClientsAtOnceKeepFiftyOpen)
{
    std::vector<std::unique_ptr<LoopbackClient>> clients;
    for (int i = 0; i < 60; ++i)
        clients.push_back(std::make_unique<LoopbackClient>(port()));
    ASSERT_TRUE(waitUntil([&] { return list().count() == 60; }));
    for (int i = 0; i < 60; ++i)
        EXPECT_EQ(list().at(i).closing(), i >= 50) << i;
    EXPECT_EQ(server->placesTaken(), 50);
    for (int i = 50; i < 60; ++i)
        EXPECT_TRUE(waitUntil([&] { return clients[static_cast<std::size_t>(i)]->peerClosed(); })) << i;

    // The fifty keep being served.
    for (int i = 0; i < 50; ++i)
        ASSERT_TRUE(clients[static_cast<std::size_t>(i)]->send("hello " + std::to_string(i) + "\r\n"));
    for (int i = 0; i < 50; ++i)
        EXPECT_EQ(nextMessage(i), "hello " + std::to_string(i));

    // A closing newcomer's rows are still taken.
    ASSERT_TRUE(clients[55]->send("said before the end\r\n"));
    EXPECT_EQ(nextMessage(55), "said before the end");

    // Removing the ten leaves fifty: the next one gets no place either.
    for (int i = 0; i < 10; ++i)
        list().DeleteAndFree(50);
    auto extra = std::make_unique<LoopbackClient>(port());
    ASSERT_TRUE(waitUntil([&] { return list().count() == 51; }));
    EXPECT_TRUE(list().at(50).closing());
    list().DeleteAndFree(50);

    // Removing one open entry as well makes room for exactly one.
    list().DeleteAndFree(0);
    EXPECT_TRUE(waitUntil([&] { return clients[0]->peerClosed(); }));
    auto admitted = std::make_unique<LoopbackClient>(port());
    ASSERT_TRUE(waitUntil([&] { return list().count() == 50; }));
    EXPECT_EQ(list().at(49).IcsState(), ICSOPEN);
    ASSERT_TRUE(admitted->send("admitted\r\n"));
    EXPECT_EQ(nextMessage(49), "admitted");
}

TEST_F(TIcsTcpServerTest, PortTakenFailsWithTheSocketLayersTextAndLeaksNothing)
{
    const int before = vesper::test::openDescriptorCount();
    std::string error;
    auto second = TIcsTcpServer::Create("127.0.0.1", std::to_string(port()), 50, error);
    EXPECT_FALSE(second);
    EXPECT_NE(error.find("Address already in use"), std::string::npos) << error;
    EXPECT_EQ(vesper::test::openDescriptorCount(), before);
    EXPECT_THROW(TIcsTcpServer("127.0.0.1", "no port", 50), vesper::SocketError);
    EXPECT_EQ(vesper::test::openDescriptorCount(), before);
    // The first server is untouched.
    auto client = connect();
    ASSERT_TRUE(client->send("still here\r\n"));
    EXPECT_EQ(nextMessage(0), "still here");
}

// At stop the server takes, without waiting, what the kernel already holds,
// even beyond the pause mark.
TEST_F(TIcsTcpServerTest, DrainKernelBuffersTakesWhatTheKernelHolds)
{
    auto client = connect();
    TIcsTcpPort& p = list().at(0);
    std::string batch;
    int rows = 0;
    while (batch.size() < 2 * 1024 * 1024)
        batch += "row " + std::to_string(rows++) + "\r\n";
    std::thread writer([&] { client->send(batch); });
    // Reading pauses at the mark; the rest waits in the kernel.
    ASSERT_TRUE(waitUntil([&] { return p.readingPaused(); }));
    writer.join();
    server->DrainKernelBuffers();
    EXPECT_EQ(p.nbOfBytesReceived(), static_cast<std::int64_t>(batch.size()));
    for (int i = 0; i < rows; ++i)
        ASSERT_EQ(server->GetReceivedTcpMsg(0), "row " + std::to_string(i));
    EXPECT_FALSE(p.readingPaused());
}

// At stop, without running the event loop at all: connections still queued
// on the listener are taken in, and every byte the kernel holds is read.
TEST_F(TIcsTcpServerTest, AtStopQueuedConnectionsAndTheirBytesAreTakenWithoutWaiting)
{
    std::vector<std::unique_ptr<LoopbackClient>> clients;
    for (int i = 0; i < 3; ++i) {
        clients.push_back(std::make_unique<LoopbackClient>(port()));
        ASSERT_TRUE(clients.back()->send("last " + std::to_string(i) + "\r\npartial"));
    }
    clients[1]->close();
    // Wait, outside the event loop, until the kernel holds all of it.
    const auto kernelHolds = [](int fd, short events) {
        pollfd p { fd, events, 0 };
        return ::poll(&p, 1, 5000) == 1 && (p.revents & events) == events;
    };
    while (list().count() < 3 && kernelHolds(server->icsSocket().handle(), POLLIN))
        server->AcceptPending();
    ASSERT_EQ(list().count(), 3);
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(kernelHolds(list().at(i).icsSocket().handle(), i == 1 ? POLLIN | POLLRDHUP : POLLIN));
    server->DrainKernelBuffers();
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(server->GetReceivedTcpMsg(i), "last " + std::to_string(i));
        EXPECT_EQ(list().at(i).dataReceived(), "partial");
    }
    EXPECT_EQ(list().at(1).IcsState(), ICSCLOSED);
    server->AcceptPending(); // nothing more queued
    EXPECT_EQ(list().count(), 3);
}

// A client sends 100 MB while nothing is taken and another sends 10 MB without
// CR LF: memory stays bounded, the first one's rows all arrive in order once
// taken, the second is closed at the limit and reported, and a third
// connection keeps flowing throughout.
TEST_F(TIcsTcpServerTest, BacklogStaysBoundedAndALineWithoutEndIsCut)
{
    auto flood = connect();
    auto junk = connect();
    auto chatty = connect();
    TIcsTcpPort& floodPort = list().at(0);
    TIcsTcpPort& junkPort = list().at(1);

    constexpr std::int64_t kFloodBytes = 100'000'000;
    std::atomic<std::int64_t> rowsSent { 0 };
    std::thread floodWriter([&] {
        std::string batch;
        std::int64_t bytes = 0;
        std::int64_t row = 0;
        while (bytes < kFloodBytes) {
            batch.clear();
            while (batch.size() < 256 * 1024) {
                std::string r = std::to_string(row++);
                r.resize(78, '.'); // rows of 80 bytes with their CR LF
                batch += r + "\r\n";
            }
            if (!flood->send(batch))
                return;
            bytes += static_cast<std::int64_t>(batch.size());
            rowsSent = row;
        }
    });
    std::atomic<bool> junkFailed { false };
    std::thread junkWriter([&] {
        const std::string chunk(64 * 1024, 'x');
        for (int i = 0; i < 160 && !junkFailed; ++i)
            junkFailed = !junk->send(chunk);
    });

    constexpr std::size_t kBound = vesper::kBacklogPauseMark + vesper::kReceiveBlockSize;
    // Nothing is taken from the flood: reading stops at the pause mark.
    ASSERT_TRUE(waitUntil([&] { return floodPort.readingPaused(); }, std::chrono::seconds(30)));
    EXPECT_LE(floodPort.dataReceived().size(), kBound);

    // The line without end is cut at the hard limit and reported by index.
    ASSERT_TRUE(waitUntil([&] { return junkPort.IcsState() == ICSCLOSED; }, std::chrono::seconds(60)));
    junkWriter.join();
    EXPECT_TRUE(junkFailed);
    EXPECT_TRUE(junkPort.dataReceived().empty());
    EXPECT_GE(junkPort.nbOfBytesReceived(), static_cast<std::int64_t>(vesper::kBacklogHardLimit));
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0],
        ">!closing IcsTcpPort> 1 reached the backlog limit of " + std::to_string(vesper::kBacklogHardLimit)
            + " bytes without CR LF");

    // The third connection flows while the flood is held back.
    ASSERT_TRUE(chatty->send("still talking\r\n"));
    EXPECT_EQ(nextMessage(2), "still talking");
    EXPECT_TRUE(floodPort.readingPaused());

    // Now take everything: every row, in order, memory bounded all along.
    std::int64_t next = 0;
    std::size_t largest = 0;
    bool inOrder = true;
    ASSERT_TRUE(waitUntil(
        [&] {
            for (;;) {
                largest = std::max(largest, floodPort.dataReceived().size());
                std::string m = server->GetReceivedTcpMsg(0);
                if (m.empty())
                    break;
                std::string expected = std::to_string(next++);
                expected.resize(78, '.');
                if (m != expected) {
                    inOrder = false;
                    return true;
                }
            }
            return next > 0 && next == rowsSent && floodPort.nbOfBytesReceived() >= kFloodBytes;
        },
        std::chrono::seconds(150)));
    floodWriter.join();
    EXPECT_TRUE(inOrder) << "row " << next - 1 << " out of order";
    EXPECT_EQ(next, rowsSent.load());
    EXPECT_LE(largest, kBound);
    EXPECT_FALSE(floodPort.readingPaused());
    EXPECT_EQ(floodPort.IcsState(), ICSOPEN);
}

// Out of descriptors: each failed accept lists one closed port, but the
// listener does not spin filling the list; once descriptors are free again the
// waiting connections are taken.
TEST_F(TIcsTcpServerTest, AcceptFailingForLackOfDescriptorsNeitherSpinsNorLosesConnections)
{
    // One connection first, so that everything the accepting path needs (the
    // sanitizers' runtime included) has been set up before descriptors run out.
    auto first = connect();
    std::vector<std::unique_ptr<LoopbackClient>> clients;
    for (int i = 0; i < 3; ++i)
        clients.push_back(std::make_unique<LoopbackClient>(port()));

    rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    const int lowestFree = ::dup(0);
    ASSERT_GE(lowestFree, 0);
    ::close(lowestFree);
    rlimit tight = saved;
    tight.rlim_cur = static_cast<rlim_t>(lowestFree);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);

    const bool failed = waitUntil([&] { return list().count() >= 2; });
    for (int round = 0; round < 200; ++round)
        QCoreApplication::processEvents();
    const int phantoms = list().count() - 1;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);

    ASSERT_TRUE(failed);
    EXPECT_EQ(phantoms, 1);
    EXPECT_EQ(list().at(1).IcsState(), ICSCLOSED);
    EXPECT_EQ(list().at(1).icsSocket().handle(), -1);
    ASSERT_TRUE(waitUntil([&] { return list().count() == 5; }));
    for (int i = 2; i < 5; ++i)
        EXPECT_EQ(list().at(i).IcsState(), ICSOPEN);
    ASSERT_TRUE(clients[2]->send("through at last\r\n"));
    EXPECT_EQ(nextMessage(4), "through at last");
}

// A peer that vanishes without a close is found by keepalive probes.
TEST_F(TIcsTcpServerTest, AcceptedConnectionsProbeTheirPeer)
{
    auto client = connect();
    const int fd = list().at(0).icsSocket().handle();
    int value = 0;
    socklen_t size = sizeof value;
    ASSERT_EQ(::getsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &value, &size), 0);
    EXPECT_EQ(value, 1);
    const std::pair<int, int> expected[] = {
        { TCP_KEEPIDLE, static_cast<int>(TIcsTcpServer::keepAliveIdle.count()) },
        { TCP_KEEPINTVL, static_cast<int>(TIcsTcpServer::keepAliveInterval.count()) },
        { TCP_KEEPCNT, TIcsTcpServer::keepAliveProbes },
    };
    for (const auto& [option, seconds] : expected) {
        ASSERT_EQ(::getsockopt(fd, IPPROTO_TCP, option, &value, &size), 0);
        EXPECT_EQ(value, seconds) << option;
    }
}

// Output towards a peer that does not read stops at the bound instead of
// growing without end; what was queued is kept.
TEST_F(TIcsTcpServerTest, OutputToAPeerThatDoesNotReadIsBounded)
{
    auto client = connect();
    const std::string command(64 * 1024, 'c');
    int sent = 0;
    while (sent < 2000 && server->SendTcpMsg(0, command))
        ++sent;
    ASSERT_LT(sent, 2000);
    EXPECT_LE(list().at(0).pendingOutput(), vesper::kOutputQueueLimit);
    EXPECT_GT(list().at(0).pendingOutput() + command.size() + 2, vesper::kOutputQueueLimit);
    EXPECT_EQ(list().at(0).nbOfBytesSendt(), static_cast<std::int64_t>(sent) * (command.size() + 2));
}

// Peers in the middle of long rows: only a few are read past the pause mark
// at once, the others wait their turn, and every row arrives whole.
TEST_F(TIcsTcpServerTest, OnlyAFewLongUnfinishedMessagesAreHeldAtOnce)
{
    constexpr int peers = static_cast<int>(TIcsTcpServer::longMessagePlaces) + 4;
    const std::string longRow(std::size_t { 1 } << 20, 'r');
    const std::string message = longRow + "\r\n";
    std::vector<std::unique_ptr<LoopbackClient>> clients;
    for (int i = 0; i < peers; ++i)
        clients.push_back(std::make_unique<LoopbackClient>(port()));
    ASSERT_TRUE(waitUntil([&] { return list().count() == peers; }));
    std::vector<std::thread> senders;
    for (int i = 0; i < peers; ++i)
        senders.emplace_back([&, i] { clients[static_cast<std::size_t>(i)]->send(message); });
    ASSERT_TRUE(waitUntil([&] {
        return server->longMessageGate().inside() == TIcsTcpServer::longMessagePlaces
            && server->longMessageGate().waiting() == peers - TIcsTcpServer::longMessagePlaces;
    }));
    int pastTheMark = 0;
    for (int i = 0; i < peers; ++i)
        if (list().at(i).dataReceived().size() > vesper::kBacklogPauseMark + 64 * 1024)
            ++pastTheMark;
    EXPECT_LE(pastTheMark, static_cast<int>(TIcsTcpServer::longMessagePlaces));

    // Taking the messages of those inside lets the others in.
    std::vector<bool> arrived(peers, false);
    ASSERT_TRUE(waitUntil([&] {
        for (int i = 0; i < peers; ++i) {
            std::string taken;
            if (!arrived[static_cast<std::size_t>(i)] && list().at(i).TakeReceivedMsg(taken)) {
                EXPECT_EQ(taken.size(), longRow.size()) << i;
                arrived[static_cast<std::size_t>(i)] = true;
            }
        }
        return std::all_of(arrived.begin(), arrived.end(), [](bool a) { return a; });
    }));
    for (auto& t : senders)
        t.join();
    EXPECT_EQ(server->longMessageGate().inside(), 0u);
}
