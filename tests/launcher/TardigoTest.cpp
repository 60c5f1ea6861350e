// The real Tardigo, started as a user's script would start it.
#include "TestSupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

using vesper::test::binPath;
using vesper::test::testProgramPath;
using vesper::test::waitUntil;

// Runs the built program as a child process. A test calls start(), then ended(), and only then
// reads the exit code and the output; files written by the started command are waited for
// separately. The same QProcess can be started again once ended() has returned true, as some tests
// do.
class Tardigo : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The offscreen platform plugin lets the window be made on a machine without a display.
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir.filePath(QStringLiteral("xdg")));
        tardigo.setProcessEnvironment(env);
        tardigo.setProgram(QString::fromStdString(binPath("Tardigo")));
    }

    void start(const QStringList& arguments)
    {
        tardigo.setArguments(arguments);
        // The clock starts before the process does, so the elapsed time can't come out shorter
        // than the time the process has really run.
        sinceStart.start();
        tardigo.start();
        ASSERT_TRUE(tardigo.waitForStarted());
    }

    // The state is asked first because waitForFinished() returns false for a process that has
    // already finished, which can happen while a test waits for a file.
    bool ended() { return tardigo.state() == QProcess::NotRunning || tardigo.waitForFinished(10'000); }

    QString path(const char* name) const { return dir.filePath(QLatin1String(name)); }
    QStringList stderrLines()
    {
        // Reading empties the buffer, so a second call gives only what came since. Skipping empty
        // parts drops the one after the final newline.
        return QString::fromLocal8Bit(tardigo.readAllStandardError()).split(u'\n', Qt::SkipEmptyParts);
    }

    // Declared before the process so that it is destroyed after it: the folder is still there
    // while QProcess shuts down a child left running.
    QTemporaryDir dir;
    QProcess tardigo;
    QElapsedTimer sinceStart;
};

} // namespace

