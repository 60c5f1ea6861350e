// The forwarding inside the real server window: the keys read at start-up,
// which rows are handed on (only those written to a log file, no console
// lines), and the rows dispatched at stop leaving within the drain.
#include "RsyslogCollector.h"
#include "ServerWindowFixture.h"

#include "SyslogForwarder.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace vesper::test {
namespace {

using namespace std::chrono_literals;

using ForwardSetupTest = ServerWindowTest;

TEST_F(ForwardSetupTest, ValuesThatCannotBeUsedAreReported)
{
    start(standardProperties("0", "VesperServer.ForwardTo=::1:514\r\n"));
    EXPECT_EQ(form->server().theSyslogForwarder, nullptr);
    EXPECT_TRUE(ownLinesHold(">!cannot forward: VesperServer.ForwardTo \"::1:514\" is not host:port"));
    form.reset();
    EXPECT_NE(readFile(logPath("own.log"))
                  .find("TcpVesperSrv start-error cannot forward: VesperServer.ForwardTo \"::1:514\" is not "
                        "host:port"),
        std::string::npos);

    // A facility that is no facility: reported, and forwarding goes on as "user".
    start(
        standardProperties("0", "VesperServer.ForwardTo=[::1]:514\r\nVesperServer.ForwardFacility=loud\r\n"));
    ASSERT_NE(form->server().theSyslogForwarder, nullptr);
    EXPECT_EQ(form->server().theSyslogForwarder->target().text(), "[::1]:514");
    EXPECT_TRUE(ownLinesHold(">!unknown VesperServer.ForwardFacility \"loud\": forwarding as user"));
    form.reset();

    // TLS asked for with a CA that is not there: nothing is forwarded (never
    // in the clear instead), and the window serves on, saying why.
    start(standardProperties("0",
        "VesperServer.ForwardTo=127.0.0.1:6514\r\nVesperServer.ForwardTls=yes\r\n"
        "VesperServer.ForwardCA=tls/ca.pem\r\n"));
    EXPECT_EQ(form->server().theSyslogForwarder, nullptr);
    EXPECT_TRUE(form->server().forwardRefused());
    EXPECT_NE(form->server().theIcsTcpServer, nullptr);
    const std::string refusal
        = "cannot forward over TLS: CA " + folder() + "tls/ca.pem: No such file or directory";
    EXPECT_TRUE(ownLinesHold(">!" + refusal));
    EXPECT_EQ(form->server().forwardingText(),
        ">> forwarding: off (its TLS settings cannot be used, as said at start)");
    form.reset();
    EXPECT_NE(readFile(logPath("own.log")).find("TcpVesperSrv start-error " + refusal), std::string::npos);
}

// Alpha (log file alpha.log) is forwarded; Gamma has no log file, so its rows
// reach no file and no collector; console lines are never forwarded. Rows
// that are still in the connection at stop are dispatched and leave within
// the drain, without another tick.
TEST_F(ForwardSetupTest, LoggedRowsOnlyAndTheLastOnesLeaveAtStop)
{
    RsyslogCollector collector;
    ASSERT_TRUE(collector.start()) << collector.diagnostics();
    start(standardProperties(
        "0", "VesperServer.ForwardTo=localhost:" + std::to_string(collector.port()) + "\r\n"));
    ASSERT_NE(form->server().theSyslogForwarder, nullptr);
    // "localhost" is looked up; one of its addresses takes the connection.
    forward::SyslogForwarder& forwarder = *form->server().theSyslogForwarder;
    ASSERT_TRUE(waitUntil([&] {
        if (forwarder.state() == forward::SyslogForwarder::State::Waiting)
            clock.advance(forwarder.nextAttemptIn());
        tick();
        return forwarder.state() == forward::SyslogForwarder::State::Connected;
    })) << forwarder.GetContentStr();

    auto peer = connectClient();
    sendAndWait(*peer, 0,
        row({ "2", "WrToLog", "0", "t", "first" }) + "\n" + row({ "2", "WrToCons", "0", "t", "console" })
            + "\n" + row({ "7", "WrToLog", "0", "t", "gamma" }) + "\n"
            + row({ "2", "WrToLog", "0", "t", "second" }) + "\r\n");
    tick();
    ASSERT_TRUE(waitUntil([&] { return collector.lineCount() == 2; }, 20s));
    sendAndWait(*peer, 0, row({ "2", "WrToLog", "0", "t", "at stop" }) + "\r\n");
    form.reset();
    ASSERT_TRUE(waitUntil([&] { return collector.lineCount() == 3; }, 20s));

    const auto messages = collector.messages();
    ASSERT_EQ(messages.size(), 3u);
    EXPECT_EQ(messages[0].msg, "first");
    EXPECT_EQ(messages[1].msg, "second");
    EXPECT_EQ(messages[2].msg, "at stop");
    char host[256] = {};
    ::gethostname(host, sizeof host - 1);
    for (const auto& m : messages) {
        EXPECT_EQ(m.appName, "Alpha");
        EXPECT_EQ(m.hostName, forward::hostNameField(host));
        EXPECT_EQ(m.facility, "1");
        EXPECT_EQ(m.severity, "6");
    }
}

} // namespace
} // namespace vesper::test
