// What the server's window keeps from one run to the next: the settings
// file itself, and two windows one after the other on the same file.
#include "ServerWindowFixture.h"

#include "WindowMemory.h"

#include <QDir>
#include <QFileInfo>

namespace vesper::test {
namespace {

TEST(WindowMemory, KeepsWhatItIsGivenInItsFile)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("kept.ini"));
    {
        WindowMemory memory(file);
        EXPECT_TRUE(memory.mainWindowGeometry().isEmpty());
        EXPECT_FALSE(memory.console(3).has_value());
        EXPECT_TRUE(memory.openConsoles().empty());
        memory.setMainWindowGeometry(QByteArray("main"));
        memory.setConsole(3, { QByteArray("three"), -2, true });
        memory.setConsole(-1, { QByteArray("own"), 4, false });
        memory.setOpenConsoles({ 3, -1 });
        EXPECT_TRUE(memory.sync());
    }
    const WindowMemory memory(file);
    EXPECT_EQ(memory.mainWindowGeometry(), QByteArray("main"));
    const auto three = memory.console(3);
    ASSERT_TRUE(three.has_value());
    EXPECT_EQ(three->geometry, QByteArray("three"));
    EXPECT_EQ(three->zoomSteps, -2);
    EXPECT_TRUE(three->timeColumnShown);
    const auto own = memory.console(-1);
    ASSERT_TRUE(own.has_value());
    EXPECT_EQ(own->zoomSteps, 4);
    EXPECT_FALSE(own->timeColumnShown);
    EXPECT_EQ(memory.openConsoles(), (std::vector<std::int32_t> { 3, -1 }));
}

TEST(WindowMemory, ValuesEditedIntoNonsenseCountAsNotKept)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("edited.ini"));
    writeFile(file.toStdString(),
        "[Consoles]\nopen=7, x, 50, -2, 7, -1, 49\n"
        "[Console7]\ngeometry=\nzoomSteps=large\ntimeColumnShown=perhaps\n");
    const WindowMemory memory(file);
    EXPECT_EQ(memory.openConsoles(), (std::vector<std::int32_t> { 7, -1, 49 }));
    const auto seven = memory.console(7);
    ASSERT_TRUE(seven.has_value());
    EXPECT_EQ(seven->zoomSteps, 0);
    EXPECT_FALSE(seven->timeColumnShown);
}

TEST(WindowMemory, UnwritableFileSaysSo)
{
    QTemporaryDir dir;
    // A folder where the file should be.
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("taken.ini")));
    WindowMemory memory(dir.filePath(QStringLiteral("taken.ini")));
    memory.setOpenConsoles({ 1 });
    EXPECT_FALSE(memory.sync());
}

// Every test binary keeps its settings in a folder of its run, never in the
// user's: the program's file lies there.
TEST(WindowMemory, TheUsersFileOfATestIsTheRunsOwn)
{
    const QString configHome = qEnvironmentVariable("XDG_CONFIG_HOME");
    ASSERT_FALSE(configHome.isEmpty());
    EXPECT_TRUE(configHome.startsWith(QDir::tempPath())) << configHome.toStdString();
    EXPECT_EQ(WindowMemory::forUser()->fileName(), configHome + QStringLiteral("/vesper/VesperSrv.ini"));
}

TEST_F(ServerWindowTest, WindowsOpenAtTheEndOfARunOpenAgainWhereTheyWere)
{
    windowMemoryFile = dir.filePath(QStringLiteral("xdg-config/vesper/VesperSrv.ini"));
    start(standardProperties());
    tick();
    QListWidget& box = *form->theCheckListBox;
    box.item(1)->setCheckState(Qt::Checked); // Alpha, client 2
    box.item(2)->setCheckState(Qt::Checked); // Beta, client 5
    tick();
    form->DebugConsole->trigger();
    ASSERT_TRUE(console(2) && console(5) && form->ownDebugForm());

    const QRect mainPlace(60, 40, 420, 500);
    const QRect alphaPlace(500, 30, 760, 300);
    const QRect betaPlace(480, 400, 730, 320);
    form->setGeometry(mainPlace);
    console(2)->setGeometry(alphaPlace);
    console(2)->setZoomSteps(2);
    console(5)->setGeometry(betaPlace);
    console(5)->setTimeColumnShown(true);
    form->ownDebugForm()->setZoomSteps(-1);
    ASSERT_TRUE(waitUntil([&] {
        return form->geometry() == mainPlace && console(2)->geometry() == alphaPlace
            && console(5)->geometry() == betaPlace;
    }));
    form.reset();

    // The next run: the window where it was, the consoles open again once
    // the list is built, checked as if by hand, with their zoom and time.
    start(standardProperties());
    EXPECT_EQ(form->geometry(), mainPlace);
    ASSERT_EQ(console(2), nullptr);
    tick();
    ASSERT_TRUE(console(2) && console(5) && form->ownDebugForm());
    EXPECT_EQ(console(7), nullptr);
    QListWidget& list = *form->theCheckListBox;
    EXPECT_EQ(list.item(1)->checkState(), Qt::Checked);
    EXPECT_EQ(list.item(2)->checkState(), Qt::Checked);
    EXPECT_EQ(list.item(3)->checkState(), Qt::Unchecked);
    EXPECT_TRUE(waitUntil([&] { return console(2)->geometry() == alphaPlace; }));
    EXPECT_TRUE(waitUntil([&] { return console(5)->geometry() == betaPlace; }));
    EXPECT_EQ(console(2)->zoomSteps(), 2);
    EXPECT_FALSE(console(2)->timeColumnShown());
    EXPECT_EQ(console(5)->zoomSteps(), 0);
    EXPECT_TRUE(console(5)->timeColumnShown());
    EXPECT_EQ(form->ownDebugForm()->zoomSteps(), -1);

    // Closed in this run: not opened in the next.
    console(5)->closeButtonClick();
    tick();
    ASSERT_EQ(console(5), nullptr);
    form.reset();
    start(standardProperties());
    tick();
    EXPECT_NE(console(2), nullptr);
    EXPECT_EQ(console(5), nullptr);
}

// A run whose start found no client list keeps the clients' consoles for
// the next one; the own console opens all the same.
TEST_F(ServerWindowTest, ConsolesWaitForARunWithAClientList)
{
    windowMemoryFile = dir.filePath(QStringLiteral("kept.ini"));
    {
        WindowMemory memory(windowMemoryFile);
        memory.setOpenConsoles({ 5, -1 });
        ASSERT_TRUE(memory.sync());
    }
    start(nullptr);
    tick();
    EXPECT_NE(form->ownDebugForm(), nullptr);
    form.reset();
    EXPECT_EQ(WindowMemory(windowMemoryFile).openConsoles(), (std::vector<std::int32_t> { -1, 5 }));

    start(standardProperties());
    tick();
    EXPECT_NE(console(5), nullptr);
    EXPECT_NE(form->ownDebugForm(), nullptr);
}

// A window that keeps nothing writes nothing, in the user's folder or elsewhere.
TEST_F(ServerWindowTest, WindowWithoutAMemoryKeepsNothing)
{
    start(standardProperties());
    tick();
    form->theCheckListBox->item(1)->setCheckState(Qt::Checked);
    tick();
    form.reset();
    EXPECT_FALSE(QFileInfo::exists(WindowMemory::forUser()->fileName()));
}

} // namespace
} // namespace vesper::test