TEST_F(Tardigo, StartsTheCommandAfterTheDelayAndEnds)
{
    const QString file = path("started");
    start({ QStringLiteral("1"), QStringLiteral("touch"), file });
    ASSERT_TRUE(waitUntil([&] { return QFileInfo::exists(file); }, 10s));
    // Not before the delay: the countdown began after the process did.
    EXPECT_GE(sinceStart.elapsed(), 1000);
    // The file can appear while Tardigo is still up, since its window closes one tick after the
    // start.
    ASSERT_TRUE(ended());
    // The exit code means something only if the process did not crash, so this is checked with it.
    EXPECT_EQ(tardigo.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(tardigo.exitCode(), 0);
}

// QApplication takes options such as -platform and -style out of the arguments it is given; here
// they stand after the delay and must reach the probe, quotes included.
TEST_F(Tardigo, QtOptionsAmongTheArgumentsBelongToTheCommandAndArriveUnchanged)
{
    const QString out = path("args");
    start({ QStringLiteral("0"), QString::fromStdString(testProgramPath("vesper_argv_probe")), out,
        QStringLiteral("-platform"), QStringLiteral("xcb"), QStringLiteral("-style"),
        QStringLiteral("nosuch"), QStringLiteral("\"two words\"") });
    ASSERT_TRUE(ended());
    EXPECT_EQ(tardigo.exitCode(), 0);
    // The command is a process of its own and may write its file after Tardigo has ended.
    ASSERT_TRUE(waitUntil([&] { return QFileInfo::exists(out); }));
    const QStringList lines = QString::fromStdString(vesper::test::readFile(out.toStdString())).split(u'\n');
    // The first recorded line is the probe's start time, not an argument. The empty string at the
    // end comes from splitting after the last newline.
    EXPECT_EQ(lines.mid(1),
        (QStringList { QStringLiteral("-platform"), QStringLiteral("xcb"), QStringLiteral("-style"),
            QStringLiteral("nosuch"), QStringLiteral("\"two words\""), QString() }));
}

TEST_F(Tardigo, FileNameWithBlanksMakesOneFileAndAOneArgumentCommandLineIsSplit)
{
    // Tardigo 0 touch "<dir>/file with space": one file, not three.
    const QString spaced = path("file with space");
    start({ QStringLiteral("0"), QStringLiteral("touch"), spaced });
    ASSERT_TRUE(ended());
    EXPECT_EQ(tardigo.exitCode(), 0);
    ASSERT_TRUE(waitUntil([&] { return QFileInfo::exists(spaced); }));
    // QDir::Files leaves folders out, so an xdg folder made by the run does not count.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList { QStringLiteral("file with space") });

    // Tardigo 0 "touch a b": the one argument is a command line of three words.
    const QString a = path("a"), b = path("b");
    // The paths go in unquoted, so the split into three words needs a temporary folder without
    // blanks in its path.
    start({ QStringLiteral("0"), QStringLiteral("touch ") + a + QStringLiteral(" ") + b });
    ASSERT_TRUE(ended());
    EXPECT_EQ(tardigo.exitCode(), 0);
    EXPECT_TRUE(waitUntil([&] { return QFileInfo::exists(a) && QFileInfo::exists(b); }));
}

TEST_F(Tardigo, CommandThatCannotStartGivesOneLineAndAFailureStatus)
{
    start({ QStringLiteral("0"), QStringLiteral("no-such-program-vesper"), QStringLiteral("x") });
    ASSERT_TRUE(ended());
    EXPECT_EQ(tardigo.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(tardigo.exitCode(), 1);
    // Filtered because Qt may write lines of its own to stderr. Comparing the whole list also
    // catches the line being printed twice.
    EXPECT_EQ(stderrLines().filter(QStringLiteral("Tardigo:")),
        QStringList {
            QStringLiteral("Tardigo: cannot start no-such-program-vesper: No such file or directory") });
}

TEST_F(Tardigo, DelayOutOfRangeIsRefusedAndNothingStarts)
{
    // One value below the range and the first above it: 2147484 s is 2147484000 ms, more than the
    // 2147483647 a signed 32-bit int holds, while 2147483 s still fits.
    for (const QString& delay : { QStringLiteral("-5"), QStringLiteral("2147484") }) {
        SCOPED_TRACE(delay.toStdString());
        const QString file = path("never");
        start({ delay, QStringLiteral("touch"), file });
        ASSERT_TRUE(ended());
        EXPECT_EQ(tardigo.exitCode(), 2);
        EXPECT_EQ(stderrLines().filter(QStringLiteral("Tardigo:")),
            QStringList { QStringLiteral("Tardigo: delay ") + delay
                + QStringLiteral(" refused: the delay must be 0 to 2147483 seconds") });
        EXPECT_FALSE(QFileInfo::exists(file));
    }
}

TEST_F(Tardigo, FirstArgumentNotANumberEndsAtOnceWithoutStarting)
{
    // The missing program would give a failure line and status 1 had it been tried.
    start({ QStringLiteral("soon"), QStringLiteral("no-such-program-vesper") });
    ASSERT_TRUE(ended());
    EXPECT_EQ(tardigo.exitCode(), 0);
    EXPECT_TRUE(stderrLines().filter(QStringLiteral("Tardigo:")).isEmpty());
}

// Tardigo's own options come before the delay; a user sees text, never a
// window, and a wrong option is a usage error.
TEST_F(Tardigo, HelpVersionAndUnknownOptions)
{
    // The texts are looked for as parts of the output, so the help may go on after its usage line.
    // In the last row a valid delay and command follow the option, which leaves the option as the
    // only cause of status 2.
    const struct {
        QStringList arguments;
        int status;
        const char* out;
        const char* err;
    } cases[] = {
        { { QStringLiteral("--help") }, 0, "Usage: Tardigo SECONDS PROGRAM", "" },
        { { QStringLiteral("--version") }, 0, "Tardigo 1.0.0\n", "" },
        { { QStringLiteral("--verbose"), QStringLiteral("1"), QStringLiteral("true") }, 2, "",
            "Tardigo: unknown option --verbose" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.join(u' ').toStdString());
        start(c.arguments);
        ASSERT_TRUE(ended());
        EXPECT_EQ(tardigo.exitCode(), c.status);
        // Kept in variables because reading drains the stream, and the text is needed again for
        // the failure message.
        const std::string out = tardigo.readAllStandardOutput().toStdString();
        const std::string err = tardigo.readAllStandardError().toStdString();
        EXPECT_NE(out.find(c.out), std::string::npos) << out;
        EXPECT_NE(err.find(c.err), std::string::npos) << err;
    }
}
