/*
 * Starts real programs through both forms of RunProgram, one command line or a list of arguments,
 * and checks what reaches them: their arguments, open descriptors, parent and current folder. The
 * probe programs write what they saw to a file in the test's temporary folder. RunProgram does not
 * wait for the program to end, so each test waits for that file before reading it. Starts that
 * must fail are checked for the reason given and a zeroed process id.
 */
#include "OsWrp.h"
#include "ReportCapture.h"
#include "StringList.h"
#include "TestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using vesper::test::readFile;
using vesper::test::testProgramPath;
using vesper::test::waitUntil;

// Nothing inside the word is escaped, so it must not contain a double quote itself.
std::string quoted(const std::string& word)
{
    return '"' + word + '"';
}

// The arguments the probe recorded, without its start time.
std::vector<std::string> recordedArguments(const std::string& file)
{
    // An empty argument shows up as an empty line and is kept; one with a line break would count
    // as two.
    std::vector<std::string> lines;
    std::istringstream in(readFile(file));
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line))
        lines.push_back(line);
    return lines;
}

// Parent process id from /proc/<pid>/stat, or 0 once the process is gone.
pid_t parentOf(std::uint32_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    std::getline(stat, text);
    // The program name stands in parentheses and may itself hold blanks or ')', so only the last
    // ')' is sure to end it. From "42 (a) b) S 1" the rest is "S 1", giving parent 1. A file that
    // cannot be opened leaves the text empty, hence 0.
    const auto close = text.rfind(')');
    if (close == std::string::npos)
        return 0;
    std::istringstream rest(text.substr(close + 2));
    char state = 0;
    pid_t parent = 0;
    rest >> state >> parent;
    return parent;
}

class OsWrp : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }
    std::string path(const char* name) const { return dir.filePath(QLatin1String(name)).toStdString(); }

    QTemporaryDir dir;
    TOsWrp osWrp;
};

} // namespace

TEST_F(OsWrp, QuotedWordsArriveWholeAndShellCharactersAsPlainText)
{
    const std::string out = path("args");
    const std::string pwned = path("pwned");
    const std::string redirected = path("redirected");
    const std::string commandLine = quoted(testProgramPath("vesper_argv_probe")) + " " + quoted(out)
        + "  \"a b\" plain ; x|y $(touch " + pwned + ") `touch " + pwned + "` > " + redirected
        + " \"\" 'single q'";

    std::uint32_t pid = 0;
    ASSERT_TRUE(osWrp.RunProgram(commandLine, pid));
    EXPECT_GT(pid, 0u);
    ASSERT_TRUE(waitUntil([&] { return QFileInfo::exists(QString::fromStdString(out)); }));

    // Double quotes group words and are dropped, single quotes are ordinary characters, and the ""
    // in the command line yields no argument at all.
    const std::vector<std::string> expected = { "a b", "plain", ";", "x|y", "$(touch", pwned + ")", "`touch",
        pwned + "`", ">", redirected, "'single", "q'" };
    EXPECT_EQ(recordedArguments(out), expected);
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(pwned)));
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(redirected)));
}

TEST_F(OsWrp, ArgumentFormHandsEveryArgumentOverAsItStands)
{
    const std::string out = path("args");
    // Unlike in a command line, the quotes in "c d", the empty string and the leading blank must
    // all survive.
    const std::vector<std::string> given = { "a b", "\"c d\"", "", "x;y", "$(z)", "$HOME", "it's", " lead" };
    std::vector<std::string> arguments = { testProgramPath("vesper_argv_probe"), out };
    arguments.insert(arguments.end(), given.begin(), given.end());
    std::uint32_t pid = 0;
    std::string failure;
    ASSERT_TRUE(osWrp.RunProgram(arguments, pid, failure)) << failure;
    EXPECT_GT(pid, 0u);
    ASSERT_TRUE(waitUntil([&] { return QFileInfo::exists(QString::fromStdString(out)); }));
    EXPECT_EQ(recordedArguments(out), given);

    // The reasons are deduced as const char*, which gives all three pairs the one type a braced
    // list needs.
    for (const auto& [words, reason] : { std::pair { std::vector<std::string> {}, "empty command line" },
             std::pair { std::vector<std::string> { "", "x" }, "empty program name" },
             std::pair { std::vector<std::string> { "no-such-program-vesper", "x" },
                 "no-such-program-vesper: No such file or directory" } }) {
        pid = 1;
        EXPECT_FALSE(osWrp.RunProgram(words, pid, failure));
        EXPECT_EQ(pid, 0u);
        EXPECT_EQ(failure, reason);
    }
}

