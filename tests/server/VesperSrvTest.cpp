// The real program, started from a temporary folder with its own property
// file, talked to over loopback, stopped with a signal; then the files.
#include "ServerTestSupport.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <random>
#include <regex>

namespace vesper::test {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;

bool waitAllSent(std::vector<std::unique_ptr<LoopbackClient>>& clients)
{
    return waitUntil([&] {
        for (auto& c : clients)
            if (c->unsentBytes() != 0)
                return false;
        return true;
    });
}

// Every row of 50 clients sending at once reaches its file, in order, none
// lost and none doubled, through the timed flush and across a SIGTERM that
// comes right after the last bytes reached the server's kernel.
TEST(VesperSrv, FiftyClientsAtOnceAcrossAStop)
{
    constexpr int clientCount = 50;
    ServerProcess server;
    const int port = freeLoopbackPort();
    server.writeProperties(serverProperties(port, clientCount));
    ASSERT_TRUE(server.start(port));

    std::vector<std::unique_ptr<LoopbackClient>> clients;
    std::vector<std::vector<std::string>> sent(clientCount);
    for (int n = 0; n < clientCount; ++n) {
        clients.push_back(std::make_unique<LoopbackClient>(port));
        ASSERT_TRUE(clients.back()->connected());
    }
    // Messages of five rows each, LF between the rows.
    const auto sendBatch = [&](int messages) {
        for (int m = 0; m < messages; ++m) {
            for (int n = 0; n < clientCount; ++n) {
                std::string message;
                for (int r = 0; r < 5; ++r) {
                    const std::string text
                        = "c" + std::to_string(n) + " row " + std::to_string(sent[n].size());
                    message += (r ? "\n" : "") + datedLogRow(n, text);
                    sent[n].push_back(text);
                }
                ASSERT_TRUE(clients[n]->send(message + "\r\n"));
            }
        }
    };
    sendBatch(4);
    // The timed flush writes the first batch while the clients stay connected.
    ASSERT_TRUE(waitUntil(
        [&] {
            for (int n = 0; n < clientCount; ++n)
                if (readFile(server.logPath("c" + std::to_string(n) + ".log")) != datedLogLines(n, sent[n]))
                    return false;
            return true;
        },
        30s));

    sendBatch(40);
    ASSERT_TRUE(waitAllSent(clients));
    EXPECT_EQ(server.stop(SIGTERM), 0);
    for (int n = 0; n < clientCount; ++n)
        EXPECT_EQ(readFile(server.logPath("c" + std::to_string(n) + ".log")), datedLogLines(n, sent[n])) << n;
}

// The forms of log rows, the server's and a client's own, through the real
// program: every row once, in order, the files complete after a SIGTERM; a
// client made on the fly writes the server's form.
TEST(VesperSrv, LogRowFormsInTheFiles)
{
    ServerProcess server;
    const int port = freeLoopbackPort();
    server.writeProperties(serverProperties(port, 3,
        "VesperServer.LogRowFormat=line\r\nVesperServer.AcceptUnknownClients=yes\r\n"
        "VesperClient[1].LogRowFormat=json\r\nVesperClient[2].LogRowFormat=cells\r\n"));
    ASSERT_TRUE(server.start(port));
    LoopbackClient witness(port);
    std::vector<std::string> texts;
    std::string message;
    for (int i = 0; i < 300; ++i) {
        texts.push_back("row " + std::to_string(i) + (i % 7 == 0 ? "\tmore\\text" : ""));
        for (int n : { 0, 1, 2, 9 })
            message += (message.empty() ? "" : "\n") + datedLogRow(n, texts.back());
        if (i % 50 == 49) {
            ASSERT_TRUE(witness.send(message + "\r\n"));
            message.clear();
        }
    }
    ASSERT_TRUE(waitUntil([&] { return witness.unsentBytes() == 0; }));
    EXPECT_EQ(server.stop(SIGTERM), 0);

    const std::string time = R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d)";
    const auto lineRow = [](int n, const std::string& text) {
        std::string escaped = std::regex_replace(text, std::regex(R"(\\)"), R"(\\)");
        return std::to_string(n) + "\t0\t06-02-03 14:05:09\t" + escaped;
    };
    for (int n : { 0, 9 }) {
        const std::vector<std::string> lines = server.logLines(n == 0 ? "c0.log" : "client-9.log");
        ASSERT_EQ(lines.size(), texts.size()) << n;
        for (std::size_t i = 0; i < texts.size(); ++i) {
            std::smatch m;
            ASSERT_TRUE(std::regex_match(lines[i], m, std::regex("(" + time + ")\t(.*)"))) << lines[i];
            EXPECT_EQ(m[2].str(), lineRow(n, texts[i]));
        }
    }
    const std::vector<std::string> json = server.logLines("c1.log");
    ASSERT_EQ(json.size(), texts.size());
    for (std::size_t i = 0; i < texts.size(); ++i) {
        const auto cut = texts[i].find('\t');
        const std::string cells = cut == std::string::npos ? "\"" + texts[i] + "\""
                                                           : "\"" + texts[i].substr(0, cut) + "\",\""
                + std::regex_replace(texts[i].substr(cut + 1), std::regex(R"(\\)"), R"(\\)") + "\"";
        EXPECT_TRUE(std::regex_match(json[i],
            std::regex(R"(\{"t":")" + time
                + R"(","client":1,"header":"0","sent":"06-02-03 14:05:09","cells":\[)"
                + std::regex_replace(cells, std::regex(R"([\\\[\]{}()*+?.^$|])"), R"(\$&)") + R"(\]\})")))
            << json[i];
    }
    std::string cells;
    for (const std::string& text : texts) {
        std::string lines = std::regex_replace(text, std::regex("\t"), "\r\n");
        cells += (cells.empty() ? "" : "\r\n") + ("2\r\n0\r\n06-02-03 14:05:09\r\n" + lines);
    }
    EXPECT_EQ(readFile(server.logPath("c2.log")), cells);
}

