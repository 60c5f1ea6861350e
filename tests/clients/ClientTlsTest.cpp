// The C++ client over TLS, against a loopback stand-in for the server that
// speaks it, with the certificates of tests/common/make-test-certs.
#include "ClientTestSupport.h"
#include "FakeServer.h"
#include "TestSupport.h"
#include "vesper/client/Client.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using namespace std::string_literals;
using namespace vesper::client;
using vesper::test::commandAndTexts;
using vesper::test::FakeServer;
using vesper::test::isQuestion;
using vesper::test::rowsButQuestions;
using vesper::test::testCertificate;
using vesper::test::waitUntil;
using Cells = std::vector<std::string>;

namespace {

FakeServer::Setup tlsServer(const std::string& certificate = "server", const std::string& clientCa = {},
    bool tls12 = false, const std::string& address = "127.0.0.1")
{
    return { address,
        FakeServer::Tls { testCertificate(certificate + ".pem"), testCertificate(certificate + ".key"),
            clientCa.empty() ? "" : testCertificate(clientCa), tls12 } };
}

ClientOptions tlsOptionsFor(const FakeServer& server, const std::string& host = "127.0.0.1")
{
    ClientOptions o;
    o.host = host;
    o.port = server.port();
    o.clientNo = 3;
    o.reconnectMin = 20ms;
    o.reconnectMax = 200ms;
    o.closeTimeout = 20s;
    o.tls = true;
    o.caFile = testCertificate("ca.pem");
    return o;
}

// What a client whose server never takes its session shows: no connection,
// every row kept and then counted as not delivered, the reason in the report.
void expectNothingDelivered(Client& client, const FakeServer& server, const std::string& reason, int rows)
{
    ASSERT_TRUE(waitUntil([&] { return client.stats().connectFailures > 0; }));
    const std::string error = client.stats().lastError;
    EXPECT_NE(error.find("cannot connect to " + client.options().host + ":" + std::to_string(server.port())),
        std::string::npos)
        << error;
    EXPECT_NE(error.find(reason), std::string::npos) << error;
    testing::internal::CaptureStderr();
    client.close(300ms);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
        "vesper_client: client 3: " + std::to_string(rows) + " rows could not be delivered ("
            + client.stats().lastError + ")\n");
    const ClientStats stats = client.stats();
    EXPECT_EQ(stats.rowsDropped, static_cast<std::uint64_t>(rows));
    EXPECT_EQ(stats.rowsSent, 0u);
    EXPECT_EQ(stats.connects, 0u);
    EXPECT_TRUE(rowsButQuestions(server).empty());
}

} // namespace

// By the certificate's IP address and by its DNS name: many rows, more than a
// TLS record holds, each once and in order; commands come back; a new session
// after the server dropped the connection; and close() sends close_notify
// once the last question is answered, which the server reads as the end.
TEST(ClientTls, RowsArriveExactAndInOrderAndCloseEndsTheSession)
{
    for (const std::string host : { "127.0.0.1", "localhost" }) {
        SCOPED_TRACE(host);
        FakeServer server(tlsServer());
        Client client(tlsOptionsFor(server, host));
        std::vector<Cells> expected { { "LifeSign" } };
        client.log("disk full", "a\tb\r\nc\0d"s);
        expected.push_back({ "WrToLog", "disk full", "a b  c d" });
        const std::string pad(100, '.');
        for (int i = 0; i < 3000; ++i) {
            client.log("row " + std::to_string(i), pad);
            expected.push_back({ "WrToLog", "row " + std::to_string(i), pad });
        }
        ASSERT_TRUE(client.flush(20s));

        server.sendTo(0, "3\tCmdOfCons\t0\tdt\tset level 2\r\n");
        std::optional<Command> command;
        ASSERT_TRUE(waitUntil([&] { return (command = client.pollCommand()).has_value(); }));
        EXPECT_EQ(command->text, "set level 2");

        server.resetConnections();
        ASSERT_TRUE(waitUntil([&] { return client.stats().connects == 2; }));
        client.console("after the reset");
        expected.push_back({ "LifeSign" });
        expected.push_back({ "WrToCons", "after the reset" });

        const auto start = std::chrono::steady_clock::now();
        client.close(20s);
        EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
        EXPECT_EQ(rowsButQuestions(server), expected);
        EXPECT_TRUE(isQuestion(server.rows().back()));
        EXPECT_EQ(server.endsSeen(), 1);
        const ClientStats stats = client.stats();
        EXPECT_EQ(stats.rowsSent, 3002u);
        EXPECT_EQ(stats.rowsDropped, 0u);
        EXPECT_EQ(server.handshakesFailed(), 0);
    }
}

