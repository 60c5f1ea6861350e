// The real program's start as a user, a script or a service manager sees it:
// the command line, which property file it reads, the listening line on
// standard output, and a headless start that cannot serve.
#include "ServerTestSupport.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <csignal>
#include <filesystem>
#include <functional>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vesper::test {
namespace {

using namespace std::chrono_literals;

std::string properties(int port, const std::string& more = {})
{
    return "VesperServer.LogYourself=yes\n"
           "VesperServer.LogFileName=own.log\n"
           "VesperServer.LogDirectory=logs\n"
           "VesperServer.HostTcpIpPortNb="
        + std::to_string(port) + "\n" + "VesperClient[1].PresentOnName=One\n"
        + "VesperClient[1].LogFileName=one.log\n" + more;
}

// Waits for the listening line (or the end of the program); the line, or
// the empty text.
std::string listeningLine(ServerProcess& server)
{
    std::string line;
    waitUntil(
        [&] {
            const std::string out = server.standardOutput();
            const auto end = out.find('\n');
            if (end != std::string::npos)
                line = out.substr(0, end);
            return !line.empty() || !server.running();
        },
        20s);
    return line;
}

// The text with each of its lines replaced; a line it lacks fails the test.
std::string withReplaced(
    std::string text, const std::vector<std::pair<std::string, std::string>>& replacements)
{
    for (const auto& [line, replacement] : replacements) {
        const auto at = text.find(line);
        EXPECT_NE(at, std::string::npos) << line;
        if (at != std::string::npos)
            text.replace(at, line.size(), replacement);
    }
    return text;
}

std::string readme()
{
    return readFile(std::string(VESPER_SOURCE_DIR) + "/README.md");
}

struct CommandLineCase {
    const char* name;
    std::vector<std::string> arguments;
    int status;
    std::string out; // the whole of standard output ("" for none)
    std::string errPart;
};

// Test names say what each case is; gtest would print the bytes of the struct.
void PrintTo(const CommandLineCase& c, std::ostream* os)
{
    *os << c.name;
}

class VesperSrvCommandLine : public ::testing::TestWithParam<CommandLineCase> { };

// These end at once, without reading any property file or showing a window.
TEST_P(VesperSrvCommandLine, AnswersAndEnds)
{
    const CommandLineCase& c = GetParam();
    ServerProcess server;
    server.writeProperties(properties(freeLoopbackPort()));
    ASSERT_TRUE(server.start(c.arguments));
    EXPECT_EQ(server.waitForExit(), c.status);
    if (c.out == "<help>") {
        const std::string out = server.standardOutput();
        EXPECT_EQ(out.rfind("Usage: VesperSrv ", 0), 0u) << out;
        // The README shows the same text, word for word.
        EXPECT_NE(readme().find(out), std::string::npos) << out;
    } else {
        EXPECT_EQ(server.standardOutput(), c.out);
    }
    const std::string err = server.standardError();
    if (c.errPart.empty())
        EXPECT_EQ(err, "");
    else
        EXPECT_NE(err.find(c.errPart), std::string::npos) << err;
    EXPECT_FALSE(std::filesystem::exists(server.logPath("own.log")));
}

INSTANTIATE_TEST_SUITE_P(VesperSrvStart, VesperSrvCommandLine,
    ::testing::ValuesIn(std::vector<CommandLineCase> {
        { "Help", { "--help" }, 0, "<help>", "" },
        { "Version", { "--version" }, 0, "VesperSrv 1.0.0.0\n", "" },
        { "UnknownOption", { "--port", "4900" }, 2, "",
            "VesperSrv: Unknown option 'port'.\nTry 'VesperSrv --help' for more information.\n" },
        { "Argument", { "4900" }, 2, "", "VesperSrv: unexpected argument '4900'" },
        { "ConfigWithoutFile", { "--headless", "--config" }, 2, "", "Missing value after '--config'" },
        { "WebWithoutPort", { "--headless", "--web", "127.0.0.1" }, 2, "",
            "VesperSrv: --web needs ADDRESS:PORT: \"127.0.0.1\" is not ADDRESS:PORT" },
    }),
    [](const auto& paramInfo) { return std::string(paramInfo.param.name); });

struct HeadlessCase {
    const char* name;
    // Prepares the folder; gives the arguments after --headless.
    std::function<std::vector<std::string>(ServerProcess&, int port)> prepare;
    // "" when the server must listen; otherwise the reason on standard error.
    std::string reason;
};

void PrintTo(const HeadlessCase& c, std::ostream* os)
{
    *os << c.name;
}

class VesperSrvHeadless : public ::testing::TestWithParam<HeadlessCase> { };

// A headless start that cannot serve says why and ends with status 1; one
// that can serves and says where with one line. Neither needs a display or
// a Qt platform: the environment has none.
TEST_P(VesperSrvHeadless, ServesOrEndsWithStatusOne)
{
    const HeadlessCase& c = GetParam();
    ServerProcess server;
    const int port = freeLoopbackPort();
    std::vector<std::string> arguments { "--headless" };
    for (const std::string& a : c.prepare(server, port))
        arguments.push_back(a);
    ASSERT_TRUE(
        server.start(arguments, { { "QT_QPA_PLATFORM", "" }, { "DISPLAY", "" }, { "WAYLAND_DISPLAY", "" } }));
    if (!c.reason.empty()) {
        EXPECT_EQ(server.waitForExit(), 1);
        const std::string err = server.standardError();
        EXPECT_NE(err.find(c.reason), std::string::npos) << err;
        EXPECT_NE(err.find("VesperSrv: cannot serve; ending with status 1"), std::string::npos) << err;
        EXPECT_EQ(server.standardOutput(), "");
        return;
    }
    const std::string conf = server.folder() + "conf/";
    EXPECT_EQ(listeningLine(server),
        "VesperSrv listening on 127.0.0.1:" + std::to_string(port) + " (config " + conf + "other.txt, logs "
            + conf + "logs)");
    LoopbackClient client(port);
    ASSERT_TRUE(client.send("1\tWrToLog\t0\tt\tvia --config\r\n"));
    ASSERT_TRUE(waitUntil([&] { return client.unsentBytes() == 0; }));
    EXPECT_EQ(server.stop(SIGTERM), 0);
    // Nothing to say about a display or a platform plugin.
    EXPECT_EQ(server.standardError(), "");
    EXPECT_EQ(readFile(conf + "logs/one.log"), "1\r\n0\r\nt\r\nvia --config");
    // The start line of the own log names the file that was read.
    EXPECT_NE(readFile(conf + "logs/own.log").find("(config " + conf + "other.txt)\r\n"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(VesperSrvStart, VesperSrvHeadless,
    ::testing::ValuesIn(std::vector<HeadlessCase> {
        { "ConfigValid",
            [](ServerProcess& s, int port) -> std::vector<std::string> {
                // Relative to the folder started in; the log folder relative to the file's.
                std::filesystem::create_directories(s.folder() + "conf/logs");
                writeFile(s.folder() + "conf/other.txt",
                    properties(port, "VesperServer.ListenAddress=127.0.0.1\n"));
                return { "--config", "conf/other.txt" };
            },
            "" },
        { "ConfigMissing",
            [](ServerProcess& s, int port) -> std::vector<std::string> {
                s.writeProperties(properties(port));
                return { "--config", s.folder() + "nope.txt" };
            },
            "missing VesperProperties.txt (/" },
        { "ConfigAFolderWithoutTheFile",
            [](ServerProcess& s, int) -> std::vector<std::string> {
                std::filesystem::create_directories(s.folder() + "empty");
                return { "--config", s.folder() + "empty" };
            },
            // The folder's file is looked for, and the user is told what to do.
            "empty/VesperProperties.txt): copy the sample" },
        { "ConfigUnreadable",
            [](ServerProcess& s, int) -> std::vector<std::string> {
                std::filesystem::create_symlink("/proc/self/mem", s.folder() + "mem.txt");
                return { "-c", s.folder() + "mem.txt" };
            },
            "start-error cannot load VesperProperties.txt" },
        { "NoPropertyFileAnywhere", [](ServerProcess&, int) -> std::vector<std::string> { return {}; },
            "missing VesperProperties.txt (" },
        { "PortTaken",
            [](ServerProcess& s, int) -> std::vector<std::string> {
                // The test binary's own listener holds the port for the whole test.
                static const int taken = listenLoopback(1).port;
                s.writeProperties(properties(taken, "VesperServer.ListenAddress=127.0.0.1\n"));
                return {};
            },
            "; set VesperServer.HostTcpIpPortNb in " },
        { "ListenAddressNotLocal",
            [](ServerProcess& s, int port) -> std::vector<std::string> {
                // A documentation address (RFC 5737): bind fails, nothing is sent.
                s.writeProperties(properties(port, "VesperServer.ListenAddress=192.0.2.1\n"));
                return {};
            },
            "bind 192.0.2.1:" },
        // Forwarding that was asked to be private and cannot be: the server
        // does not run on without it.
        { "ForwardTlsNeitherYesNorNo",
            [](ServerProcess& s, int port) -> std::vector<std::string> {
                s.writeProperties(
                    properties(port, "VesperServer.ForwardTo=127.0.0.1:6514\nVesperServer.ForwardTls=on\n"));
                return {};
            },
            "VesperSrv: cannot forward: VesperServer.ForwardTls \"on\" is neither yes nor no" },
        { "ForwardCaMissing",
            [](ServerProcess& s, int port) -> std::vector<std::string> {
                s.writeProperties(properties(port,
                    "VesperServer.ForwardTo=127.0.0.1:6514\nVesperServer.ForwardTls=yes\n"
                    "VesperServer.ForwardCA=ca.pem\n"));
                return {};
            },
            "ca.pem: No such file or directory" },
        { "ListenAddressAName",
            [](ServerProcess& s, int port) -> std::vector<std::string> {
                s.writeProperties(properties(port, "VesperServer.ListenAddress=localhost\n"));
                return {};
            },
            "'localhost' is not an IPv4 or IPv6 address" },
    }),
    [](const auto& paramInfo) { return std::string(paramInfo.param.name); });

struct SearchCase {
    const char* name;
    bool besideProgram;
    bool inUserConfig;
    bool userConfigFromHome; // $HOME/.config instead of $XDG_CONFIG_HOME
    const char* expectedFolder; // relative to the server's folder
};

void PrintTo(const SearchCase& c, std::ostream* os)
{
    *os << c.name;
}

class VesperSrvSearch : public ::testing::TestWithParam<SearchCase> { };

// Without --config the file beside the program wins, then the user's; the
// log folder hangs from the folder of the file that was read; without
// VesperServer.ListenAddress every IPv4 address is listened on.
TEST_P(VesperSrvSearch, FirstFoundWins)
{
    const SearchCase& c = GetParam();
    ServerProcess server;
    const int port = freeLoopbackPort();
    const std::string userFolder
        = server.folder() + (c.userConfigFromHome ? "home/.config/vesper/" : "xdg-config/vesper/");
    if (c.besideProgram)
        server.writeProperties(properties(port));
    if (c.inUserConfig) {
        std::filesystem::create_directories(userFolder + "logs");
        writeFile(userFolder + "VesperProperties.txt", properties(port));
    }
    std::vector<std::pair<std::string, std::string>> env;
    if (c.userConfigFromHome)
        env = { { "XDG_CONFIG_HOME", "" }, { "HOME", server.folder() + "home" } };
    ASSERT_TRUE(server.start({ "--headless" }, env));
    const std::string folder = server.folder() + c.expectedFolder;
    EXPECT_EQ(listeningLine(server),
        "VesperSrv listening on 0.0.0.0:" + std::to_string(port) + " (config " + folder
            + "VesperProperties.txt, logs " + folder + "logs)");
    EXPECT_EQ(server.stop(SIGTERM), 0);
}

INSTANTIATE_TEST_SUITE_P(VesperSrvStart, VesperSrvSearch,
    ::testing::ValuesIn(std::vector<SearchCase> {
        { "BesideTheProgram", true, false, false, "" },
        { "UserConfigHome", false, true, false, "xdg-config/vesper/" },
        { "UserConfigBelowHome", false, true, true, "home/.config/vesper/" },
        { "BesideTheProgramWinsOverTheUsers", true, true, false, "" },
    }),
    [](const auto& paramInfo) { return std::string(paramInfo.param.name); });

// The sample configuration that the package installs (only its ports
// changed): this machine only, logs below the user's state folder, the web
// console on this machine with a token made at start, whose address only
// the user can read.
TEST(VesperSrvStart, InstalledSampleConfiguration)
{
    ServerProcess server;
    const int port = freeLoopbackPort();
    const int webPort = freeLoopbackPort();
    writeFile(server.folder() + "sample.txt",
        withReplaced(readFile(std::string(VESPER_SOURCE_DIR) + "/packaging/VesperProperties.txt"),
            { { "VesperServer.HostTcpIpPortNb=4800\n",
                  "VesperServer.HostTcpIpPortNb=" + std::to_string(port) + "\n" },
                { "VesperServer.WebListen=127.0.0.1:4801\n",
                    "VesperServer.WebListen=127.0.0.1:" + std::to_string(webPort) + "\n" } }));
    const std::string logs = server.folder() + "state/vesper/logs";
    std::filesystem::create_directories(logs);
    const std::string runtime = server.folder() + "runtime";
    std::filesystem::create_directories(runtime);

    ASSERT_TRUE(server.start({ "--headless", "--config", server.folder() + "sample.txt" },
        { { "XDG_STATE_HOME", server.folder() + "state" }, { "XDG_RUNTIME_DIR", runtime } }));
    const std::string line = listeningLine(server);
    const std::string web = ", web console http://127.0.0.1:" + std::to_string(webPort) + "/?token=";
    EXPECT_EQ(line.substr(0, line.find(web)),
        "VesperSrv listening on 127.0.0.1:" + std::to_string(port) + " (config " + server.folder()
            + "sample.txt, logs " + logs);
    ASSERT_NE(line.find(web), std::string::npos) << line;
    const std::string token = line.substr(line.find(web) + web.size(), 64);
    EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(line.substr(line.find(web) + web.size() + 64), ")");
    const std::string urlFile = runtime + "/vesper/web-url";
    EXPECT_EQ(readFile(urlFile), "http://127.0.0.1:" + std::to_string(webPort) + "/?token=" + token + "\n");
    EXPECT_EQ(std::filesystem::status(urlFile).permissions(),
        std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    LoopbackClient client(port);
    ASSERT_TRUE(client.send("3\tWrToLog\t0\tt\tfrom the sample\r\n"));
    ASSERT_TRUE(waitUntil([&] { return client.unsentBytes() == 0; }));
    EXPECT_EQ(server.stop(SIGTERM), 0);
    EXPECT_EQ(readFile(logs + "/importer.log"), "3\r\n0\r\nt\r\nfrom the sample");
    const std::string ownLog = readFile(logs + "/VesperSrv.log");
    EXPECT_NE(ownLog.find("TcpVesperSrv started in "), std::string::npos);
    EXPECT_NE(ownLog.find("web console http://127.0.0.1:" + std::to_string(webPort) + "/?token=" + token),
        std::string::npos);
    // Gone with the server that wrote it.
    EXPECT_FALSE(std::filesystem::exists(urlFile));
}

// The system service's configuration (the package's
// /etc/vesper/VesperProperties.txt, only its port and log folder moved here),
// started as the system unit starts it, in the environment systemd gives a
// system service: HOME the state folder, none of the XDG folders. It listens
// on this machine only and logs to the one folder the unit lets it write,
// without a web console, whose token would go to logs every user may read.
TEST(VesperSrvStart, SystemServiceConfiguration)
{
    ServerProcess server;
    const int port = freeLoopbackPort();
    const std::string logs = server.folder() + "var-log-vesper";
    const std::string state = server.folder() + "var-lib-vesper";
    std::filesystem::create_directories(logs);
    std::filesystem::create_directories(state);
    writeFile(server.folder() + "system.txt",
        withReplaced(readFile(std::string(VESPER_SOURCE_DIR) + "/packaging/system/VesperProperties.txt"),
            { { "\nVesperServer.HostTcpIpPortNb=4800\n",
                  "\nVesperServer.HostTcpIpPortNb=" + std::to_string(port) + "\n" },
                { "\nVesperServer.LogDirectory=/var/log/vesper\n",
                    "\nVesperServer.LogDirectory=" + logs + "\n" } }));

    ASSERT_TRUE(server.start({ "--headless", "--config", server.folder() + "system.txt" },
        { { "HOME", state }, { "XDG_RUNTIME_DIR", "" }, { "XDG_CONFIG_HOME", "" },
            { "XDG_STATE_HOME", "" } }));
    EXPECT_EQ(listeningLine(server),
        "VesperSrv listening on 127.0.0.1:" + std::to_string(port) + " (config " + server.folder()
            + "system.txt, logs " + logs + ")");
    LoopbackClient client(port);
    ASSERT_TRUE(client.send("0\tWrToLog\t0\tt\tfrom the service\r\n"));
    ASSERT_TRUE(waitUntil([&] { return client.unsentBytes() == 0; }));
    EXPECT_EQ(server.stop(SIGTERM), 0);
    EXPECT_EQ(readFile(logs + "/demo.log"), "0\r\n0\r\nt\r\nfrom the service");
    EXPECT_NE(readFile(logs + "/VesperSrv.log").find("TcpVesperSrv started in "), std::string::npos);
}

// A client that reaches the server over IPv6 loopback only.
bool sendOverIPv6Loopback(int port, const std::string& bytes)
{
    const int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in6 a {};
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_loopback;
    a.sin6_port = htons(static_cast<std::uint16_t>(port));
    const bool ok = fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0
        && ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
    if (fd >= 0)
        ::close(fd);
    return ok;
}

TEST(VesperSrvStart, ListensOnAnIPv6Address)
{
    ServerProcess server;
    const int port = freeLoopbackPort();
    server.writeProperties(properties(port, "VesperServer.ListenAddress=::1\n"));
    ASSERT_TRUE(server.start({ "--headless" }));
    ASSERT_EQ(
        listeningLine(server).rfind("VesperSrv listening on [::1]:" + std::to_string(port) + " (", 0), 0u)
        << server.standardError();
    // Not on IPv4: only the address that was asked for.
    EXPECT_FALSE(loopbackAccepts(static_cast<std::uint16_t>(port)));
    // The stop takes in what already reached the server's kernel.
    ASSERT_TRUE(sendOverIPv6Loopback(port, "1\tWrToLog\t0\tt\tover IPv6\r\n"));
    EXPECT_EQ(server.stop(SIGTERM), 0);
    EXPECT_EQ(readFile(server.logPath("one.log")), "1\r\n0\r\nt\r\nover IPv6");
}

} // namespace
} // namespace vesper::test