// Connects from the given loopback address (127.0.0.2 reaches this machine
// as 127.0.0.1 does), sends bytes, and tells whether the server ended the
// connection without answering; -1 when the connection could not be made.
int endedAfterSendingFrom(const char* source, int port, const std::string& bytes)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in from {};
    from.sin_family = AF_INET;
    ::inet_pton(AF_INET, source, &from.sin_addr);
    sockaddr_in to {};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    const timeval wait { 20, 0 };
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0
        || ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        ::close(fd);
        return -1;
    }
    ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    char byte = 0;
    const long n = ::recv(fd, &byte, 1, 0);
    const bool ended = n == 0 || (n < 0 && (errno == ECONNRESET || errno == EPIPE));
    ::close(fd);
    return ended ? 1 : 0;
}

// With AllowFrom, a connection from elsewhere is ended at accept and its
// rows go nowhere, said once in the own log; the allowed client is served.
TEST(VesperSrv, AddressesNotAllowedAreEndedAtAccept)
{
    ServerProcess server;
    const int port = freeLoopbackPort();
    server.writeProperties(serverProperties(port, 2, "VesperServer.AllowFrom=127.0.0.1, ::1\r\n"));
    ASSERT_TRUE(server.start(port));
    LoopbackClient witness(port);
    ASSERT_TRUE(witness.send(datedLogRow(0, "allowed") + "\r\n"));
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(endedAfterSendingFrom("127.0.0.2", port, datedLogRow(1, "refused") + "\r\n"), 1);
    ASSERT_TRUE(witness.send(datedLogRow(0, "still served") + "\r\n"));
    ASSERT_TRUE(waitUntil([&] { return witness.unsentBytes() == 0; }));
    EXPECT_EQ(server.stop(SIGTERM), 0);
    EXPECT_EQ(readFile(server.logPath("c0.log")), datedLogLines(0, { "allowed", "still served" }));
    EXPECT_FALSE(std::filesystem::exists(server.logPath("c1.log")));
    const std::string own = readFile(server.logPath("own.log"));
    const std::string said = "refused a connection from 127.0.0.2: not in VesperServer.AllowFrom";
    EXPECT_NE(own.find(said), std::string::npos) << own;
    EXPECT_EQ(own.find(said), own.rfind(said)) << own;
}

// The file form, the own log's lines and levels, the date-time pattern, and
// files that a restart appends to.
TEST(VesperSrv, LogFilesAndOwnLogAcrossARestart)
{
    ServerProcess server;
    const int port = freeLoopbackPort();
    server.writeProperties(
        serverProperties(port, 4, "VesperServer.DateTimeFormatStr=yyyy/mm/dd 'at' hh.nn.ss.zzz\r\n"));
    const auto runOnce = [&](const std::string& text) {
        ASSERT_TRUE(server.start(port));
        LoopbackClient c(port);
        ASSERT_TRUE(c.send(datedLogRow(3, text) + "\r\n" + row({ "3", "LifeSign", "0", "t" }) + "\r\n"));
        ASSERT_TRUE(waitUntil([&] { return c.unsentBytes() == 0; }));
        EXPECT_EQ(server.stop(SIGTERM), 0);
    };
    runOnce("first run");
    EXPECT_EQ(readFile(server.logPath("c3.log")), datedLogLines(3, { "first run" }));
    runOnce("second run");
    EXPECT_EQ(readFile(server.logPath("c3.log")), datedLogLines(3, { "first run", "second run" }));

    const std::string own = readFile(server.logPath("own.log"));
    const std::string stamp = "\\d{4}/\\d\\d/\\d\\d at \\d\\d\\.\\d\\d\\.\\d\\d\\.\\d{3}";
    const std::string folder
        = std::regex_replace(server.folder(), std::regex(R"([.^$|()\[\]{}*+?\\])"), "\\$&");
    const std::string oneRun = "selfLog\\(2\\)\t" + stamp + "\tTcpVesperSrv started in " + folder
        + " \\(config " + folder + "VesperProperties\\.txt\\)\r\n" + "selfLog\\(2\\)\t" + stamp
        + "\tnew tcp-assignement of aClientAdmin#3\r\n" + "selfLog\\(2\\)\t" + stamp
        + "\tTcpVesperSrv closed " + folder;
    EXPECT_TRUE(std::regex_match(own, std::regex(oneRun + "\r\n" + oneRun))) << own;
}