// A server that never answers the question (one of before, behind a TLS
// proxy) still gets the rows, half a second after the handshake: until then
// the client does not know that the server took the session.
TEST(ClientTls, ASilentServerGetsTheRowsHalfASecondAfterTheHandshake)
{
    FakeServer server(tlsServer());
    server.setAnswering(false);
    Client client(tlsOptionsFor(server));
    client.log("first");
    ASSERT_TRUE(waitUntil([&] { return rowsButQuestions(server).size() == 2; }));
    const auto messages = server.messages();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(commandAndTexts(server.rows()[1]), (Cells { "LifeSign" }));
    EXPECT_GE(messages[1].at - messages[0].at, 450ms) << "the rows waited for an answer";
    EXPECT_TRUE(client.isConnected());
    EXPECT_EQ(client.stats().connects, 1u);
}

// Every check on the server's certificate is on: whom it is from, when it is
// valid, what it is for, and (unless turned off) the name the client used.
// A server that fails one never sees a row, and its rows are counted as not
// delivered, with the reason.
TEST(ClientTls, AServerTheClientCannotTrustGetsNoRow)
{
    const struct {
        const char* what;
        FakeServer::Setup server;
        bool checkHostName;
        std::string reason; // empty: trusted
    } cases[] = {
        { "from another CA", tlsServer("stranger"), true,
            "TLS handshake failed: certificate verify failed: unable to get local issuer certificate" },
        { "expired", tlsServer("expired"), true,
            "TLS handshake failed: certificate verify failed: certificate has expired" },
        { "a client's certificate", tlsServer("bob"), true,
            "TLS handshake failed: certificate verify failed: unsuitable certificate purpose" },
        { "not for this address", tlsServer("server", {}, false, "127.0.0.2"), true,
            "TLS handshake failed: certificate verify failed: IP address mismatch" },
        { "not for this address, the name not checked", tlsServer("server", {}, false, "127.0.0.2"), false,
            "" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FakeServer server(c.server);
        ClientOptions o = tlsOptionsFor(server, c.server.address);
        o.checkHostName = c.checkHostName;
        Client client(o);
        client.log("one");
        client.log("two");
        if (c.reason.empty()) {
            client.close(10s); // once the server has answered the question after the last row
            EXPECT_EQ(client.stats().rowsSent, 2u);
            EXPECT_EQ(rowsButQuestions(server),
                (std::vector<Cells> { { "LifeSign" }, { "WrToLog", "one" }, { "WrToLog", "two" } }));
        } else {
            expectNothingDelivered(client, server, c.reason, 2);
        }
    }
}

// A server that asks for a client certificate signed by its CA takes
// alice's. It refuses a client without one, or with one from another CA or
// out of date: in TLS 1.2 the handshake fails, in TLS 1.3 the session ends
// right after it, before any row went out.
TEST(ClientTls, AServerThatAsksForACertificateTakesOnlyOneOfItsCa)
{
    const struct {
        bool tls12;
        std::string certificate; // empty: none
        std::string reason; // empty: taken
    } cases[] = {
        { false, "alice", "" },
        { true, "alice", "" },
        { false, "", "tlsv13 alert certificate required" },
        { true, "", "TLS handshake failed: sslv3 alert handshake failure" },
        { false, "stranger", "tlsv1 alert unknown ca" },
        { true, "stranger", "TLS handshake failed: tlsv1 alert unknown ca" },
        { false, "expired", "sslv3 alert certificate expired" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE((c.tls12 ? "TLS 1.2, " : "TLS 1.3, ") + c.certificate);
        FakeServer server(tlsServer("server", "ca.pem", c.tls12));
        ClientOptions o = tlsOptionsFor(server);
        if (!c.certificate.empty()) {
            o.certFile = testCertificate(c.certificate + ".pem");
            o.keyFile = testCertificate(c.certificate + ".key");
        }
        Client client(o);
        client.log("one");
        if (c.reason.empty()) {
            client.close(10s); // once the server has answered the question after the last row
            EXPECT_EQ(client.stats().rowsSent, 1u);
            EXPECT_EQ(
                rowsButQuestions(server), (std::vector<Cells> { { "LifeSign" }, { "WrToLog", "one" } }));
        } else {
            expectNothingDelivered(client, server, c.reason, 1);
            EXPECT_GT(server.handshakesFailed(), 0);
        }
    }
}

TEST(ClientTls, ATlsClientAtAPlainPortGivesUpWithinTheConnectTimeout)
{
    FakeServer server;
    ClientOptions o = tlsOptionsFor(server);
    o.connectTimeout = 300ms;
    Client client(o);
    ASSERT_TRUE(waitUntil([&] { return client.stats().connectFailures > 0; }));
    EXPECT_NE(client.stats().lastError.find("TLS handshake timed out (does the port speak TLS?)"),
        std::string::npos)
        << client.stats().lastError;
}

// Files TLS cannot use are an error when the client is made, naming the file
// and why, not a failed handshake later; so are files given with TLS off,
// whose rows were meant to go encrypted.
TEST(ClientTls, FilesItCannotUseAreRefusedWhenTheClientIsMade)
{
    const std::string missing = "/nonexistent/file.pem";
    const std::string alice = testCertificate("alice.pem"), aliceKey = testCertificate("alice.key");
    const struct {
        bool tls;
        std::string ca, certificate, key;
        std::string error;
    } cases[] = {
        { true, missing, "", "", "cannot read the CA file " + missing + ": No such file or directory" },
        { true, testCertificate("ca.key"), "", "",
            "cannot use the CA file " + testCertificate("ca.key") + ": " },
        { true, "", missing, aliceKey,
            "cannot read the certificate " + missing + ": No such file or directory" },
        { true, "", alice, missing,
            "cannot read the private key " + missing + ": No such file or directory" },
        { true, "", aliceKey, aliceKey, "cannot use the certificate " + aliceKey + ": " },
        { true, "", alice, testCertificate("bob.key"),
            "cannot use the private key " + testCertificate("bob.key") + " with the certificate " + alice
                + ": key values mismatch" },
        { true, "", alice, "",
            "cannot use the private key " + alice + " with the certificate " + alice + ": " },
        { true, "", "", aliceKey, "a key file (" + aliceKey + ") needs its certificate file" },
        { false, testCertificate("ca.pem"), "", "", "caFile, certFile and keyFile need tls on" },
        { false, "", alice, aliceKey, "caFile, certFile and keyFile need tls on" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        ClientOptions o;
        o.port = 4800;
        o.tls = c.tls;
        o.caFile = c.ca;
        o.certFile = c.certificate;
        o.keyFile = c.key;
        try {
            Client client(o);
            ADD_FAILURE() << "made a client";
        } catch (const std::invalid_argument& e) {
            const std::string said = e.what();
            EXPECT_EQ(said.substr(0, c.error.size()), c.error) << said;
            if (c.error.ends_with(": ")) {
                EXPECT_GT(said.size(), c.error.size()) << "the library's reason follows";
            }
        }
    }
}
