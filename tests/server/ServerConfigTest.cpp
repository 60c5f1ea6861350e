// The server's command line and where its configuration comes from, as pure
// functions: the option table, the search places taken from the environment,
// the search order over real files, the state folder in a log folder value
// and the listen address.
#include "PropertyFileSearch.h"
#include "ServerCommandLine.h"

#include "TestSupport.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vesper::test {
namespace {

using Action = ServerCommandLine::Action;

// Sets (or, for nullopt, unsets) environment variables for one scope.
class ScopedEnvironment final {
public:
    explicit ScopedEnvironment(const std::map<std::string, std::optional<std::string>>& values)
    {
        // The old value is copied before set() runs, because a later setenv may invalidate the
        // pointer getenv returned. A variable that was not set is saved as nullopt, which keeps it
        // apart from one set to an empty text.
        for (const auto& [name, value] : values) {
            const char* old = std::getenv(name.c_str());
            saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
            set(name, value);
        }
    }
    // Puts back what saved_ holds: a variable the constructor found unset is unset again, not left
    // as an empty text, so one table row cannot leak its environment into the next.
    ~ScopedEnvironment()
    {
        for (const auto& [name, value] : saved_)
            set(name, value);
    }
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    static void set(const std::string& name, const std::optional<std::string>& value)
    {
        if (value)
            ::setenv(name.c_str(), value->c_str(), 1);
        else
            ::unsetenv(name.c_str());
    }
    std::map<std::string, std::optional<std::string>> saved_;
};

// One row of the option table: the arguments and what the parse must give. An empty errorPart
// means that no error may be reported; otherwise it is a piece the error text must contain.
struct CommandLineCase {
    std::vector<std::string> arguments;
    Action action;
    std::string configFile;
    bool headless;
    std::string errorPart;
};

// Short names in test listings; gtest would print the bytes of the struct.
void PrintTo(const CommandLineCase& c, std::ostream* os)
{
    if (c.arguments.empty())
        *os << "(no arguments)";
    for (const std::string& a : c.arguments)
        *os << a << ' ';
}

class ServerCommandLineTable : public ::testing::TestWithParam<CommandLineCase> { };

TEST_P(ServerCommandLineTable, Parses)
{
    const CommandLineCase& c = GetParam();
    const ServerCommandLine parsed = parseServerCommandLine(c.arguments);
    EXPECT_EQ(parsed.action, c.action);
    EXPECT_EQ(parsed.configFile, c.configFile);
    EXPECT_EQ(parsed.headless, c.headless);
    // An empty errorPart needs its own check: an empty text is found at 0 in every string, so the
    // substring test alone would pass for a row that reported an unexpected error.
    if (c.errorPart.empty())
        EXPECT_EQ(parsed.error, "");
    else
        EXPECT_NE(parsed.error.find(c.errorPart), std::string::npos) << parsed.error;
}

// The row with --help and --bogus fixes the precedence: the unknown option wins over the help
// request. An empty value after --config and a missing one are both errors, each with its own
// message.
INSTANTIATE_TEST_SUITE_P(ServerConfig, ServerCommandLineTable,
    ::testing::ValuesIn(std::vector<CommandLineCase> {
        { {}, Action::Run, "", false, "" },
        { { "--help" }, Action::Help, "", false, "" },
        { { "-h" }, Action::Help, "", false, "" },
        { { "--version" }, Action::Version, "", false, "" },
        { { "-v" }, Action::Version, "", false, "" },
        { { "--config", "/etc/v.txt" }, Action::Run, "/etc/v.txt", false, "" },
        { { "--config=/etc/v.txt" }, Action::Run, "/etc/v.txt", false, "" },
        { { "-c", "v.txt", "--headless" }, Action::Run, "v.txt", true, "" },
        // Qt's window options stay the application object's, as they always were.
        { { "-platform", "offscreen", "-style", "fusion" }, Action::Run, "", false, "" },
        { { "--config" }, Action::Error, "", false, "Missing value after '--config'" },
        { { "--config", "" }, Action::Error, "", false, "--config needs a file name" },
        { { "--port", "4900" }, Action::Error, "", false, "Unknown option 'port'" },
        { { "--help", "--bogus" }, Action::Error, "", false, "Unknown option 'bogus'" },
        { { "VesperProperties.txt" }, Action::Error, "", false,
            "unexpected argument 'VesperProperties.txt'" },
    }));

// name also becomes part of the test's name, where gtest wants unique names of letters, digits and
// underscores. For the two variables nullopt means unset and "" means set but empty; an empty
// userFolder means that no user place is expected.
struct PlacesCase {
    const char* name;
    std::optional<std::string> configHome;
    std::optional<std::string> home;
    std::string userFolder;
};

void PrintTo(const PlacesCase& c, std::ostream* os)
{
    *os << c.name;
}

class ConfigPlacesTable : public ::testing::TestWithParam<PlacesCase> { };

// The user's folder follows the XDG base directory rules; the program's
// folder always comes first and /etc/vesper/ last.
TEST_P(ConfigPlacesTable, FollowTheEnvironment)
{
    const PlacesCase& c = GetParam();
    // env must outlive the call below, which reads the variables.
    ScopedEnvironment env({ { "XDG_CONFIG_HOME", c.configHome }, { "HOME", c.home } });
    const ConfigPlaces places = configPlacesFromEnvironment("/opt/vesper/bin");
    EXPECT_EQ(places.programFolder, "/opt/vesper/bin/");
    EXPECT_EQ(places.userConfigFolder, c.userFolder);
    EXPECT_EQ(places.systemConfigFolder, "/etc/vesper/");

    // The list is built from the row, not from places. NoHomeAtAll gives two entries, the
    // program's and the one in /etc/vesper/; the other rows give three.
    std::vector<std::string> expected { "/opt/vesper/bin/VesperProperties.txt" };
    if (!c.userFolder.empty())
        expected.push_back(c.userFolder + "VesperProperties.txt");
    expected.emplace_back("/etc/vesper/VesperProperties.txt");
    EXPECT_EQ(propertyFileCandidates(places), expected);
}

// A trailing slash must not be doubled: /cfg and /cfg/ both give /cfg/vesper/. An empty or
// relative XDG_CONFIG_HOME counts as unset, so cfg with HOME /home/u falls back to
// /home/u/.config/vesper/.
INSTANTIATE_TEST_SUITE_P(ServerConfig, ConfigPlacesTable,
    ::testing::ValuesIn(std::vector<PlacesCase> {
        { "ConfigHomeSet", "/cfg", "/home/u", "/cfg/vesper/" },
        { "ConfigHomeWithSlash", "/cfg/", "/home/u", "/cfg/vesper/" },
        { "ConfigHomeUnset", std::nullopt, "/home/u", "/home/u/.config/vesper/" },
        { "ConfigHomeEmpty", "", "/home/u/", "/home/u/.config/vesper/" },
        { "ConfigHomeRelativeIsIgnored", "cfg", "/home/u", "/home/u/.config/vesper/" },
        { "NoHomeAtAll", std::nullopt, std::nullopt, "" },
    }),
    [](const auto& paramInfo) { return std::string(paramInfo.param.name); });

// Each place is found on its own, the first that exists wins, and a folder
// named like the file is no file.
TEST(ServerConfig, SearchOrderOverRealFiles)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string root = dir.path().toStdString() + "/";
    ConfigPlaces places { root + "program/", root + "user/vesper/", root + "system/vesper/" };
    const std::vector<std::string> candidates = propertyFileCandidates(places);
    ASSERT_EQ(candidates.size(), 3u);