struct StartProblem {
    const char* name;
    std::function<void(ServerProcess&, int port)> prepare;
    std::string stderrLine;
    bool listens;
    // Headless, a server that cannot do its job ends with this status
    // instead of running on (-1: it runs on, with the window).
    int headlessStatus = -1;
};

void PrintTo(const StartProblem& p, std::ostream* out)
{
    *out << p.name;
}

class StartProblems : public ::testing::TestWithParam<StartProblem> { };

const std::vector<StartProblem>& startProblems()
{
    static const std::vector<StartProblem> problems {
        { "MissingPropertyFile", [](ServerProcess&, int) {},
            "VesperSrv: TcpVesperSrv started missing VesperProperties.txt", false },
        { "UnreadablePropertyFile",
            [](ServerProcess& s, int) {
                // A file that exists and whose every read fails, also for root.
                std::filesystem::create_symlink("/proc/self/mem", s.folder() + "VesperProperties.txt");
            },
            "VesperSrv: TcpVesperSrv start-error cannot load VesperProperties.txt", false },
        { "MissingLogFolder",
            [](ServerProcess& s, int port) {
                s.writeProperties(serverProperties(port, 2));
                std::filesystem::remove(s.folder() + "logs");
            },
            "VesperSrv: missing logDirectory: ", true },
        // A NUL would have cut the file short: the address below it was lost
        // and the server listened wider than configured.
        { "NulInThePropertyFile",
            [](ServerProcess& s, int port) {
                s.writeProperties(std::string("; a comment ") + '\0'
                    + " in it\r\nVesperServer.ListenAddress=127.0.0.1\r\n" + serverProperties(port, 2));
            },
            "VesperProperties.txt): line 1 holds a NUL byte", false },
        { "NulInThePropertyFileHeadless",
            [](ServerProcess& s, int port) {
                s.writeProperties(serverProperties(port, 2) + "; " + '\0' + "\r\n");
            },
            "line 10 holds a NUL byte", false, 1 },
        { "MissingLogFolderHeadless",
            [](ServerProcess& s, int port) {
                s.writeProperties(serverProperties(port, 2));
                std::filesystem::remove(s.folder() + "logs");
            },
            "VesperSrv: missing logDirectory: ", false, 1 },
        { "PortNotANumber",
            [](ServerProcess& s, int) {
                s.writeProperties(serverProperties(0, 2, "VesperServer.HostTcpIpPortNb=x48\r\n"));
            },
            "VesperSrv: cannot listen on port \"x48\": ", false },
    };
    return problems;
}

// The program stays up with the reason on standard error, and stops cleanly.
TEST_P(StartProblems, AreReportedAndTheProgramKeepsRunning)
{
    const StartProblem& p = GetParam();
    ServerProcess server;
    const int port = freeLoopbackPort();
    p.prepare(server, port);
    if (p.headlessStatus >= 0) {
        ASSERT_TRUE(server.start({ "--headless" }));
        EXPECT_EQ(server.waitForExit(), p.headlessStatus);
        EXPECT_NE(server.standardError().find(p.stderrLine), std::string::npos) << server.standardError();
        return;
    }
    ASSERT_TRUE(server.start(p.listens ? port : -1));
    ASSERT_TRUE(waitUntil([&] { return server.standardError().find(p.stderrLine) != std::string::npos; }))
        << server.standardError();
    if (p.listens) {
        LoopbackClient c(port);
        EXPECT_TRUE(c.send(datedLogRow(1, "nowhere") + "\r\n"));
    }
    EXPECT_TRUE(server.running());
    EXPECT_EQ(server.stop(SIGTERM), 0);
    // The server never makes the log folder.
    if (std::string(p.name) == "MissingLogFolder") {
        EXPECT_FALSE(std::filesystem::exists(server.folder() + "logs"));
    }
}

