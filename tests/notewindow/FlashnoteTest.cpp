// The real Flashnote, started as a user's script would start it.
#include "TestSupport.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// binPath gives the path when the shared test support knows the bin folder;
// otherwise the folder this test binary was built for is used.
QString flashnotePath()
{
    const std::string path = vesper::test::binPath("Flashnote");
    return QString::fromStdString(
        path.find('/') != std::string::npos ? path : std::string(VESPER_BIN_DIR) + "/Flashnote");
}

} // namespace

TEST(Flashnote, EndsByItselfAfterTheCountWithStatusZero)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QProcess flashnote;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir.filePath(QStringLiteral("xdg")));
    flashnote.setProcessEnvironment(env);

    QElapsedTimer sinceStart;
    sinceStart.start();
    // "-reverse" is a line of text, not an option for Qt.
    flashnote.start(
        flashnotePath(), { QStringLiteral("1"), QStringLiteral("first line"), QStringLiteral("-reverse") });
    ASSERT_TRUE(flashnote.waitForStarted());
    ASSERT_TRUE(flashnote.waitForFinished(10'000));
    // A count of 1 closes at the second one-second tick.
    EXPECT_GE(sinceStart.elapsed(), 1800);
    EXPECT_EQ(flashnote.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(flashnote.exitCode(), 0);
}

// An option is answered on the terminal; it is never shown as a line, unless
// "--" says it is one.
TEST(Flashnote, HelpVersionAndUnknownOptions)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const struct {
        QStringList arguments;
        int status;
        const char* out;
        const char* err;
    } cases[] = {
        { { QStringLiteral("--help") }, 0, "Usage: Flashnote [SECONDS] [LINE...]", "" },
        { { QStringLiteral("--version") }, 0, "Flashnote 1.0.0\n", "" },
        { { QStringLiteral("--shout"), QStringLiteral("hello") }, 2, "",
            "Flashnote: unknown option --shout" },
        { { QStringLiteral("--"), QStringLiteral("1"), QStringLiteral("--shout") }, 0, "", "" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.join(u' ').toStdString());
        QProcess flashnote;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir.filePath(QStringLiteral("xdg")));
        flashnote.setProcessEnvironment(env);
        flashnote.start(flashnotePath(), c.arguments);
        ASSERT_TRUE(flashnote.waitForStarted());
        ASSERT_TRUE(flashnote.waitForFinished(10'000));
        EXPECT_EQ(flashnote.exitCode(), c.status);
        const std::string out = flashnote.readAllStandardOutput().toStdString();
        const std::string err = flashnote.readAllStandardError().toStdString();
        EXPECT_NE(out.find(c.out), std::string::npos) << out;
        EXPECT_NE(err.find(c.err), std::string::npos) << err;
    }
}