    // The numbers are indexes into candidates: 0 is the program's place, 1 the user's, 2 the
    // system's. For folderInsteadOfFile and found, -1 stands for none.
    struct Case {
        std::vector<int> files;
        int folderInsteadOfFile;
        int found;
    };
    const std::vector<Case> cases {
        { {}, -1, -1 },
        { { 0 }, -1, 0 },
        { { 1 }, -1, 1 },
        { { 2 }, -1, 2 },
        { { 0, 1, 2 }, -1, 0 },
        { { 1, 2 }, -1, 1 },
        { { 2 }, 0, 2 },
    };
    for (const Case& c : cases) {
        // Each case starts from an empty tree, or a file left by the one before could win. This
        // removes the temporary folder itself too; create_directories makes it again along with
        // the three places.
        std::filesystem::remove_all(root);
        for (const std::string& candidate : candidates)
            std::filesystem::create_directories(folderOf(candidate));
        for (int i : c.files)
            writeFile(candidates[static_cast<std::size_t>(i)], "VesperServer.HostTcpIpPortNb=0\n");
        // The last row puts a folder at place 0 and a file at place 2: a search that only asked
        // whether the path exists would stop at 0 instead of going on to 2.
        if (c.folderInsteadOfFile >= 0)
            std::filesystem::create_directory(candidates[static_cast<std::size_t>(c.folderInsteadOfFile)]);
        EXPECT_EQ(
            firstExistingFile(candidates), c.found < 0 ? "" : candidates[static_cast<std::size_t>(c.found)])
            << c.files.size() << " files, first found " << c.found;
    }
}