INSTANTIATE_TEST_SUITE_P(VesperSrvStart, StartProblems, ::testing::ValuesIn(startProblems()),
    [](const auto& paramInfo) { return std::string(paramInfo.param.name); });

class StopSignal : public ::testing::TestWithParam<int> { };

TEST_P(StopSignal, EndsLikeClosingTheWindow)
{
    ServerProcess server;
    const int port = freeLoopbackPort();
    server.writeProperties(serverProperties(port, 2));
    ASSERT_TRUE(server.start(port));
    LoopbackClient c(port);
    ASSERT_TRUE(c.send(datedLogRow(1, "before the signal") + "\r\n"));
    ASSERT_TRUE(waitUntil([&] { return c.unsentBytes() == 0; }));
    EXPECT_EQ(server.stop(GetParam()), 0);
    EXPECT_EQ(readFile(server.logPath("c1.log")), datedLogLines(1, { "before the signal" }));
    EXPECT_NE(readFile(server.logPath("own.log")).find("\tTcpVesperSrv closed "), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(VesperSrvSignals, StopSignal, ::testing::Values(SIGINT, SIGHUP),
    [](const auto& paramInfo) { return std::string(paramInfo.param == SIGINT ? "SIGINT" : "SIGHUP"); });

// Junk, oversized lines, malformed rows, resets, a flood of connections and
// connections that never speak: the server keeps serving a good client and
// loses none of its rows.
TEST(VesperSrv, BadInputOnTheWire)
{
    ServerProcess server;
    const int port = freeLoopbackPort();
    server.writeProperties(serverProperties(port, 3));
    ASSERT_TRUE(server.start(port));

    LoopbackClient good(port);
    std::vector<std::string> goodRows;
    const auto sendGood = [&] {
        const std::string text = "good " + std::to_string(goodRows.size());
        goodRows.push_back(text);
        ASSERT_TRUE(good.send(datedLogRow(1, text) + "\r\n"));
    };
    sendGood();

    LoopbackClient silent(port);
    LoopbackClient junk(port);
    std::mt19937 random(7);
    std::string noise(20000, '\0');
    for (auto& ch : noise)
        ch = static_cast<char>(random());
    ASSERT_TRUE(junk.send(noise + "\r\n" + "2\tWr\0ToLog\t0\tt\tnul\r\n"s));
    sendGood();

    LoopbackClient malformed(port);
    ASSERT_TRUE(malformed.send("\r\n2\r\n2\tWrToLog\r\n2\tWrToLog\t0\r\n42\tWrToLog\t0\tt\tx\r\n"
                               "-1\tWrToLog\t0\tt\tx\r\n2\tNoSuchCommand\t0\tt\r\n2\tWrToCons\t0\tt\r\n"));
    sendGood();

    LoopbackClient resetter(port);
    ASSERT_TRUE(resetter.send(datedLogRow(2, "complete") + "\r\n" + "2\tWrToLog\t0\tt\thalf a r"));
    resetter.reset();
    sendGood();

    LoopbackClient huge(port);
    const std::string block(1 << 20, 'x');
    for (int i = 0; i < 5 && huge.send(block); ++i)
        sendGood();
    // Closed by the server at its backlog limit, not served.
    EXPECT_TRUE(waitUntil([&] { return !huge.poll(); }));

    std::vector<std::unique_ptr<LoopbackClient>> flood;
    for (int i = 0; i < 60; ++i)
        flood.push_back(std::make_unique<LoopbackClient>(port));
    sendGood();
    // The entries past the limit are closed at once.
    EXPECT_TRUE(waitUntil([&] { return !flood.back()->poll(); }));

    // Connections that never speak go: after 10 s, or sooner once the flood
    // has taken every place and room is made for newcomers (both rules are
    // tested on a clock of their own with the window).
    ASSERT_TRUE(waitUntil([&] { return !silent.poll(); }, 30s));
    EXPECT_TRUE(waitUntil([&] { return !flood.front()->poll(); }, 30s));
    sendGood();
    // The good client was never dropped.
    EXPECT_TRUE(good.poll());

    ASSERT_TRUE(waitUntil([&] { return good.unsentBytes() == 0; }));
    EXPECT_EQ(server.stop(SIGTERM), 0);
    EXPECT_EQ(readFile(server.logPath("c1.log")), datedLogLines(1, goodRows));
    EXPECT_EQ(readFile(server.logPath("c2.log")), datedLogLines(2, { "complete" }));
}

} // namespace
} // namespace vesper::test
