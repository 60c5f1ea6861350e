// The server's transport with TLS on its port, in this process: the bytes
// through the session both ways, handshakes that fail, stall or crowd, and
// the admission before any of it.
#include "TcpIcsSocketWrp.h"

#include "LoopbackClient.h"
#include "TestCertificates.h"
#include "TestSupport.h"
#include "TlsContext.h"
#include "TlsTestClient.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <memory>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>
#include <vector>

using vesper::test::LoopbackClient;
using vesper::test::TlsTestClient;
using vesper::test::waitUntil;

namespace {

class TlsTransportTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(vesper::test::makeTestCertificates(certs()));
        std::string error;
        server = TIcsTcpServer::Create("127.0.0.1", "0", 50, error);
        ASSERT_TRUE(server) << error;
        auto context = vesper::tls::Context::forServer(
            { certs() + "server.pem", certs() + "server.key", certs() + "ca.pem" }, error);
        ASSERT_TRUE(context) << error;
        server->useTls(std::move(context), [this](const vesper::PeerAddress& peer, const std::string& why) {
            failures.emplace_back(peer.text(), why);
        });
    }

    std::string certs() const { return dir.path().toStdString() + "/certs/"; }
    vesper::tls::ClientFiles as(const std::string& name) const
    {
        return { certs() + "ca.pem", certs() + name + ".pem", certs() + name + ".key" };
    }
    int port() const { return server->listeningPort(); }
    TIcsTcpPortList& list() { return server->tcpPortList(); }

    QTemporaryDir dir;
    std::unique_ptr<TIcsTcpServer> server;
    std::vector<std::pair<std::string, std::string>> failures;
};

// Many records in each direction, cut wherever TLS cuts them, arrive as the
// messages that were sent; the server's end says goodbye with close_notify
// and still reads what the client sends after it.
TEST_F(TlsTransportTest, MessagesGoBothWaysThroughTheSession)
{
    TlsTestClient client(port(), as("alice"));
    ASSERT_TRUE(client.waitEstablished()) << client.failure();
    ASSERT_TRUE(waitUntil([&] { return list().count() == 1; }));
    TIcsTcpPort& connection = list().at(0);
    EXPECT_TRUE(connection.overTls());
    EXPECT_EQ(connection.tlsPeerNames(), (std::vector<std::string> { "alice", "alice" }));

    std::string sent;
    for (int i = 0; i < 20000; ++i)
        sent += "message " + std::to_string(i) + std::string(100, 'x') + "\r\n";
    client.send(sent);
    std::string taken;
    ASSERT_TRUE(waitUntil([&] {
        client.pump();
        std::string message;
        while (connection.TakeReceivedMsg(message))
            taken += message + "\r\n";
        return taken.size() >= sent.size();
    })) << taken.size();
    EXPECT_EQ(taken, sent);

    std::string answers;
    for (int i = 0; i < 2000; ++i) {
        ASSERT_TRUE(server->SendTcpMsg(0, "answer " + std::to_string(i)));
        answers += "answer " + std::to_string(i) + "\r\n";
    }
    ASSERT_TRUE(waitUntil([&] {
        client.pump();
        return client.received().size() >= answers.size();
    }));
    EXPECT_EQ(client.received(), answers);

    connection.BeginGracefulClose();
    EXPECT_TRUE(client.waitEnded());
    client.send("after our end\r\n");
    std::string late;
    EXPECT_TRUE(waitUntil([&] { return connection.TakeReceivedMsg(late); }));
    EXPECT_EQ(late, "after our end");
    EXPECT_NE(server->GetContentStr().find("TLS handshakes under way: 0, failed: 0\r\nplain port: off\r\n"),
        std::string::npos);
}

// Messages of 100 bytes, a TLS record each, all in the kernel before the
// server reads: its fifth read of 64 KiB passes the pause mark and ends 20
// bytes into a record, which the session then holds with nothing more to
// come from the peer. Once the messages are taken, those bytes still come out.
TEST_F(TlsTransportTest, WhatTheSessionHoldsAtThePauseMarkIsReadLater)
{
    TlsTestClient client(port(), as("alice"));
    ASSERT_TRUE(client.waitEstablished()) << client.failure();
    ASSERT_TRUE(waitUntil([&] { return list().count() == 1; }));
    constexpr int count = 3277;
    for (int i = 0; i < count; ++i) {
        std::string message = "message " + std::to_string(i);
        message += std::string(98 - message.size(), '.') + "\r\n";
        client.send(message);
    }
    ASSERT_TRUE(client.allSent());
    int taken = 0;
    std::string message;
    EXPECT_TRUE(waitUntil([&] {
        while (list().at(0).TakeReceivedMsg(message))
            ++taken;
        return taken == count;
    })) << taken;
    EXPECT_EQ(message, "message " + std::to_string(count - 1) + std::string(98 - 12, '.'));
}

