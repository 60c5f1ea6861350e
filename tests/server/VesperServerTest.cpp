// The server core without any window: its configuration, its console
// buffers and a client served end to end over loopback.
#include "ServerTestSupport.h"
#include "TestCertificates.h"
#include "TestSupport.h"
#include "TlsTestClient.h"

#include "ConsoleBuffer.h"
#include "HighlightRule.h"
#include "ServerConfig.h"
#include "ServerObserver.h"
#include "TClientAdmin.h"
#include "TClientAdminList.h"
#include "TlsSetup.h"
#include "VesperServer.h"

#include "BacklogLimits.h"
#include "BigStringFileWrapList.h"
#include "Clock.h"
#include "PropList.h"
#include "TIcsTcpServer.h"

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <ctime>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace vesper::test {
namespace {

// ---- configuration ----------------------------------------------------

struct ConfigCase {
    // Shown in the trace of a failure, since all cases run within one test.
    const char* name;
    const char* properties;
    std::function<void(const ServerConfig&)> check;
};

ServerConfig configOf(const char* properties, const QTemporaryDir& dir)
{
    const std::string path = dir.path().toStdString() + "/p.txt";
    writeFile(path, properties);
    TPropList props("p");
    // A function that returns a value cannot use ASSERT, so a failed load is noted and the
    // configuration is read all the same.
    EXPECT_TRUE(props.LoadFromPropFile(path));
    return readServerConfig(props);
}

// The texts a client wrote, without the server's marks.
std::vector<std::string> textLines(const ConsoleBuffer& console)
{
    // Lines are addressed by running number. The first one kept may be above 0 once old lines have
    // gone, so the loop goes from firstNumber() to just before endNumber().
    std::vector<std::string> texts;
    for (std::uint64_t n = console.firstNumber(); n < console.endNumber(); ++n)
        if (console.at(n).kind == ConsoleLineKind::Text)
            texts.push_back(console.at(n).text);
    return texts;
}

TEST(ServerConfigRead, KeysOverDefaults)
{
    const std::vector<ConfigCase> cases {
        { "NothingGivenKeepsTheDefaults", "",
            [](const ServerConfig& c) {
                EXPECT_FALSE(c.selfLog);
                EXPECT_EQ(c.selfLogFileName, "blaLog.log");
                EXPECT_EQ(c.selfLogLevel, 10);
                EXPECT_EQ(c.selfLogMaxLineNb, 10000);
                EXPECT_EQ(c.selfLogToCutLines, 100);
                // Missing keys read as empty texts, as they always have.
                EXPECT_EQ(c.logDirectory, "");
                EXPECT_EQ(c.dateTimeFormat, "");
                EXPECT_EQ(c.consoleBufferLines, ConsoleBuffer::defaultLineLimit);
                EXPECT_TRUE(c.clients.empty());
            } },
        { "OwnLogKeysOnlyWithYes",
            "VesperServer.LogYourself=Yes\r\nVesperServer.LogFileName=x.log\r\nVesperServer.CurrentLogLevel="
            "2\r\n",
            [](const ServerConfig& c) {
                // "Yes" with a capital does not count as yes, so the file name and the level that
                // stand beside it are ignored as well.
                EXPECT_FALSE(c.selfLog);
                EXPECT_EQ(c.selfLogFileName, "blaLog.log");
                EXPECT_EQ(c.selfLogLevel, 10);
            } },
        { "IntegersOnlyWhenIntegers",
            "VesperServer.LogYourself=yes\r\nVesperServer.LogFileName=x.log\r\n"
            "VesperServer.CurrentLogLevel=high\r\nVesperServer.LogFileMaxLineNb=$10\r\n"
            "VesperServer.LogFileToCutLines= -7\r\n",
            [](const ServerConfig& c) {
                EXPECT_TRUE(c.selfLog);
                EXPECT_EQ(c.selfLogFileName, "x.log");
                // "high" leaves the default 10. $10 is read as hexadecimal 16, and " -7" passes
                // with its blank and its sign.
                EXPECT_EQ(c.selfLogLevel, 10);
                EXPECT_EQ(c.selfLogMaxLineNb, 16);
                EXPECT_EQ(c.selfLogToCutLines, -7);
            } },
        { "ServerKeysAsWritten",
            "VesperServer.LogDirectory=logs \r\nVesperServer.DateTimeFormatStr=hh:nn\r\n"
            "VesperServer.HostTcpIpPortNb= 4800 \r\nVesperServer.ListenAddress=localhost\r\n",
            [](const ServerConfig& c) {
                // The reader keeps blanks at both the folder and the port text. Blanks around the
                // port are dropped only later, when the server comes to listen.
                EXPECT_EQ(c.logDirectory, "logs ");
                EXPECT_EQ(c.dateTimeFormat, "hh:nn");
                EXPECT_EQ(c.portText, " 4800 ");
                EXPECT_EQ(c.listenAddress, "localhost");
            } },
        { "ConsoleLinesPositiveIntegersOnly", "VesperServer.ConsoleBufferLines=0\r\n",
            [](const ServerConfig& c) { EXPECT_EQ(c.consoleBufferLines, ConsoleBuffer::defaultLineLimit); } },
        { "ConsoleLinesTaken", "VesperServer.ConsoleBufferLines=250\r\n",
            [](const ServerConfig& c) { EXPECT_EQ(c.consoleBufferLines, 250u); } },
        { "FlushIntervalDefault", "VesperServer.LogFlushMs=0\r\n",
            [](const ServerConfig& c) { EXPECT_EQ(c.logFlushInterval, std::chrono::milliseconds(5000)); } },
        { "FlushIntervalTaken", "VesperServer.LogFlushMs=500\r\n",
            [](const ServerConfig& c) { EXPECT_EQ(c.logFlushInterval, std::chrono::milliseconds(500)); } },
        { "ClientsWithANameInRange",
            "VesperClient[49].PresentOnName=Last\r\nVesperClient[3].PresentOnName=C\r\n"
            "VesperClient[50].PresentOnName=Out\r\nVesperClient[4].PresentOnName=\r\n"
            "VesperClient[5].LogFileName=nameless.log\r\n",
            [](const ServerConfig& c) {
                // Sorted by number, although 49 comes first in the file. 50 is out of range, 4 has
                // an empty name and 5 has no name at all.
                EXPECT_EQ(c.clients, (std::vector<std::int32_t> { 3, 49 }));
            } },
    };
    QTemporaryDir dir;
    for (const ConfigCase& c : cases) {
        SCOPED_TRACE(c.name);
        c.check(configOf(c.properties, dir));
    }
}

// The TLS keys: what turns TLS on, what stops the start, what is only
// named as a problem.
TEST(ServerConfigRead, TlsKeys)
{
    struct TlsCase {
        const char* properties;
        // True as soon as a certificate is named, even if its key is missing. That case has an
        // error as well, so both fields are needed to describe it.
        bool tls;
        std::string tlsError;
        // Compared as a whole list, so an additional or a repeated problem also fails the case.
        std::vector<std::string> problems;
    };
    // The blank before s.pem is there on purpose: the value is compared without it further down.
    const std::string certificate
        = "VesperServer.TlsCertificate= s.pem\r\nVesperServer.TlsPrivateKey=s.key\r\n";
    const std::vector<TlsCase> cases {
        { "", false, "", {} },
        { "VesperServer.TlsPrivateKey=s.key\r\n", false,
            "VesperServer.TlsPrivateKey needs VesperServer.TlsCertificate: without it the port would take "
            "anyone "
            "without TLS",
            {} },
        { "VesperServer.TlsClientCA=ca.pem\r\n", false,
            "VesperServer.TlsClientCA needs VesperServer.TlsCertificate: without it the port would take "
            "anyone "
            "without TLS",
            {} },
        { "VesperServer.TlsCertificate=s.pem\r\n", true,
            "VesperServer.TlsCertificate needs VesperServer.TlsPrivateKey, the key of the certificate", {} },
        { "VesperServer.PlainPort=4799\r\n", false, "",
            { "VesperServer.PlainPort has no effect without TLS (VesperServer.TlsCertificate): the port of "
              "VesperServer.HostTcpIpPortNb takes connections without TLS" } },
        { "VesperClient[7].TlsClientName=alice\r\n", false, "",
            { "VesperClient[7].TlsClientName needs VesperServer.TlsClientCA (clients show no certificate "
              "without "
              "it): no row is taken as client 7" } },
    };
    QTemporaryDir dir;
    for (const TlsCase& c : cases) {
        SCOPED_TRACE(c.properties);
        const ServerConfig config = configOf(c.properties, dir);
        EXPECT_EQ(config.tls(), c.tls);
        EXPECT_EQ(config.tlsError, c.tlsError);
        EXPECT_EQ(config.problems, c.problems);
    }
    // The full set of keys. PlainPort and TlsClientName, each named as a problem above, are in
    // order here because the certificate and the client CA stand beside them.
    const ServerConfig full = configOf((certificate
                                           + "VesperServer.TlsClientCA=ca.pem\r\nVesperServer.PlainPort= "
                                             "4799\r\nVesperClient[7].TlsClientName= alice "
                                             "\r\n")
                                           .c_str(),
        dir);
    EXPECT_EQ(full.tlsCertificate, "s.pem");
    EXPECT_EQ(full.plainPortText, "4799");
    // Client names are indexed by client number, and the blanks on both sides of "alice" are gone.
    EXPECT_EQ(full.tlsClientNames[7], "alice");
    EXPECT_TRUE(full.tlsError.empty());
    EXPECT_TRUE(full.problems.empty());
}

TEST(TlsClientName, WhichCertificatesSpeakForAClient)
{
    const std::vector<std::string> alice { "alice", "alice.example.lan" };
    // An empty wanted name puts no condition on the connection, so even one without any
    // certificate name may speak for the client.
    EXPECT_TRUE(speaksFor("", {}));
    EXPECT_TRUE(speaksFor("", alice));
    EXPECT_TRUE(speaksFor("alice", alice));
    // Any one of the certificate's names is enough, and upper and lower case are the same.
    EXPECT_TRUE(speaksFor("Alice.Example.LAN", alice));
    // Once a name is wanted, a connection that shows none is turned down.
    EXPECT_FALSE(speaksFor("alice", {}));
    // Names are compared whole. The beginning of a name does not pass, neither "alic" nor
    // "alice.example".
    EXPECT_FALSE(speaksFor("alic", alice));
    EXPECT_FALSE(speaksFor("alice.example", alice));
}

struct HistoryCase {
    const char* properties;
    // The line limit expected after reading, be it the value from the file or the one that stays
    // when the value is refused.
    std::size_t lines;
    std::size_t bytes;
    // The one problem reported, or none.
    std::string problem;
};

// These cases have no name of their own, so GoogleTest prints the property text that drives them.
void PrintTo(const HistoryCase& c, std::ostream* os)
{
    *os << c.properties;
}

class ConsoleHistoryLinesTable : public ::testing::TestWithParam<HistoryCase> { };

// The line limit of every console, and the bytes that come with it; a value
// that is no line count is named, and the consoles keep what they would
// without it.
TEST_P(ConsoleHistoryLinesTable, BoundsTheConsolesOrIsReported)
{
    const HistoryCase& c = GetParam();
    QTemporaryDir dir;
    const ServerConfig config = configOf(c.properties, dir);
    EXPECT_EQ(config.consoleBufferLines, c.lines);
    EXPECT_EQ(config.consoleBufferBytes, c.bytes);
    // An empty text stands for no problem at all. Otherwise the list must hold exactly this one
    // message.
    EXPECT_EQ(config.problems, c.problem.empty() ? std::vector<std::string> {} : std::vector { c.problem });
}

constexpr std::size_t defaultBytes = ConsoleBuffer::defaultByteLimit;
// The middle of each message, beginning with the quote that closes the refused value. For the
// value 0 the text reads: ConsoleHistoryLines "0" is not a whole number from 1 to 2147483647:
// consoles keep 100000 lines.
const std::string notALineCount = "\" is not a whole number from 1 to 2147483647: consoles keep ";

// The byte limit follows the line count only upwards. 200000 lines at 168 bytes each need 33600000
// bytes, more than the default, so the limit is raised, while 250 lines leave the default as it
// is. The largest count gives 360777252696 bytes, which does not fit in 32 bits, so that product
// is written with an unsigned 64-bit factor.
INSTANTIATE_TEST_SUITE_P(ServerConfigRead, ConsoleHistoryLinesTable,
    ::testing::ValuesIn(std::vector<HistoryCase> {
        { "", 100'000, defaultBytes, "" },
        { "VesperServer.ConsoleHistoryLines=250\r\n", 250, defaultBytes, "" },
        { "VesperServer.ConsoleHistoryLines=1\r\n", 1, defaultBytes, "" },
        // Lines of some 160 bytes still fit, past the default bytes.
        { "VesperServer.ConsoleHistoryLines=200000\r\n", 200'000, 200'000 * 168, "" },
        { "VesperServer.ConsoleHistoryLines=2147483647\r\n", 2'147'483'647, 2'147'483'647ull * 168, "" },
        // Blanks before the number, as every integer key takes them.
        { "VesperServer.ConsoleHistoryLines= 250\r\n", 250, defaultBytes, "" },
        { "VesperServer.ConsoleHistoryLines=\r\n", 100'000, defaultBytes, "" },
        { "VesperServer.ConsoleHistoryLines=0\r\n", 100'000, defaultBytes,
            "VesperServer.ConsoleHistoryLines \"0" + notALineCount + "100000 lines" },
        { "VesperServer.ConsoleHistoryLines=-5\r\n", 100'000, defaultBytes,
            "VesperServer.ConsoleHistoryLines \"-5" + notALineCount + "100000 lines" },
        { "VesperServer.ConsoleHistoryLines=2147483648\r\n", 100'000, defaultBytes,
            "VesperServer.ConsoleHistoryLines \"2147483648" + notALineCount + "100000 lines" },
        { "VesperServer.ConsoleHistoryLines=5e4\r\n", 100'000, defaultBytes,
            "VesperServer.ConsoleHistoryLines \"5e4" + notALineCount + "100000 lines" },
        { "VesperServer.ConsoleHistoryLines=250 lines\r\n", 100'000, defaultBytes,
            "VesperServer.ConsoleHistoryLines \"250 lines" + notALineCount + "100000 lines" },
        // The older key bounds the lines alone, as it always has; the new
        // one wins, and a bad new one leaves the older one's count.
        { "VesperServer.ConsoleBufferLines=300000\r\n", 300'000, defaultBytes, "" },
        { "VesperServer.ConsoleBufferLines=300\r\nVesperServer.ConsoleHistoryLines=200000\r\n", 200'000,
            200'000 * 168, "" },
        { "VesperServer.ConsoleBufferLines=300\r\nVesperServer.ConsoleHistoryLines=lots\r\n", 300,
            defaultBytes, "VesperServer.ConsoleHistoryLines \"lots" + notALineCount + "300 lines" },
    }));

// ---- console buffers --------------------------------------------------

TEST(ConsoleBufferLines, OldestGoFirstAndNumbersGoOn)
{
    // The clock moves only when the test advances it, so the time stored with a line can be
    // checked exactly.
    ManualClock clock;
    ScopedClock useClock(clock);
    ConsoleBuffer buffer(3);
    // Four lines go into a buffer of three. They get the numbers 0 to 3, and "a" with number 0 is
    // dropped.
    for (const char* text : { "a", "b", "c", "d" }) {
        buffer.append(text);
        clock.advance(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(buffer.size(), 3u);
    EXPECT_EQ(buffer.firstNumber(), 1u);
    // One past the newest line: "d" is number 3.
    EXPECT_EQ(buffer.endNumber(), 4u);
    // Asked from a line that is gone: the oldest kept.
    EXPECT_EQ(buffer.textsFrom(0), (std::vector<std::string> { "b", "c", "d" }));
    EXPECT_EQ(buffer.textsFrom(3), std::vector<std::string> { "d" });
    // From number 1 on there are b, c and d. The second argument limits the result to two lines,
    // and the newest two are returned.
    EXPECT_EQ(buffer.textsFrom(1, 2), (std::vector<std::string> { "c", "d" }));
    EXPECT_TRUE(buffer.textsFrom(4).empty());
    EXPECT_EQ(buffer.at(1).received, clock.now() - std::chrono::milliseconds(30));

    buffer.clear();
    EXPECT_TRUE(buffer.empty());
    // Clearing does not start the numbers again. The next line becomes number 4, so a reader that
    // remembers where it stopped misses nothing and reads nothing twice.
    EXPECT_EQ(buffer.firstNumber(), 4u);
    buffer.append("e");
    EXPECT_EQ(buffer.textsFrom(0), std::vector<std::string> { "e" });
    EXPECT_EQ(buffer.endNumber(), 5u);

    // Bytes bound it too; the newest line stays whatever its size.
    ConsoleBuffer small(100, 3 * (ConsoleBuffer::lineOverhead + 10));
    // The byte limit has room for exactly three lines of ten characters with their overhead, so
    // the fourth pushes out the first although 100 lines are allowed.
    for (const char* text : { "0123456789", "abcdefghij", "ABCDEFGHIJ", "klmnopqrst" })
        small.append(text);
    EXPECT_EQ(small.textsFrom(0), (std::vector<std::string> { "abcdefghij", "ABCDEFGHIJ", "klmnopqrst" }));
    // This line alone exceeds the byte limit. The older lines go and it stays, so the newest line
    // can be read even when the buffer is over its bound.
    small.append(std::string(1000, 'x'));
    EXPECT_EQ(small.size(), 1u);
    EXPECT_EQ(small.bytes(), 1000 + ConsoleBuffer::lineOverhead);

    buffer.setLineLimit(0);
    // A limit of 0 is raised to 1, so the line just appended is kept and only "e" makes room for
    // it.
    EXPECT_EQ(buffer.lineLimit(), 1u);
    buffer.append("f");
    EXPECT_EQ(buffer.textsFrom(0), std::vector<std::string> { "f" });
}

// ---- the core served end to end ---------------------------------------

class Recorder final : public ServerObserver {
public:
    // A set, because a console may be reported many times: it tells whether a console changed and
    // not how often.
    std::set<std::int32_t> consoles;
    // Kept in order and with repeats, so that a change reported twice shows up in the comparison.
    std::vector<std::pair<std::int32_t, bool>> connections;
    int statusChanges = 0;

    void consoleChanged(std::int32_t client) override { consoles.insert(client); }
    void clientConnectionChanged(std::int32_t client, bool connected) override
    {
        connections.emplace_back(client, connected);
    }
    void statusChanged() override { ++statusChanges; }
};

// Runs a VesperServer that no window drives: the tests call cycle() themselves, mostly through
// cycleUntil(). The server is declared last and so is destroyed first, while the recorder it
// reports to and its folder still exist.
class CoreTest : public ::testing::Test {
public:
    QTemporaryDir dir;
    Recorder recorder;
    std::unique_ptr<VesperServer> server;

    // Ends in a slash, because file names are appended to it directly.
    std::string folder() const { return dir.path().toStdString() + "/"; }

    // Writes a property file with the own log, a free port on the loopback address and client 2,
    // then starts a server on it. Further keys go at the end of the file. A second call rewrites
    // the file and replaces the server, so pointers to the old server's consoles must not be used
    // after it.
    void start(const std::string& more = {})
    {
        QDir(dir.path()).mkdir(QStringLiteral("logs"));
        writeFile(folder() + "VesperProperties.txt",
            "VesperServer.LogYourself=yes\r\nVesperServer.LogFileName=own.log\r\n"
            "VesperServer.LogDirectory=logs\r\nVesperServer.HostTcpIpPortNb=0\r\n"
            "VesperServer.ListenAddress=127.0.0.1\r\n"
            "VesperClient[2].PresentOnName=Alpha\r\nVesperClient[2].LogFileName=alpha.log\r\n"
                + more);
        server = std::make_unique<VesperServer>(folder());
        // The observer is added before the start, so changes during the start can reach it too.
        server->addObserver(recorder);
        server->start();
        ASSERT_NE(server->theIcsTcpServer, nullptr);
    }
    // Runs cycles (as the face's timer would) until pred holds.
    bool cycleUntil(const std::function<bool()>& pred)
    {
        // A cycle runs before each look at the condition, since rows that have arrived and changes
        // of connections take effect in a cycle.
        return waitUntil([&] {
            server->cycle();
            return pred();
        });
    }
    // The port the system chose for the 0 in the file. It can be asked only after a start that
    // succeeded, as the server pointer is followed unchecked.
    int port() const { return server->theIcsTcpServer->listeningPort(); }
};

TEST_F(CoreTest, ServesAClientWithoutAnyWindow)
{
    start();
    ASSERT_NE(server->consoleOf(2), nullptr);
    EXPECT_EQ(server->consoleOf(3), nullptr);

    LoopbackClient client(port());
    // Two messages in one send. The log row comes first, so it has been handled by the time the
    // console line shows up.
    ASSERT_TRUE(client.send(row({ "2", "WrToLog", "0", "t", "a logged row" }) + "\r\n"
        + row({ "2", "WrToCons", "0", "t", "a console line" }) + "\r\n"));
    ConsoleBuffer& console = *server->consoleOf(2);
    ASSERT_TRUE(cycleUntil([&] { return !textLines(console).empty(); }));
    // The log row leaves no text in the console; it appears in the client's log file instead, as
    // checked after the stop.
    EXPECT_EQ(textLines(console), std::vector<std::string> { "a console line" });
    EXPECT_EQ(server->connectedClients(), 1);
    EXPECT_EQ(server->rowsToday(), 2);
    EXPECT_NE(server->statusText().find("1 of 1 clients connected"), std::string::npos);

    // A typed command goes out to the client as a console command row.
    EXPECT_EQ(server->sendCommand(2, "status"), CommandOutcome::Sent);
    // The client reads its socket only when polled, so every try polls before it looks at what has
    // come.
    ASSERT_TRUE(waitUntil([&] {
        client.poll();
        return client.received().find("\tstatus\r\n") != std::string::npos;
    }));
    // rfind with position 0 can match only at the very beginning, so this checks that the received
    // text starts with the command row.
    EXPECT_EQ(client.received().rfind("2\tCmdOfCons\t0\t", 0), 0u);
    EXPECT_EQ(server->sendCommand(9, "status"), CommandOutcome::NoSuchClient);

    // Closed, the client is offline; a command says so in its console.
    client.close();
    ASSERT_TRUE(cycleUntil([&] { return server->connectedClients() == 0; }));
    EXPECT_EQ(server->sendCommand(2, "again"), CommandOutcome::NotConnected);
    // The command that could not be sent leaves two lines, the refused text and the state of the
    // connection. textLines() leaves out the marks for connecting and disconnecting.
    EXPECT_EQ(textLines(console),
        (std::vector<std::string> { "a console line", ">!TClientAdmin> cannot transmit: again",
            ">TClientAdmin.CurrentTcpConnState> cliOffline" }));

    // The files are read after the stop, when the rows held back have been written.
    server->stop();
    // Each cell has a line of its own and the command name is left out. The console line is
    // absent, and no line break follows the last cell.
    EXPECT_EQ(readFile(folder() + "logs/alpha.log"), "2\r\n0\r\nt\r\na logged row");
    const std::string ownLog = readFile(folder() + "logs/own.log");
    EXPECT_NE(ownLog.find("TcpVesperSrv closed"), std::string::npos);

    EXPECT_EQ(recorder.consoles.count(2), 1u);
    // One entry for the start of the connection and one for its end, though two rows came and many
    // cycles ran in between.
    EXPECT_EQ(
        recorder.connections, (std::vector<std::pair<std::int32_t, bool>> { { 2, true }, { 2, false } }));
    EXPECT_GT(recorder.statusChanges, 0);
    // Nothing of the above made a window.
    EXPECT_TRUE(QApplication::topLevelWidgets().isEmpty());
}

TEST_F(CoreTest, ConsoleLinesAreKeptWithinTheirBound)
{
    start("VesperServer.ConsoleBufferLines=2\r\n");
    LoopbackClient client(port());
    std::string rows;
    for (int i = 0; i < 5; ++i)
        rows += row({ "2", "WrToCons", "0", "t", "line " + std::to_string(i) }) + "\r\n";
    ASSERT_TRUE(client.send(rows));
    // The end number goes on counting lines that have been dropped. The mark and five texts bring
    // it to 6, which tells that all have arrived although only two are kept.
    ConsoleBuffer& console = *server->consoleOf(2);
    // The connection's mark and five lines.
    ASSERT_TRUE(cycleUntil([&] { return console.endNumber() == 6; }));
    EXPECT_EQ(console.textsFrom(0), (std::vector<std::string> { "line 3", "line 4" }));
}

// With VesperClient[2].TlsClientName, a connection whose certificate names
// someone else cannot take the client over: its rows are refused, and the
// typed command goes to the connection of the certificate that names it.
TEST_F(CoreTest, CommandsGoOnlyToTheConnectionAllowedToSpeakForTheClient)
{
    // The certificates must be in place before the start, which reads them.
    ASSERT_TRUE(makeTestCertificates(folder() + "certs/"));
    start("VesperServer.TlsCertificate=certs/server.pem\r\nVesperServer.TlsPrivateKey=certs/server.key\r\n"
          "VesperServer.TlsClientCA=certs/ca.pem\r\nVesperClient[2].TlsClientName=alice\r\n"
          // A client made on the fly keeps the name the file gives its number.
          "VesperServer.AcceptUnknownClients=yes\r\nVesperClient[7].TlsClientName=alice\r\n");
    // Gives the files a test client needs: the CA to check the server against, and the certificate
    // and key that make it alice or bob.
    const auto as = [&](const std::string& name) {
        return tls::ClientFiles { folder() + "certs/ca.pem", folder() + "certs/" + name + ".pem",
            folder() + "certs/" + name + ".key" };
    };
    const std::string loggedRow = row({ "2", "WrToLog", "0", "t", "a row" }) + "\r\n";
    TlsTestClient alice(port(), as("alice"));
    ASSERT_TRUE(alice.waitEstablished()) << alice.failure();
    alice.send(loggedRow);
    // Both ends run on this thread, so the client has to be pumped between the server's cycles or
    // neither would get on.
    ASSERT_TRUE(cycleUntil([&] {
        alice.pump();
        return server->connectedClients() == 1;
    }));
    // Bob's connection is established as alice's was. What is refused are his rows, because his
    // certificate does not bear the name set for the client.
    TlsTestClient bob(port(), as("bob"));
    ASSERT_TRUE(bob.waitEstablished()) << bob.failure();
    // The question about refused rows goes last, so its answer can come only after the two rows
    // before it have been dealt with. One of them speaks for client 7, which is not in the list
    // and would have to be made first.
    bob.send(loggedRow + row({ "7", "WrToLog", "0", "t", "a row" }) + "\r\n"
        + row({ "2", "TellRefused", "0", "t" }) + "\r\n");
    ASSERT_TRUE(cycleUntil([&] {
        bob.pump();
        return bob.received().find("\tRefused\t2\t") != std::string::npos;
    })) << bob.received();

    EXPECT_EQ(server->sendCommand(2, "status"), CommandOutcome::Sent);
    ASSERT_TRUE(cycleUntil([&] {
        alice.pump();
        return alice.received().find("\tstatus\r\n") != std::string::npos;
    }));
    // Reads whatever may have been sent to bob, so that the check below does not pass merely
    // because nothing was fetched.
    bob.pump();
    EXPECT_EQ(bob.received().find("status"), std::string::npos) << bob.received();
}

TEST_F(CoreTest, AShortConsoleRowIsReportedAndCostsOnlyItself)
{
    start();
    LoopbackClient client(port());
    // One message: the short row, then a console line and a log row.
    ASSERT_TRUE(client.send(row({ "2", "WrToCons", "0", "t" }) + "\n"
        + row({ "2", "WrToCons", "0", "t", "behind it" }) + "\n" + row({ "2", "WrToLog", "0", "t", "logged" })
        + "\r\n"));
    ConsoleBuffer& own = server->ownConsoleBuffer();
    // The short row has four cells, numbered 0 to 3. The console text belongs in cell 4, and that
    // is the index in the message.
    const std::string report = ">!exception TClientAdminList.HandleMessages> List index out of bounds (4)";
    // The emptiness is tested first, because without a line endNumber() - 1 names none.
    ASSERT_TRUE(cycleUntil([&] { return !own.empty() && own.at(own.endNumber() - 1).text == report; }));
    // The row behind the short one came in the same message and is still taken, as is the log row
    // after it.
    EXPECT_EQ(textLines(*server->consoleOf(2)), std::vector<std::string> { "behind it" });
    server->stop();
    EXPECT_EQ(readFile(folder() + "logs/alpha.log"), "2\r\n0\r\nt\r\nlogged");
}

TEST_F(CoreTest, OwnConsoleCommandsAnswerIntoTheOwnConsole)
{
    start();
    server->HandleDebugCommand("sdf");
    // Nothing was reported at this start, so the own console holds only the answer: a summary of
    // the client consoles and then the prompt.
    const auto answer = server->ownConsoleBuffer().textsFrom(0);
    ASSERT_EQ(answer.size(), 2u);
    EXPECT_EQ(answer[0], ">Content of the client consoles> 1\r\nclient 2: 0 lines kept\r\n");
    EXPECT_EQ(answer[1], ">VesperSrv> ");
}

// Both console keys reach every console, the clients' and the own; what is
// wrong in the file is said at start, and a Highlight value's ";" is no
// comment there.
TEST_F(CoreTest, ConsoleLimitsAndColourRulesReachTheFacesAndMistakesAreReported)
{
    start("VesperServer.ConsoleHistoryLines=200000\r\n");
    // The key applies to both kinds of console. 200000 lines bring the byte limit to 33600000.
    for (const ConsoleBuffer* console : { server->consoleOf(2), &server->ownConsoleBuffer() }) {
        EXPECT_EQ(console->lineLimit(), 200'000u);
        EXPECT_EQ(console->byteLimit(), 200'000u * 168);
    }

    // This start writes the file anew, so the limit set above is gone, and the unusable one leads
    // back to the defaults checked below.
    start("VesperServer.ConsoleHistoryLines=lots\r\n"
          "VesperServer.Highlight[1]=(unclosed;red\r\n"
          "VesperServer.Highlight[0]=ERROR ;red\r\n"
          "VesperServer.Highlight[2]=warn\r\n");
    EXPECT_EQ(server->consoleOf(2)->lineLimit(), ConsoleBuffer::defaultLineLimit);
    EXPECT_EQ(server->consoleOf(2)->byteLimit(), ConsoleBuffer::defaultByteLimit);
    ASSERT_NE(server->config(), nullptr);
    // Only rule 0 is usable. Its blank before the semicolon is part of the expression, which shows
    // that the value was not cut or trimmed there.
    EXPECT_EQ(server->config()->highlightRules, (std::vector<HighlightRule> { { "ERROR ", "red" } }));
    // The reports on the rules come in the order of their index. "(unclosed" has nine characters,
    // so offset 9 is its end, where the closing parenthesis was expected.
    EXPECT_EQ(server->ownConsoleBuffer().textsFrom(0),
        (std::vector<std::string> {
            ">!VesperProperties.txt: VesperServer.ConsoleHistoryLines \"lots\" is not a whole number from 1 "
            "to 2147483647: consoles keep 100000 lines",
            ">!VesperProperties.txt: VesperServer.Highlight[1]: invalid regular expression at offset 9: "
            "missing closing parenthesis; the rule is left out",
            ">!VesperProperties.txt: VesperServer.Highlight[2]: no ; between the regular expression and its "
            "colour; the rule is left out" }));
}

// ---- connection marks -------------------------------------------------

// "hh:mm:ss" in the local time zone, as the console's reader reads it.
std::string localClockText(DateTime at)
{
    const std::time_t seconds = std::chrono::system_clock::to_time_t(at);
    std::tm local {};
    localtime_r(&seconds, &local);
    // The text takes eight characters and the closing zero, so it fits and strftime does not run
    // short.
    char text[16] = {};
    std::strftime(text, sizeof text, "%H:%M:%S", &local);
    return text;
}

// The console's lines, the server's marks flagged.
std::vector<std::string> shownLines(const ConsoleBuffer& console)
{
    // The prefix tells a mark of the server from a text of a client that reads the same, which
    // MarksFollowTheClientsConnectionOnlyWhenItChanges relies on.
    std::vector<std::string> lines;
    for (std::uint64_t n = console.firstNumber(); n < console.endNumber(); ++n)
        lines.push_back((console.at(n).kind == ConsoleLineKind::Mark ? "[mark] " : "") + console.at(n).text);
    return lines;
}

// A complete message for client 2: the text stands in cell 4, and CR LF ends the message.
std::string consoleRow(const std::string& text)
{
    return row({ "2", "WrToCons", "0", "t", text }) + "\r\n";
}

class MarksTest : public CoreTest {
public:
    ManualClock clock;
    // Declared after the clock it refers to, since members are set up in the order of their
    // declaration.
    ScopedClock useClock { clock };

    // Builds the mark for the present time of the manual clock, so it must be called before the
    // clock is advanced past the event. disconnected() follows the same rule.
    std::string connected() const
    {
        return "[mark] \u2014 connected " + localClockText(clock.now()) + " \u2014";
    }
    std::string disconnected() const
    {
        return "[mark] \u2014 client disconnected " + localClockText(clock.now()) + " \u2014";
    }
    // Counts the TCP connections the server holds, also those that have not named a client. It can
    // therefore differ from connectedClients().
    int connections() const { return server->theIcsTcpServer->tcpPortList().count(); }
    // Sends a console line and waits until the core has taken it.
    void sendLine(LoopbackClient& client, const std::string& text)
    {
        ConsoleBuffer& console = *server->consoleOf(2);
        // Counts texts and not all lines. The first row of a connection also adds a mark, and that
        // alone must not end the wait.
        const std::uint64_t before = textLines(console).size();
        ASSERT_TRUE(client.send(consoleRow(text)));
        ASSERT_TRUE(cycleUntil([&] { return textLines(console).size() > before; }));
    }
};

// A mark when a connection begins to speak for the client and when it ends;
// none for a change from one connection to another, none for a client that
// never spoke, none for a connection that never named a client, never twice.
TEST_F(MarksTest, MarksFollowTheClientsConnectionOnlyWhenItChanges)
{
    start("VesperClient[5].PresentOnName=Beta\r\n");
    const ConsoleBuffer& alpha = *server->consoleOf(2);
    // Filled step by step and compared once at the end, so a mark too many at any stage shows up.
    std::vector<std::string> expected;

    // Nameless, it is ended by the ten-second rule: no client heard of it.
    LoopbackClient nameless(port());
    // The server must have accepted the connection before the clock moves, or its ten seconds
    // would not have begun.
    ASSERT_TRUE(cycleUntil([&] { return connections() == 1; }));
    clock.advance(std::chrono::seconds(11));
    ASSERT_TRUE(cycleUntil([&] { return nameless.peerClosed(); }));
    nameless.close();
    ASSERT_TRUE(cycleUntil([&] { return connections() == 0; }));
    EXPECT_TRUE(alpha.empty());

    LoopbackClient first(port());
    sendLine(first, "one");
    sendLine(first, "two");
    // Two lines over the same connection, but a single mark before the first.
    expected.insert(expected.end(), { connected(), "one", "two" });
    clock.advance(std::chrono::seconds(3));
    // Another program sends as the same client: the client stays connected.
    LoopbackClient second(port());
    // From here on two connections speak for client 2. Neither this change nor the end of the
    // first connection may add a mark.
    sendLine(second, "three");
    first.close();
    ASSERT_TRUE(cycleUntil([&] { return connections() == 1; }));
    expected.emplace_back("three");
    EXPECT_EQ(server->connectedClients(), 1);

    clock.advance(std::chrono::seconds(4));
    second.close();
    ASSERT_TRUE(cycleUntil([&] { return connections() == 0 && server->connectedClients() == 0; }));
    expected.push_back(disconnected());
    // A few more cycles give a repeated mark the chance to appear.
    for (int i = 0; i < 3; ++i)
        server->cycle();

    // Back with a row that shows nothing; a text that reads like a mark is
    // still the client's text.
    clock.advance(std::chrono::seconds(50));
    LoopbackClient third(port());
    ASSERT_TRUE(third.send(row({ "2", "LifeSign", "0", "t" }) + "\r\n"));
    // The life sign leaves no text to wait for, so the wait is for the connected client.
    ASSERT_TRUE(cycleUntil([&] { return server->connectedClients() == 1; }));
    sendLine(third, "\u2014 client disconnected 00:00:00 \u2014");
    expected.insert(expected.end(), { connected(), "\u2014 client disconnected 00:00:00 \u2014" });

    EXPECT_EQ(shownLines(alpha), expected);
    // Beta is in the file and has not spoken, so its console stays without any mark.
    EXPECT_TRUE(server->consoleOf(5)->empty());
}

struct EndCase {
    const char* name;
    // Gets the server too, because one of the ways needs cycles to run while the client is still
    // sending.
    std::function<void(LoopbackClient&, VesperServer&)> end;
};

void PrintTo(const EndCase& c, std::ostream* os)
{
    *os << c.name;
}

class EndMarksTable : public MarksTest, public ::testing::WithParamInterface<EndCase> { };

// However the connection ends, its client's console says so once, after
// the connection's last line.
TEST_P(EndMarksTable, TheEndIsMarkedOnceAfterTheLastLine)
{
    start();
    LoopbackClient client(port());
    sendLine(client, "hello");
    // Taken while the clock still shows the time at which the connection began.
    const std::string mark = connected();
    GetParam().end(client, *server);
    // Both conditions are needed: the connection must be gone, and a cycle must have noticed that
    // its client is offline.
    ASSERT_TRUE(cycleUntil([&] { return connections() == 0 && server->connectedClients() == 0; }));
    for (int i = 0; i < 3; ++i)
        server->cycle();
    EXPECT_EQ(
        shownLines(*server->consoleOf(2)), (std::vector<std::string> { mark, "hello", disconnected() }));
}

INSTANTIATE_TEST_SUITE_P(CoreTest, EndMarksTable,
    ::testing::ValuesIn(std::vector<EndCase> {
        { "ClosedByThePeer", [](LoopbackClient& c, VesperServer&) { c.close(); } },
        { "ResetByThePeer", [](LoopbackClient& c, VesperServer&) { c.reset(); } },
        // A row that can never end: the server ends the connection.
        { "EndedByTheServer",
            [](LoopbackClient& c, VesperServer& server) {
                // One byte more than the hard limit and no line end in it, so the text cannot be
                // taken as a finished row.
                const std::string flood(kBacklogHardLimit + 1, 'x');
                std::size_t sent = 0;
                ASSERT_TRUE(waitUntil([&] {
                    // A cycle in every round lets the server take in what was sent. The socket
                    // accepts only part of the flood at a time, and sending goes on from there.
                    server.cycle();
                    if (sent < flood.size())
                        if (const long n = c.trySend(std::string_view(flood).substr(sent)); n > 0)
                            sent += static_cast<std::size_t>(n);
                    return server.connectedClients() == 0;
                }));
            } },
    }),
    [](const auto& paramInfo) { return std::string(paramInfo.param.name); });

// With VesperServer.LogFlushMs, every log file is checked each cycle: a
// row is in its file one interval after it came (a new file's first one
// too), and rows that come within an interval go out in one write.
TEST(CoreFlush, RowsReachTheirFilesWithinTheIntervalInOneWritePerInterval)
{
    ManualClock clock;
    ScopedClock useClock(clock);
    QTemporaryDir dir;
    const std::string folder = dir.path().toStdString() + "/";
    QDir(dir.path()).mkdir(QStringLiteral("logs"));
    writeFile(folder + "VesperProperties.txt",
        "VesperServer.LogDirectory=logs\r\nVesperServer.HostTcpIpPortNb=0\r\n"
        "VesperServer.ListenAddress=127.0.0.1\r\nVesperServer.LogFlushMs=500\r\n"
        "VesperClient[2].PresentOnName=A\r\nVesperClient[2].LogFileName=a.log\r\n"
        "VesperClient[3].PresentOnName=B\r\nVesperClient[3].LogFileName=b.log\r\n");
    VesperServer server(folder);
    server.start();
    ASSERT_NE(server.theIcsTcpServer, nullptr);
    LoopbackClient client(server.theIcsTcpServer->listeningPort());
    // Sends one row and runs cycles until it has been counted, so the clock cannot be advanced
    // before the server has taken the row.
    const auto send = [&](const std::string& cells) {
        ASSERT_TRUE(client.send(cells + "\r\n"));
        const std::int64_t before = server.rowsToday();
        ASSERT_TRUE(waitUntil([&] {
            server.cycle();
            return server.rowsToday() == before + 1;
        }));
    };
    const auto file = [&](const char* name) { return readFile(folder + "logs/" + name); };

    send("2\tWrToLog\t0\tt\tfirst a");
    send("3\tWrToLog\t0\tt\tfirst b");
    clock.advance(std::chrono::milliseconds(400));
    send("2\tWrToLog\t0\tt\tsecond a");
    // At 400 ms the interval of 500 ms is not over, so neither row of this client is in the file.
    EXPECT_EQ(file("a.log"), "");
    // Now 500 ms have passed since the first rows, and the next cycle finds both files due.
    clock.advance(std::chrono::milliseconds(100));
    server.cycle();
    // Both files in the same cycle, each with all it had (written on the
    // writer's thread right after).
    server.theBigStringLogFileWrapList->waitForWrites();
    // The second row came only 100 ms ago and goes out with the first, because the file is written
    // with all it holds.
    EXPECT_EQ(file("a.log"), "2\r\n0\r\nt\r\nfirst a\r\n2\r\n0\r\nt\r\nsecond a");
    EXPECT_EQ(file("b.log"), "3\r\n0\r\nt\r\nfirst b");

    // Rows within the next interval wait for it, then go out together.
    clock.advance(std::chrono::milliseconds(100));
    send("2\tWrToLog\t0\tt\tthird a");
    clock.advance(std::chrono::milliseconds(300));
    send("2\tWrToLog\t0\tt\tfourth a");
    // This is 900 ms after the start and 400 ms after the last write, so the third row still
    // waits.
    EXPECT_EQ(file("a.log").find("third"), std::string::npos);
    // At 1000 ms the next write is due. The interval runs from the last write at 500 ms: counted
    // from the third row at 600 ms it would end only at 1100 ms.
    clock.advance(std::chrono::milliseconds(100));
    server.cycle();
    server.theBigStringLogFileWrapList->waitForWrites();
    // The two rows stand directly one behind the other, as they came.
    EXPECT_NE(file("a.log").find("third a\r\n2\r\n0\r\nt\r\nfourth a"), std::string::npos);
    server.stop();
}

} // namespace
} // namespace vesper::test
