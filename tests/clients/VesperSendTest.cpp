// vesper-send started as a process against a loopback stand-in for the server.
#include "ClientTestSupport.h"
#include "FakeServer.h"
#include "TestSupport.h"

#include <QProcess>
#include <QStringList>
#include <gtest/gtest.h>

using namespace std::chrono_literals;
using namespace std::string_literals;
using vesper::test::commandAndTexts;
using vesper::test::FakeServer;
using vesper::test::rowsButQuestions;
using vesper::test::testCertificate;
using Cells = std::vector<std::string>;

namespace {

// What a finished run left behind. A status of -1 means it did not exit normally, so a crash
// cannot pass for one of the exit codes the tests expect.
struct SenderRun {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs vesper-send to its end. The input, if there is one, goes to its standard input, which is
// closed in either case, so a run that reads "-" comes to the end of its input.
SenderRun runSender(const QStringList& args, const std::string& input = {})
{
    QProcess p;
    p.start(QString::fromStdString(vesper::test::binPath("vesper-send")), args);
    // EXPECT and not ASSERT: gtest's ASSERT macros return without a value, which does not compile
    // in a function that returns one.
    EXPECT_TRUE(p.waitForStarted(5000));
    if (!input.empty())
        p.write(input.data(), static_cast<qint64>(input.size()));
    // The channel closes only after what was written above has gone out, so no input is lost here.
    p.closeWriteChannel();
    EXPECT_TRUE(p.waitForFinished(60'000));
    // exitCode() means something only after a normal exit, hence the check before it is used.
    return { p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
        p.readAllStandardOutput().toStdString(), p.readAllStandardError().toStdString() };
}

// The options stand in front so that a caller can append the command and its texts: to(server, 5)
// << "log" << "x" runs with --port P --client 5 log x.
QStringList to(const FakeServer& server, int clientNo = 3)
{
    return { QStringLiteral("--port"), QString::number(server.port()), QStringLiteral("--client"),
        QString::number(clientNo) };
}

// Cuts each row the server got with commandAndTexts, so that a test can compare a whole session,
// order included, with one literal.
std::vector<Cells> rowsAsCells(const FakeServer& server)
{
    std::vector<Cells> out;
    for (const std::string& row : server.rows())
        out.push_back(commandAndTexts(row));
    return out;
}

} // namespace

TEST(VesperSend, SendsOneLogRowWithEveryTextAsACell)
{
    FakeServer server;
    const SenderRun r = runSender(
        to(server, 5) << QStringLiteral("log") << QStringLiteral("disk full") << QStringLiteral("tab\there"));
    EXPECT_EQ(r.status, 0) << r.err;
    // A session opens with TellRefused and LifeSign and closes with a second TellRefused; the
    // texts of one command line share a single row. The TAB inside the second text arrives as a
    // blank, or it would look like a cell border.
    EXPECT_EQ(rowsAsCells(server),
        (std::vector<Cells> {
            { "TellRefused" }, { "LifeSign" }, { "WrToLog", "disk full", "tab here" }, { "TellRefused" } }));
    // The client number is the first cell of a row, so --client 5 shows up as "5" and a TAB.
    EXPECT_EQ(server.rows().back().substr(0, 2), "5\t");
}

TEST(VesperSend, SendsAConsoleLineAndALifeSign)
{
    FakeServer server;
    EXPECT_EQ(runSender(to(server) << QStringLiteral("console") << QStringLiteral("hello")).status, 0);
    EXPECT_EQ(runSender(to(server) << QStringLiteral("lifesign")).status, 0);
    // Both runs reach the same server, so their sessions stand one after the other: four rows,
    // then three. The lifesign command adds no row of its own to the LifeSign that opens a
    // session.
    EXPECT_EQ(rowsAsCells(server),
        (std::vector<Cells> { { "TellRefused" }, { "LifeSign" }, { "WrToCons", "hello" }, { "TellRefused" },
            { "TellRefused" }, { "LifeSign" }, { "TellRefused" } }));
}

TEST(VesperSend, SendsStandardInputLineByLineInOrderAndInBatches)
{
    FakeServer server;
    std::string input;
    constexpr int kLines = 20'000;
    for (int i = 0; i < kLines; ++i)
        input += "line " + std::to_string(i) + (i % 2 ? "\r\n" : "\n");
    // With no line end, only the end of the input can complete this line, and it must still be
    // sent.
    input += "last line without a line end";

    const SenderRun r = runSender(to(server) << QStringLiteral("log") << QStringLiteral("-"), input);
    EXPECT_EQ(r.status, 0) << r.err;
    const auto rows = rowsButQuestions(server);
    // The two extra rows are the LifeSign in front and the unended line at the back. This is an
    // ASSERT because the loop below indexes rows up to kLines.
    ASSERT_EQ(rows.size(), kLines + 2u);
    // Row 0 is the LifeSign, so line i is found at i + 1. The ASSERT inside stops at the first
    // wrong row instead of reporting thousands.
    for (int i = 0; i < kLines; ++i)
        ASSERT_EQ(rows[i + 1], (Cells { "WrToLog", "line " + std::to_string(i) }));
    EXPECT_EQ(rows.back(), (Cells { "WrToLog", "last line without a line end" }));
    // At most 39 messages for some 20,000 rows means more than 500 rows in a message on average; a
    // message for each row would fail here.
    EXPECT_LT(server.messages().size(), 40u);
}

// make and tail -F write a line now and then: each reaches the server while
// the pipe is still open, not when 64 KiB have gathered or the input ends.
TEST(VesperSend, APipedLineGoesOutWhileTheWriterIsStillWriting)
{
    FakeServer server;
    QProcess p;
    // Started directly, as runSender would close the input before a row could be looked for.
    p.start(QString::fromStdString(vesper::test::binPath("vesper-send")),
        to(server) << QStringLiteral("log") << QStringLiteral("-"));
    ASSERT_TRUE(p.waitForStarted(5000));
    for (int i = 0; i < 3; ++i) {
        const std::string line = "slow line " + std::to_string(i) + "\n";
        p.write(line.data(), static_cast<qint64>(line.size()));
        // Line i is preceded by the LifeSign and i earlier lines, so its arrival makes 2 + i rows:
        // 2, 3, then 4. The next line is written only after that, so no line can owe its sending
        // to a later one.
        ASSERT_TRUE(vesper::test::waitUntil([&] { return rowsButQuestions(server).size() >= 2u + i; })) << i;
        EXPECT_EQ(rowsButQuestions(server).back(), (Cells { "WrToLog", "slow line " + std::to_string(i) }));
        // Had the process ended, the row might have gone out because of that, and the test would
        // prove nothing about an open pipe.
        EXPECT_EQ(p.state(), QProcess::Running);
    }
    p.closeWriteChannel();
    ASSERT_TRUE(p.waitForFinished(30'000));
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    // The LifeSign and three lines: closing the pipe after a complete line adds no empty row.
    EXPECT_EQ(rowsButQuestions(server).size(), 4u);
    // The closing question is held back until the input has ended, and then comes last.
    EXPECT_EQ(rowsAsCells(server).back(), (Cells { "TellRefused" }));
}

TEST(VesperSend, ConsoleFromStandardInput)
{
    FakeServer server;
    // Each line becomes a WrToCons row of its own. The LF after "two" ends that line and does not
    // begin a third, empty one.
    EXPECT_EQ(
        runSender(to(server) << QStringLiteral("console") << QStringLiteral("-"), "one\ntwo\n").status, 0);
    EXPECT_EQ(rowsAsCells(server),
        (std::vector<Cells> { { "TellRefused" }, { "LifeSign" }, { "WrToCons", "one" }, { "WrToCons", "two" },
            { "TellRefused" } }));
}

// A text never splits a cell or a row, and is never refused for what it
// holds: a TAB, CR, LF or NUL inside it goes as a blank. From standard input a
// line ends at LF, and a CR just before its end belongs to the line break.
TEST(VesperSend, TabsLineBreaksAndNulsInsideATextGoAsBlanks)
{
    // The inputs with a NUL inside carry the s suffix, because a plain literal would be converted
    // to a string that stops at the NUL.
    const struct {
        std::string in;
        // The text expected in the row. Just one CR belongs to the line break: of "two crs\r\r\n"
        // the second CR goes with the LF and the first stays as a blank. An empty line is sent as
        // a row with an empty text, not skipped. At the end of the input a last CR is dropped even
        // without an LF.
        std::string sent;
    } lines[] = {
        { "plain\n", "plain" },
        { "tab\there\n", "tab here" },
        { "lone\rcr inside\n", "lone cr inside" },
        { "nul\0inside\n"s, "nul inside" },
        { "crlf ended\r\n", "crlf ended" },
        { "two crs\r\r\n", "two crs " },
        { "\r\n", "" },
        { "\n", "" },
        { "\r\rleading\n", "  leading" },
        { "\t\r\0\n"s, "   " },
        { "last, a cr before the end of input\r", "last, a cr before the end of input" },
    };
    std::string input;
    std::vector<Cells> expected { { "TellRefused" }, { "LifeSign" } };
    // All cases are joined into one input for one run, so the case without an LF has to stay last;
    // a case added behind it would become part of the same line.
    for (const auto& l : lines) {
        input += l.in;
        expected.push_back({ "WrToLog", l.sent });
    }
    expected.push_back({ "TellRefused" });
    FakeServer server;
    const SenderRun fromStdin = runSender(to(server) << QStringLiteral("log") << QStringLiteral("-"), input);
    EXPECT_EQ(fromStdin.status, 0) << fromStdin.err;
    EXPECT_EQ(rowsAsCells(server), expected);

    // A new server, so that the rows of the first run are not in the comparison.
    FakeServer second;
    const SenderRun fromArguments
        = runSender(to(second) << QStringLiteral("log") << QStringLiteral("a\tb") << QStringLiteral("l1\nl2")
                               << QStringLiteral("cr\rx") << QStringLiteral("crlf\r\n"));
    EXPECT_EQ(fromArguments.status, 0) << fromArguments.err;
    // An argument has no line end to strip, so both the CR and the LF of "crlf\r\n" become blanks,
    // while the same bytes on standard input would vanish. The four arguments stay four cells of
    // one row.
    EXPECT_EQ(rowsAsCells(second),
        (std::vector<Cells> { { "TellRefused" }, { "LifeSign" },
            { "WrToLog", "a b", "l1 l2", "cr x", "crlf  " }, { "TellRefused" } }));
}

// Rows the server refused make vesper-send say how many and why, and exit
// with 3: it asks after its last row and waits for the answer. A server that
// refuses nothing, or one too old to answer (which costs half a second),
// leaves the status at 0; so does one that never closes its side, after
// --timeout.
TEST(VesperSend, RowsTheServerRefusedGiveStatus3AndTheirCountAndReason)
{
    // The server is given this text below, and it must come out unchanged on standard error.
    const std::string reason = "no client 7 in /etc/vesper/VesperProperties.txt";
    enum class Server { Refuses, RefusesAnother, Old, NeverCloses };
    const struct {
        Server server;
        int status;
        std::string err;
        // The shortest time the run may take. For Old it shows that the half second of waiting for
        // an answer really passes, for NeverCloses that the one second of --timeout does.
        std::chrono::milliseconds atLeast;
    } cases[] = {
        { Server::Refuses, 3, "vesper-send: 4 rows refused by the server: " + reason + "\n", 0ms },
        { Server::RefusesAnother, 0, "", 0ms },
        { Server::Old, 0, "", 500ms },
        { Server::NeverCloses, 0, "", 1s },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.server));
        FakeServer server;
        // The run below is client 7, so a server that refuses client 8 takes all of its rows.
        server.refuseClient(c.server == Server::Refuses ? 7 : 8, reason);
        server.setAnswering(c.server != Server::Old);
        server.setClosingAtEnd(c.server != Server::NeverCloses);

        const auto start = std::chrono::steady_clock::now();
        // LifeSign and three lines are refused; a question is no row to refuse.
        const SenderRun r = runSender(to(server, 7) << QStringLiteral("--timeout") << QStringLiteral("1")
                                                    << QStringLiteral("log") << QStringLiteral("-"),
            "one\ntwo\nthree\n");
        // The time includes starting the process, so the lower bounds hold with room to spare; the
        // 20 seconds further down only catch a run that hangs.
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, c.err);
        const auto rows = rowsAsCells(server);
        // Opening question, LifeSign, three lines and closing question make six. With fewer rows,
        // the index size() - 2 below could run out of range.
        ASSERT_GE(rows.size(), 6u);
        // Refused rows are recorded by the FakeServer as well, so this holds in all four cases.
        EXPECT_EQ(rows[rows.size() - 2], (Cells { "WrToLog", "three" }));
        EXPECT_EQ(rows.back(), (Cells { "TellRefused" }));
        EXPECT_GE(took, c.atLeast);
        EXPECT_LT(took, 20s);
    }
}

TEST(VesperSend, SaysSoWhenTheServerCannotBeReached)
{
    FakeServer server;
    // Nothing listens at the port any more, but its number is still needed for the command line
    // and the expected message.
    server.stop();
    const SenderRun r = runSender(to(server) << QStringLiteral("--timeout") << QStringLiteral("1")
                                             << QStringLiteral("log") << QStringLiteral("x"));
    // Status 1 stands for no connection, apart from 2 for a wrong command line and 3 for refused
    // rows.
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(
        r.err.find("cannot reach VesperSrv at 127.0.0.1:" + std::to_string(server.port())), std::string::npos)
        << r.err;
    // The system's own reason for a closed port, "Connection refused", has to be part of the
    // message.
    EXPECT_NE(r.err.find("refused"), std::string::npos) << r.err;
}

// The path as a QString for the argument lists; the first use in the program makes the
// certificates.
QString certificate(const std::string& name)
{
    return QString::fromStdString(testCertificate(name));
}

// Over TLS the rows of a session the client trusts and the server takes
// arrive as over plain TCP. Any other session is no connection: status 1,
// the reason on standard error, and no row at the server.
TEST(VesperSend, OverTlsSendsOnlyToAServerItTrustsAndThatTakesIt)
{
    // The server's own pair is name.pem and name.key. Naming a clientCa makes the server ask the
    // client for a certificate; left empty, it asks for none.
    const auto tlsServer = [](const std::string& name, const std::string& clientCa = {}) {
        return FakeServer::Tls { testCertificate(name + ".pem"), testCertificate(name + ".key"),
            clientCa.empty() ? "" : testCertificate(clientCa) };
    };
    const QString tls = QStringLiteral("--tls");
    const QStringList trustingTheCa { tls, QStringLiteral("--ca"), certificate("ca.pem") };
    const QStringList asAlice { QStringLiteral("--cert"), certificate("alice.pem"), QStringLiteral("--key"),
        certificate("alice.key") };
    // In TLS 1.3 a client can finish its side of the handshake before the server has judged its
    // certificate. A missing one is therefore reported by an alert from the server, and its
    // expected reason does not begin with "TLS handshake failed".
    const struct {
        const char* what;
        // No value means a plain TCP server. It never answers the handshake, so that case ends
        // through the --timeout of 1 second.
        std::optional<FakeServer::Tls> server;
        QStringList args;
        std::string reason; // empty: sent
    } cases[] = {
        { "trusted", tlsServer("server"), trustingTheCa, "" },
        { "a certificate asked for and shown", tlsServer("server", "ca.pem"), trustingTheCa + asAlice, "" },
        { "a certificate asked for and not shown", tlsServer("server", "ca.pem"), trustingTheCa,
            "tlsv13 alert certificate required" },
        { "a server of another CA", tlsServer("stranger"), trustingTheCa,
            "TLS handshake failed: certificate verify failed: unable to get local issuer certificate" },
        { "the test CA is none of the system's", tlsServer("server"), { tls },
            "TLS handshake failed: certificate verify failed: unable to get local issuer certificate" },
        { "a plain port", std::nullopt, trustingTheCa, "TLS handshake timed out" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FakeServer server(FakeServer::Setup { "127.0.0.1", c.server });
        // The server's options come first, then those of the case, then the command; the shared
        // argument lists are not changed by the +.
        const SenderRun r = runSender(to(server) + c.args
            + QStringList { QStringLiteral("--timeout"), QStringLiteral("1"), QStringLiteral("log"),
                QStringLiteral("over TLS") });
        // An empty reason marks the cases that must succeed. Their rows are the same as over plain
        // TCP, opening and closing questions included.
        if (c.reason.empty()) {
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(rowsAsCells(server),
                (std::vector<Cells> {
                    { "TellRefused" }, { "LifeSign" }, { "WrToLog", "over TLS" }, { "TellRefused" } }));
            continue;
        }
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(
            r.err.find("vesper-send: cannot reach VesperSrv at 127.0.0.1:" + std::to_string(server.port())),
            std::string::npos)
            << r.err;
        // Only part of the text is compared, since the reason follows the address checked above.
        EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
        // At the plain port the client's handshake bytes may turn up as ordinary input, so the
        // rows are checked only where the server speaks TLS. There, not even a LifeSign may have
        // come through.
        if (c.server) {
            EXPECT_TRUE(rowsButQuestions(server).empty());
        }
    }
}

TEST(VesperSend, HelpNamesTheServerSettingAndShowsExamples)
{
    const SenderRun version = runSender({ QStringLiteral("--version") });
    EXPECT_EQ(version.status, 0);
    // An exact comparison: a new version number must be changed here as well.
    EXPECT_EQ(version.out, "vesper-send 1.0.0\n");
    // Help that was asked for is no error: it goes to standard output with status 0.
    const SenderRun r = runSender({ QStringLiteral("--help") });
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("VesperClient[N].PresentOnName"), std::string::npos);
    EXPECT_NE(r.out.find("Examples:"), std::string::npos);
    EXPECT_NE(r.out.find("log -"), std::string::npos);
}

TEST(VesperSend, WrongCommandLinesAreRefusedWithStatus2)
{
    const QString p = QStringLiteral("--port"), c = QStringLiteral("--client"), log = QStringLiteral("log");
    // No server is started for these: each has to fail on its command line alone. Among the
    // unmarked cases are port 0 and a port that is no number, two texts for console (log takes
    // several), an unknown command, a timeout of 0, --ca without its value, a CA file that does
    // not exist, and alice's certificate with bob's key.
    const QStringList cases[] = {
        {},
        { p, QStringLiteral("4800"), log, QStringLiteral("x") }, // no client
        { c, QStringLiteral("3"), log, QStringLiteral("x") }, // no port
        { p, QStringLiteral("4800"), c, QStringLiteral("50"), log,
            QStringLiteral("x") }, // client out of range
        { p, QStringLiteral("0"), c, QStringLiteral("3"), log, QStringLiteral("x") },
        { p, QStringLiteral("x"), c, QStringLiteral("3"), log, QStringLiteral("x") },
        { p, QStringLiteral("4800"), c, QStringLiteral("3") }, // no command
        { p, QStringLiteral("4800"), c, QStringLiteral("3"), log }, // no text
        { p, QStringLiteral("4800"), c, QStringLiteral("3"), QStringLiteral("console") },
        { p, QStringLiteral("4800"), c, QStringLiteral("3"), QStringLiteral("console"), QStringLiteral("a"),
            QStringLiteral("b") },
        { p, QStringLiteral("4800"), c, QStringLiteral("3"), QStringLiteral("shout"), QStringLiteral("x") },
        { p, QStringLiteral("4800"), c, QStringLiteral("3"), QStringLiteral("--timeout"), QStringLiteral("0"),
            log, QStringLiteral("x") },
        { QStringLiteral("--colour"), QStringLiteral("red") },
        { QStringLiteral("--verbose") },
        { p, QStringLiteral("4800"), c, QStringLiteral("3"), QStringLiteral("--tls"),
            QStringLiteral("--cert"), certificate("alice.pem"), log, QStringLiteral("x") }, // no key
        { p, QStringLiteral("4800"), c, QStringLiteral("3"), QStringLiteral("--tls"), QStringLiteral("--key"),
            certificate("alice.key"), log, QStringLiteral("x") }, // no certificate
        { p, QStringLiteral("4800"), c, QStringLiteral("3"), QStringLiteral("--ca"), certificate("ca.pem"),
            log, QStringLiteral("x") }, // no --tls
        { p, QStringLiteral("4800"), c, QStringLiteral("3"), QStringLiteral("--tls"),
            QStringLiteral("--ca") },
        { p, QStringLiteral("4800"), c, QStringLiteral("3"), QStringLiteral("--tls"), QStringLiteral("--ca"),
            QStringLiteral("/nonexistent/ca.pem"), log, QStringLiteral("x") },
        { p, QStringLiteral("4800"), c, QStringLiteral("3"), QStringLiteral("--tls"),
            QStringLiteral("--cert"), certificate("alice.pem"), QStringLiteral("--key"),
            certificate("bob.key"), log, QStringLiteral("x") },
    };
    for (const QStringList& args : cases) {
        const SenderRun r = runSender(args);
        // The joined arguments tell which case failed.
        EXPECT_EQ(r.status, 2) << args.join(QLatin1Char(' ')).toStdString();
        EXPECT_NE(r.err.find("vesper-send: "), std::string::npos);
    }
    // A TLS file that cannot be used is named, with the reason.
    const SenderRun missing
        = runSender({ p, QStringLiteral("4800"), c, QStringLiteral("3"), QStringLiteral("--tls"),
            QStringLiteral("--ca"), QStringLiteral("/nonexistent/ca.pem"), log, QStringLiteral("x") });
    // The whole of standard error is compared, so nothing such as a usage text may stand beside
    // the reason.
    EXPECT_EQ(
        missing.err, "vesper-send: cannot read the CA file /nonexistent/ca.pem: No such file or directory\n");
    // An option it does not know is named as such, with or without a value after it.
    for (const char* option : { "--colour", "--verbose" })
        EXPECT_NE(
            runSender({ QString::fromLatin1(option) }).err.find(std::string("unknown option ") + option),
            std::string::npos);
}