// A peer that says goodbye right behind its last row and keeps the
// connection open until it hears ours: the goodbye is read with the row, and
// the connection still ends (ours goes back) instead of holding its place.
TEST_F(TlsTransportTest, AGoodbyeReadWithTheLastRowEndsTheConnection)
{
    TlsTestClient client(port(), as("alice"));
    ASSERT_TRUE(client.waitEstablished()) << client.failure();
    ASSERT_TRUE(waitUntil([&] { return list().count() == 1; }));
    client.send("the last row\r\n");
    client.sayGoodbye();
    std::string message;
    EXPECT_TRUE(waitUntil([&] { return list().at(0).IcsState() == ICSCLOSED; }));
    EXPECT_TRUE(list().at(0).TakeReceivedMsg(message));
    EXPECT_EQ(message, "the last row");
    EXPECT_TRUE(client.waitEnded());
}

// A handshake that fails, one that never begins and one crowded out by
// newer ones each end without ever being listed, each with its reason.
TEST_F(TlsTransportTest, HandshakesThatDoNotFinishAreNeverListed)
{
    server->tlsHandshakes()->setTimeout(std::chrono::milliseconds(200));
    server->tlsHandshakes()->setLimit(2);

    TlsTestClient stranger(port(), as("stranger"));
    stranger.waitEstablished();
    ASSERT_TRUE(waitUntil([&] { return failures.size() == 1; }));
    EXPECT_NE(failures[0].second.find("TLS handshake failed: "), std::string::npos) << failures[0].second;
    EXPECT_TRUE(stranger.waitEnded());

    LoopbackClient plain(port());
    ASSERT_TRUE(plain.send("0\tWrToLog\t0\tt\tnot TLS\r\n"));
    ASSERT_TRUE(waitUntil([&] { return failures.size() == 2; }));
    EXPECT_TRUE(waitUntil([&] { return plain.peerClosed(); }));

    std::vector<std::unique_ptr<LoopbackClient>> silent;
    for (int i = 0; i < 3; ++i)
        silent.push_back(std::make_unique<LoopbackClient>(port()));
    ASSERT_TRUE(waitUntil([&] { return failures.size() == 3; }));
    EXPECT_EQ(failures[2].second, "its TLS handshake was crowded out by newer connections");
    EXPECT_TRUE(waitUntil([&] { return silent[0]->peerClosed(); }));
    ASSERT_TRUE(waitUntil([&] { return failures.size() == 5; }));
    EXPECT_EQ(
        failures[4], (std::pair<std::string, std::string> { "127.0.0.1", "no TLS handshake within 200 ms" }));
    EXPECT_EQ(server->tlsHandshakes()->failures(), 5u);
    EXPECT_EQ(server->tlsHandshakes()->underWay(), 0u);
    EXPECT_EQ(list().count(), 0);
}

// A flood of connections that never begin their handshake, from one
// address, crowds out its own: the peer from another address keeps its turn.
TEST_F(TlsTransportTest, AFloodFromOneAddressCrowdsOutItsOwnHandshakes)
{
    server->tlsHandshakes()->setLimit(2);
    const int other = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in from {};
    from.sin_family = AF_INET;
    from.sin_addr.s_addr = htonl(0x7f000002);
    sockaddr_in to {};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(port()));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(other, reinterpret_cast<const sockaddr*>(&from), sizeof from), 0);
    ASSERT_EQ(::connect(other, reinterpret_cast<const sockaddr*>(&to), sizeof to), 0);
    ASSERT_TRUE(waitUntil([&] { return server->tlsHandshakes()->underWay() == 1; }));
    std::vector<std::unique_ptr<LoopbackClient>> flood;
    for (int i = 0; i < 5; ++i)
        flood.push_back(std::make_unique<LoopbackClient>(port()));
    ASSERT_TRUE(waitUntil([&] { return failures.size() == 4; }));
    for (const auto& failure : failures)
        EXPECT_EQ(failure.first, "127.0.0.1");
    EXPECT_EQ(server->tlsHandshakes()->underWay(), 2u);
    ::close(other);
}

// The admission comes first: a refused peer costs no handshake.
TEST_F(TlsTransportTest, ARefusedPeerIsClosedBeforeItsHandshake)
{
    server->setAdmission([](const vesper::PeerAddress&) { return false; });
    TlsTestClient client(port(), as("alice"));
    EXPECT_FALSE(client.waitEstablished());
    EXPECT_TRUE(waitUntil([&] { return server->peersRefused() == 1; }));
    EXPECT_EQ(server->tlsHandshakes()->failures(), 0u);
    EXPECT_NE(
        server->GetContentStr().find("refused at accept (address not allowed): 1\r\n"), std::string::npos);
}

} // namespace
