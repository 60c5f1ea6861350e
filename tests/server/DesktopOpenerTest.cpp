// Opening a file with the desktop's viewer, against openers of our own
// making (scripts in a temporary folder): what each outcome says.
#include "DesktopOpener.h"

#include "TestSupport.h"

#include <QCoreApplication>
#include <QFile>
#include <QObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

namespace vesper::test {
namespace {

class DesktopOpenerTest : public ::testing::Test {
public:
    QTemporaryDir dir;
    QObject owner;

    // An opener that writes its arguments, one a line, to args.txt and
    // ends as the shell line says.
    QString opener(const char* name, const std::string& ending)
    {
        const QString path = dir.filePath(QString::fromLatin1(name));
        writeFile(path.toStdString(),
            "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + dir.path().toStdString()
                + "/args.txt'\n" + ending + "\n");
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return path;
    }
    // Opens and waits for the outcome.
    std::optional<QString> open(const QString& program, const QString& file = QStringLiteral("/logs/a b.log"))
    {
        auto outcome = std::make_shared<std::optional<QString>>();
        openWithDesktop(
            owner, file, [outcome](const QString& failure) { *outcome = failure; }, program);
        EXPECT_FALSE(outcome->has_value()) << "said from within the call";
        EXPECT_TRUE(waitUntil([&] { return outcome->has_value(); }));
        return *outcome;
    }
};

TEST_F(DesktopOpenerTest, WhatEachOutcomeSays)
{
    const struct {
        const char* name;
        std::string ending;
        QString expected;
    } cases[] = {
        { "viewer", "exit 0", QString() },
        { "no-handler", "exit 3",
            QStringLiteral("no-handler ended with status 3: no program for this kind of file") },
        { "odd-status", "exit 42", QStringLiteral("odd-status ended with status 42") },
        { "crashing", "kill -SEGV $$", QStringLiteral("crashing stopped abnormally") },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(open(opener(c.name, c.ending)), std::optional<QString>(c.expected));
    }
    // The path is one argument, blanks and all.
    EXPECT_EQ(readFile(dir.filePath(QStringLiteral("args.txt")).toStdString()), "/logs/a b.log\n");
}

TEST_F(DesktopOpenerTest, OpenerThatIsNotThereOrCannotRun)
{
    EXPECT_EQ(open(QStringLiteral("vesper-no-such-opener")),
        std::optional<QString>(QStringLiteral("vesper-no-such-opener was not found")));
    // There, but not a program.
    const QString plain = dir.filePath(QStringLiteral("plain"));
    writeFile(plain.toStdString(), "not a program\n");
    EXPECT_EQ(open(plain), std::optional<QString>(QStringLiteral("plain was not found")));
}

TEST_F(DesktopOpenerTest, OwnerThatGoesFirstHearsNothing)
{
    auto shortLived = std::make_unique<QObject>();
    bool told = false;
    openWithDesktop(
        *shortLived, QStringLiteral("/x.log"), [&told](const QString&) { told = true; },
        opener("slow", "exec sleep 30"));
    shortLived.reset();
    // Anything the event loop still held for it would run now.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    EXPECT_FALSE(told);
}

TEST(XdgOpenStatus, MeaningsOfTheStatusesItGives)
{
    EXPECT_EQ(xdgOpenStatusText(0), QString());
    EXPECT_EQ(xdgOpenStatusText(2), QStringLiteral("the file does not exist"));
    EXPECT_EQ(xdgOpenStatusText(3), QStringLiteral("no program for this kind of file"));
    EXPECT_EQ(xdgOpenStatusText(6), QString());
}

} // namespace
} // namespace vesper::test