// The caller's descriptors that were not marked close-on-exec (a log file, a
// listening socket, a pipe) must not live on in the started program, where
// they would keep a port bound or a pipe's reader waiting for its end.
TEST_F(OsWrp, StartedProgramHoldsOnlyTheStandardDescriptors)
{
    int pipeEnds[2];
    ASSERT_EQ(::pipe(pipeEnds), 0);
    const int file = ::open("/dev/null", O_RDONLY);
    // open() takes the lowest free number, so 3 or more means that 0 to 2 are all in use.
    ASSERT_GE(file, 3);
    // F_DUPFD returns the first free number from 200 up, with close-on-exec cleared. It catches a
    // start that closes only the low descriptors.
    const int high = ::fcntl(file, F_DUPFD, 200);
    ASSERT_GE(high, 200);
    // Were the flag set, exec would close these by itself and the test would prove nothing.
    for (const int fd : { pipeEnds[0], pipeEnds[1], file, high })
        ASSERT_FALSE(::fcntl(fd, F_GETFD) & FD_CLOEXEC);

    std::string standard;
    for (int fd = 0; fd < 3; ++fd)
        if (::fcntl(fd, F_GETFD) != -1)
            standard += std::to_string(fd) + "\n";

    for (const bool argumentForm : { false, true }) {
        SCOPED_TRACE(argumentForm ? "argument form" : "command line");
        // Each form needs its own file: one left by the first pass would end the second wait at
        // once.
        const std::string out = path(argumentForm ? "fds-argv" : "fds-line");
        std::uint32_t pid = 0;
        std::string failure;
        const bool started = argumentForm
            ? osWrp.RunProgram(
                std::vector<std::string> { testProgramPath("vesper_fd_probe"), out }, pid, failure)
            : osWrp.RunProgram(quoted(testProgramPath("vesper_fd_probe")) + " " + quoted(out), pid, failure);
        ASSERT_TRUE(started) << failure;
        // The probe renames its finished file into place, so once the name exists the content is
        // complete.
        ASSERT_TRUE(waitUntil([&] { return QFileInfo::exists(QString::fromStdString(out)); }));
        EXPECT_EQ(readFile(out), standard);
    }
    for (const int fd : { pipeEnds[0], pipeEnds[1], file, high })
        ::close(fd);
}

TEST_F(OsWrp, StartedProgramIsNotOurChildSoLeavesNoZombie)
{
    const std::string out = path("args");
    std::uint32_t pid = 0;
    ASSERT_TRUE(osWrp.RunProgram(quoted(testProgramPath("vesper_argv_probe")) + " " + quoted(out), pid));
    ASSERT_TRUE(waitUntil([&] { return QFileInfo::exists(QString::fromStdString(out)); }));

    // Whether it still runs or has ended, it is someone else's to reap.
    errno = 0;
    // WNOHANG keeps this from blocking if the program were our child after all: the result would
    // then be 0 while it runs, or its id once it has ended.
    EXPECT_EQ(waitpid(static_cast<pid_t>(pid), nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
    EXPECT_NE(parentOf(pid), getpid());
    // Nor is any helper process of the start left unreaped.
    errno = 0;
    // With -1 this asks about any child, so ECHILD means the test process has none at all, whoever
    // started it.
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

TEST_F(OsWrp, ProgramIsFoundInPathWithCallersFolder)
{
    // "touch" by bare name: looked up in PATH; the relative file name lands in
    // the caller's current folder.
    const QString previous = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(dir.path()));
    std::uint32_t pid = 0;
    const bool started = osWrp.RunProgram("touch made-here", pid);
    // The current folder belongs to the whole process, so it is put back before the assertion
    // below can leave the test.
    QDir::setCurrent(previous);
    ASSERT_TRUE(started);
    EXPECT_TRUE(waitUntil([&] { return QFileInfo::exists(QString::fromStdString(path("made-here"))); }));
}

TEST_F(OsWrp, CommandsThatCannotStartGiveFalseAndNoProcessId)
{
    const std::string notExecutable = path("plain.txt");
    vesper::test::writeFile(notExecutable, "not a program\n");
    // With no execute bit for anyone, the start is refused even when the tests run as root.
    chmod(notExecutable.c_str(), 0644);

    struct Case {
        std::string commandLine;
        std::string failure;
    };
    const std::vector<Case> cases = {
        { "", "empty command line" },
        { "   \t ", "empty command line" },
        { "no-such-program-vesper 1 2", "no-such-program-vesper: No such file or directory" },
        { quoted(path("missing/prog")), path("missing/prog") + ": No such file or directory" },
        { quoted(notExecutable), notExecutable + ": Permission denied" },
    };
    vesper::test::ReportCapture reports;
    osWrp.reports = &reports;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.commandLine);
        std::uint32_t pid = 12345;
        std::string failure;
        EXPECT_FALSE(osWrp.RunProgram(c.commandLine, pid, failure));
        EXPECT_EQ(pid, 0u);
        EXPECT_EQ(failure, c.failure);
        // Set again so that the form without a failure text must zero the id itself.
        pid = 12345;
        EXPECT_FALSE(osWrp.RunProgram(c.commandLine, pid));
        EXPECT_EQ(pid, 0u);
    }
    // A command that cannot start is an answer, not an exception.
    EXPECT_EQ(reports.lines.count(), 0);
}