struct StateHomeCase {
    std::string configured;
    std::optional<std::string> stateHome;
    std::string expected;
};

void PrintTo(const StateHomeCase& c, std::ostream* os)
{
    *os << c.configured << " with " << c.stateHome.value_or("(unset)");
}

class StateHomeTable : public ::testing::TestWithParam<StateHomeCase> { };

TEST(ServerConfig, AMissingPropertyFileIsAnsweredWithTheSampleToCopy)
{
    QTemporaryDir prefix;
    ASSERT_TRUE(prefix.isValid());
    const std::string root = prefix.path().toStdString();
    std::filesystem::create_directories(root + "/bin");
    // A build folder: no installed sample beside it.
    EXPECT_EQ(propertyFileHint(root + "/bin/"),
        "copy the sample examples/VesperProperties.txt of the source tree to one of these places, or name a "
        "file with --config FILE");
    // The sample is looked for in share/vesper beside the bin folder. The same call now names its
    // full path, so the hint depends on what is on disk when it is asked.
    std::filesystem::create_directories(root + "/share/vesper");
    writeFile(root + "/share/vesper/VesperProperties.txt", "VesperServer.HostTcpIpPortNb=4800\n");
    EXPECT_EQ(propertyFileHint(root + "/bin/"),
        "copy the sample " + root + "/share/vesper/VesperProperties.txt"
            + " to one of these places, or name a file with --config FILE");
}

TEST_P(StateHomeTable, OnlyALeadingStateHomeIsReplaced)
{
    const StateHomeCase& c = GetParam();
    ScopedEnvironment env({ { "XDG_STATE_HOME", c.stateHome }, { "HOME", std::string("/home/u") } });
    EXPECT_EQ(expandStateHome(c.configured), c.expected);
}

// The variable's name must stand at the start and be followed by a slash or the end of the text:
// $XDG_STATE_HOMEX/logs and logs/$XDG_STATE_HOME come back unchanged. A relative value such as st
// is ignored like an unset one.
INSTANTIATE_TEST_SUITE_P(ServerConfig, StateHomeTable,
    ::testing::ValuesIn(std::vector<StateHomeCase> {
        { "$XDG_STATE_HOME/vesper/logs", "/st", "/st/vesper/logs" },
        { "$XDG_STATE_HOME/vesper/logs", "/st/", "/st/vesper/logs" },
        { "$XDG_STATE_HOME", "/st", "/st" },
        { "$XDG_STATE_HOME/vesper/logs", std::nullopt, "/home/u/.local/state/vesper/logs" },
        { "$XDG_STATE_HOME/vesper/logs", "st", "/home/u/.local/state/vesper/logs" },
        { "$XDG_STATE_HOMEX/logs", "/st", "$XDG_STATE_HOMEX/logs" },
        { "logs/$XDG_STATE_HOME", "/st", "logs/$XDG_STATE_HOME" },
        { "logs", "/st", "logs" },
        { "/var/log/vesper", "/st", "/var/log/vesper" },
        { "", "/st", "" },
    }));

TEST(ServerConfig, ListenAddressAndItsText)
{
    EXPECT_EQ(listenAddressOf(""), "0.0.0.0");
    EXPECT_EQ(listenAddressOf(" \t"), "0.0.0.0");
    EXPECT_EQ(listenAddressOf(" 127.0.0.1\t "), "127.0.0.1");
    EXPECT_EQ(listenAddressOf("::1"), "::1");
    EXPECT_EQ(addressAndPort("0.0.0.0", 4800), "0.0.0.0:4800");
    EXPECT_EQ(addressAndPort("::1", 4800), "[::1]:4800");
    EXPECT_EQ(folderOf("/etc/vesper/VesperProperties.txt"), "/etc/vesper/");
    EXPECT_EQ(folderOf("VesperProperties.txt"), "./");
}

} // namespace
} // namespace vesper::test
