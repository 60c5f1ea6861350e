// The real program with TLS on its client port: who may connect, who may
// speak for which client, handshakes that stall, and the start with keys
// that cannot be used. Certificates are made for each test by the openssl
// command.
#include "ServerTestSupport.h"
#include "TestCertificates.h"
#include "TestSupport.h"
#include "TlsTestClient.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vesper::test {
namespace {

struct TlsServer {
    ServerProcess process;
    int port = freeLoopbackPort();
    std::string certs = process.folder() + "certs/";

    // Listening with TLS, the certificates beside the property file.
    bool start(const std::string& more)
    {
        if (!makeTestCertificates(certs))
            return false;
        process.writeProperties(serverProperties(port, 2,
            "VesperServer.TlsCertificate=certs/server.pem\r\nVesperServer.TlsPrivateKey=certs/server.key\r\n"
                + more));
        return process.start(port);
    }
    // The listening line, printed once the port listens.
    bool says(const std::string& text)
    {
        return waitUntil([&] { return process.standardOutput().find(text) != std::string::npos; });
    }
    tls::ClientFiles as(const std::string& name) const
    {
        if (name.empty())
            return { certs + "ca.pem", "", "" };
        return { certs + "ca.pem", certs + name + ".pem", certs + name + ".key" };
    }
};

std::string question(int client)
{
    return row({ std::to_string(client), "TellRefused", "0", "06-02-03 14:05:09" }) + "\r\n";
}

// A row for each client, then the question whose answer says how many of
// them were refused (and that both were handled).
std::string rowsAndQuestion(const std::string& text)
{
    return datedLogRow(0, text) + "\r\n" + datedLogRow(1, text) + "\r\n" + question(0);
}

std::optional<int> refusedCount(const std::string& received)
{
    const auto at = received.find("\tRefused\t");
    if (at == std::string::npos || received.find("\r\n", at) == std::string::npos)
        return std::nullopt;
    return std::stoi(received.substr(at + 9));
}

// Mutual TLS with VesperClient[0].TlsClientName=alice and a plain port: a
// row reaches a client's file only from a connection allowed to speak for
// it; a connection whose handshake fails carries nothing at all.
TEST(VesperSrvTls, WhoMaySpeakForAClient)
{
    TlsServer server;
    const int plainPort = freeLoopbackPort();
    ASSERT_TRUE(server.start("VesperServer.TlsClientCA=certs/ca.pem\r\nVesperServer.PlainPort="
        + std::to_string(plainPort) + "\r\nVesperClient[0].TlsClientName=alice\r\n"));
    EXPECT_TRUE(server.says(":" + std::to_string(server.port)
        + " with TLS, plain on 0.0.0.0:" + std::to_string(plainPort) + " (config"));

    struct Case {
        std::string name;
        std::string certificate; // as(): "" for none
        // Rows of client 0 refused; nullopt: the handshake is refused and
        // the server ends the connection.
        std::optional<int> refused;
    };
    const std::vector<Case> cases {
        { "alice", "alice", 0 },
        { "bob", "bob", 1 },
        { "no certificate", "", std::nullopt },
        { "alice of another CA", "stranger", std::nullopt },
        { "expired alice", "expired", std::nullopt },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TlsTestClient client(server.port, server.as(c.certificate));
        // TLS 1.3 lets a client finish its side before the server judged its
        // certificate: the refusal can come after the rows were sent.
        if (client.waitEstablished())
            client.send(rowsAndQuestion(c.name));
        if (!c.refused) {
            EXPECT_TRUE(client.waitEnded());
            EXPECT_EQ(refusedCount(client.received()), std::nullopt);
            continue;
        }
        ASSERT_TRUE(waitUntil([&] {
            client.pump();
            return refusedCount(client.received()).has_value();
        })) << client.failure();
        EXPECT_EQ(refusedCount(client.received()), c.refused);
    }
    // Without TLS: on the plain port, as anyone without a certificate; on
    // the TLS port, nobody.
    LoopbackClient plain(plainPort);
    ASSERT_TRUE(plain.send(rowsAndQuestion("plain port")));
    ASSERT_TRUE(waitUntil([&] {
        plain.poll();
        return refusedCount(plain.received()).has_value();
    }));
    EXPECT_EQ(refusedCount(plain.received()), 1);
    LoopbackClient plainOnTls(server.port);
    ASSERT_TRUE(plainOnTls.send(rowsAndQuestion("plain on the TLS port")));
    EXPECT_TRUE(waitUntil([&] { return plainOnTls.peerClosed(); }));

    EXPECT_EQ(server.process.stop(SIGTERM), 0);
    EXPECT_EQ(readFile(server.process.logPath("c0.log")), datedLogLines(0, { "alice" }));
    EXPECT_EQ(readFile(server.process.logPath("c1.log")), datedLogLines(1, { "alice", "bob", "plain port" }));
    const std::string own = readFile(server.process.logPath("own.log"));
    EXPECT_NE(own.find("refused a connection from 127.0.0.1: TLS handshake failed: "), std::string::npos)
        << own;
}

// Peers that connect and never begin their handshake are ended after a few
// seconds; meanwhile they hold none of the 50 places, and a client that
// does its handshake is served at once. Without PlainPort there is only the
// TLS port.
TEST(VesperSrvTls, StalledHandshakesHoldNoPlace)
{
    TlsServer server;
    ASSERT_TRUE(server.start(""));
    EXPECT_TRUE(server.says(":" + std::to_string(server.port) + " with TLS (config"));
    std::vector<std::unique_ptr<LoopbackClient>> stalled;
    for (int i = 0; i < 60; ++i)
        stalled.push_back(std::make_unique<LoopbackClient>(server.port));

    TlsTestClient witness(server.port, server.as(""), "localhost");
    ASSERT_TRUE(witness.waitEstablished()) << witness.failure();
    std::vector<std::string> texts;
    std::string rows;
    for (int i = 0; i < 200; ++i) {
        texts.push_back("row " + std::to_string(i));
        rows += datedLogRow(1, texts.back()) + "\r\n";
    }
    witness.send(rows + question(1));
    ASSERT_TRUE(waitUntil([&] {
        witness.pump();
        return refusedCount(witness.received()).has_value();
    })) << witness.failure();
    EXPECT_EQ(refusedCount(witness.received()), 0);

    EXPECT_TRUE(waitUntil(
        [&] {
            for (auto& peer : stalled)
                if (!peer->peerClosed())
                    return false;
            return true;
        },
        std::chrono::seconds(20)));
    witness.closeWrite();
    EXPECT_TRUE(witness.waitEnded());
    EXPECT_EQ(server.process.stop(SIGTERM), 0);
    EXPECT_EQ(readFile(server.process.logPath("c1.log")), datedLogLines(1, texts));
    const std::string own = readFile(server.process.logPath("own.log"));
    EXPECT_NE(
        own.find("refused a connection from 127.0.0.1: no TLS handshake within 5000 ms"), std::string::npos)
        << own;
}

// Rows that reached the server's kernel, encrypted, when the stop comes are
// read through the session and written, every one once and in order, from
// several clients at once.
TEST(VesperSrvTls, RowsInTheKernelAtAStopAreAllWritten)
{
    TlsServer server;
    ASSERT_TRUE(server.start(""));
    std::vector<std::unique_ptr<TlsTestClient>> clients;
    std::vector<std::string> texts;
    for (int i = 0; i < 3000; ++i)
        texts.push_back("row " + std::to_string(i) + " " + std::string(60, 'p'));
    for (int c = 0; c < 2; ++c) {
        clients.push_back(std::make_unique<TlsTestClient>(server.port, server.as("")));
        ASSERT_TRUE(clients.back()->waitEstablished()) << clients.back()->failure();
        std::string rows;
        for (const std::string& text : texts)
            rows += datedLogRow(c, text) + "\r\n";
        clients.back()->send(rows);
    }
    for (auto& client : clients) {
        ASSERT_TRUE(client->waitSent()) << client->failure();
        ASSERT_TRUE(waitUntil([&] { return client->unsentBytes() == 0; }));
    }
    EXPECT_EQ(server.process.stop(SIGTERM), 0);
    EXPECT_EQ(readFile(server.process.logPath("c0.log")), datedLogLines(0, texts));
    EXPECT_EQ(readFile(server.process.logPath("c1.log")), datedLogLines(1, texts));
}

// A server whose certificate has expired still starts (its owner may be on
// the way with a new one) and says so; a client that checks refuses it.
TEST(VesperSrvTls, AnExpiredServerCertificateIsNamedAndRefusedByClients)
{
    ServerProcess server;
    const int port = freeLoopbackPort();
    ASSERT_TRUE(makeTestCertificates(server.folder() + "certs/"));
    server.writeProperties(serverProperties(port, 2,
        "VesperServer.TlsCertificate=certs/expired.pem\r\nVesperServer.TlsPrivateKey=certs/expired.key\r\n"));
    ASSERT_TRUE(server.start(port));
    EXPECT_TRUE(waitUntil([&] {
        return server.standardError().find(
                   "the certificate of VesperServer.TlsCertificate expired on 2020-02-01 "
                   "00:00:00 UTC")
            != std::string::npos;
    })) << server.standardError();
    TlsTestClient client(port, { server.folder() + "certs/ca.pem", "", "" });
    EXPECT_FALSE(client.waitEstablished());
    EXPECT_NE(client.failure().find("certificate has expired"), std::string::npos) << client.failure();
    EXPECT_EQ(server.stop(SIGTERM), 0);
}

// TLS keys that cannot be used stop the start: the port is not opened
// without the protection the file asks for.
TEST(VesperSrvTls, KeysThatCannotBeUsedEndTheStart)
{
    struct Case {
        const char* name;
        std::string keys;
        std::string said;
    };
    const std::vector<Case> cases {
        { "NoSuchCertificate",
            "VesperServer.TlsCertificate=certs/none.pem\r\nVesperServer.TlsPrivateKey=certs/server.key\r\n",
            "certs/none.pem: No such file or directory" },
        { "KeyOfAnotherCertificate",
            "VesperServer.TlsCertificate=certs/server.pem\r\nVesperServer.TlsPrivateKey=certs/alice.key\r\n",
            "certs/alice.key does not match the certificate" },
        { "KeyNotPem",
            "VesperServer.TlsCertificate=certs/server.pem\r\nVesperServer.TlsPrivateKey=certs/ca.pem\r\n",
            "private key " },
        // Nobody is there to type a passphrase: the start must not wait for one.
        { "KeyBehindAPassphrase",
            "VesperServer.TlsCertificate=certs/server.pem\r\nVesperServer.TlsPrivateKey=certs/"
            "server-encrypted.key\r\n",
            "a key protected by a passphrase is not read" },
        { "CertificateWithoutKey", "VesperServer.TlsCertificate=certs/server.pem\r\n",
            "VesperServer.TlsCertificate needs VesperServer.TlsPrivateKey" },
        { "ClientCaWithoutCertificate", "VesperServer.TlsClientCA=certs/ca.pem\r\n",
            "VesperServer.TlsClientCA needs VesperServer.TlsCertificate" },
        { "MissingClientCa",
            "VesperServer.TlsCertificate=certs/server.pem\r\nVesperServer.TlsPrivateKey=certs/server.key\r\n"
            "VesperServer.TlsClientCA=certs/none.pem\r\n",
            "client CA " },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ServerProcess server;
        ASSERT_TRUE(makeTestCertificates(server.folder() + "certs/"));
        server.writeProperties(serverProperties(freeLoopbackPort(), 2, c.keys));
        ASSERT_TRUE(server.start({ "--headless" }));
        EXPECT_EQ(server.waitForExit(), 1);
        EXPECT_NE(server.standardError().find(c.said), std::string::npos) << server.standardError();
    }
}

} // namespace
} // namespace vesper::test
