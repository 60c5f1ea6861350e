#include "ServerAbout.h"

#include "TSimpleAboutForm.h"
#include "VerInfo.h"

#include "TestSupport.h"

#include <QApplication>
#include <QFontMetrics>
#include <QLabel>
#include <QListWidget>
#include <QPointer>
#include <QScreen>

#include <gtest/gtest.h>

namespace vesper {
namespace {

QStringList listLines(const QListWidget& list)
{
    QStringList lines;
    for (int row = 0; row < list.count(); ++row)
        lines << list.item(row)->text();
    return lines;
}

QStringList toQt(const std::vector<std::string>& lines)
{
    QStringList out;
    for (const std::string& line : lines)
        out << QString::fromStdString(line);
    return out;
}

// The main window's part: a parent, and the field that holds the About window.
class AboutFormTest : public ::testing::Test {
protected:
    AboutFormTest() { mainWindow.show(); }
    ~AboutFormTest() override
    {
        VersionInfo = TVersionInfo {};
        VersionInfoRead = false;
    }

    // Runs the main cycle's About step and lets the released window go.
    bool cycle()
    {
        const QPointer<TSimpleAboutForm> before = theAboutForm;
        const bool released = releaseHiddenAboutForm(theAboutForm);
        if (released) {
            EXPECT_TRUE(test::waitUntil([&] { return before.isNull(); }));
        }
        return released;
    }

    QWidget mainWindow;
    QPointer<TSimpleAboutForm> theAboutForm;
};

TEST(ServerAbout, VersionLines)
{
    TVersionInfo read;
    read.Major = 1;
    read.Release = 20;
    read.Build = 65535;
    read.InternalName = "VesperSrv";
    const std::vector<std::string> modules = {
        "  TcpVesperSrvMainFrm_version: 1.000, 03.02.2006",
        "  PropertyEtcUtils_version: 1.000, 03.02.2006",
        "  SimpleAboutFrm_version: 1.000, 03.02.2005",
        "  SimpleDebugFrm_version: V1.000, 03.02.2006",
        "  TcpVesperBase_version: 1.000, 03.02.2006",
        "  TcpIcsSocketWrp_version: 1.000, 03.02.2006",
        "  VerInfo_Version: 1.000, 18.01.2006",
    };
    const struct {
        const char* name;
        TVersionInfo info;
        std::string first;
    } cases[] = {
        { "read", read, "FileVersion: 1.0.20.65535 VesperSrv" },
        { "neutral", TVersionInfo {}, "FileVersion: 0.0.0.0 " },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> expected { c.first };
        expected.insert(expected.end(), modules.begin(), modules.end());
        expected.emplace_back("  ");
        EXPECT_EQ(aboutVersionLines(c.info), expected);
    }
}

TEST_F(AboutFormTest, OpensNotModalWithTheServerTexts)
{
    VersionInfo.Major = 1;
    VersionInfo.InternalName = "VesperSrv";
    ASSERT_TRUE(openAboutForm(theAboutForm, &mainWindow));
    ASSERT_TRUE(theAboutForm);
    TSimpleAboutForm& form = *theAboutForm;
    EXPECT_TRUE(form.isVisible());
    EXPECT_FALSE(form.isModal());
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_EQ(form.parentWidget(), &mainWindow);
    EXPECT_EQ(form.windowTitle(), QStringLiteral("About VesperSrv"));
    EXPECT_EQ(form.goalLabel->text(), QStringLiteral("VesperSrv: debug/log"));
    EXPECT_EQ(form.autorLabel->text(), QString::fromLatin1(aboutContactAddress));
    // Labels are sized to their texts.
    EXPECT_GE(form.autorLabel->width(),
        QFontMetrics(form.autorLabel->font()).horizontalAdvance(form.autorLabel->text()));
    EXPECT_EQ(listLines(*form.verListBox), toQt(aboutVersionLines(VersionInfo)));
    EXPECT_EQ(form.verListBox->count(), 9);
}

// Centred on the main window, and kept within the screen's free area
// wherever the main window is.
TEST_F(AboutFormTest, OpensOnTheMainWindowWithinTheScreen)
{
    const QRect screen = mainWindow.screen()->availableGeometry();
    const struct {
        const char* name;
        QRect mainPlace;
        bool centred;
    } cases[] = {
        { "InTheMiddle", QRect(150, 150, 500, 450), true },
        { "AtTheBottomRight", QRect(screen.right() - 100, screen.bottom() - 80, 300, 200), false },
        { "AtTheTopLeft", QRect(-200, -150, 300, 200), false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        mainWindow.setGeometry(c.mainPlace);
        ASSERT_TRUE(test::waitUntil([&] { return mainWindow.geometry() == c.mainPlace; }));
        ASSERT_TRUE(openAboutForm(theAboutForm, &mainWindow));
        TSimpleAboutForm& form = *theAboutForm;
        ASSERT_TRUE(test::waitUntil([&] { return form.frameGeometry() != form.geometry(); }));
        EXPECT_TRUE(screen.contains(form.frameGeometry()));
        EXPECT_EQ(form.size(), QSize(423, 359));
        if (c.centred) {
            const QPoint offset = form.frameGeometry().center() - mainWindow.frameGeometry().center();
            EXPECT_LE(offset.manhattanLength(), 2);
        }
        form.close();
        ASSERT_TRUE(cycle());
    }
}

TEST_F(AboutFormTest, CloseHidesAndTheNextCycleReleasesOnce)
{
    ASSERT_TRUE(openAboutForm(theAboutForm, &mainWindow));
    const QPointer<TSimpleAboutForm> first = theAboutForm;

    // "About" while the window is shown: nothing happens.
    EXPECT_FALSE(openAboutForm(theAboutForm, &mainWindow));
    EXPECT_EQ(theAboutForm, first);
    EXPECT_FALSE(cycle());

    // The close is refused; the window only hides and waits for the cycle.
    EXPECT_FALSE(first->close());
    ASSERT_FALSE(first.isNull());
    EXPECT_TRUE(first->isHidden());

    // "About" after closing but before the cycle: still nothing.
    EXPECT_FALSE(openAboutForm(theAboutForm, &mainWindow));
    EXPECT_EQ(theAboutForm, first);

    EXPECT_TRUE(cycle());
    EXPECT_TRUE(first.isNull());
    EXPECT_TRUE(theAboutForm.isNull());
    EXPECT_FALSE(cycle()); // "AboutForm closed" is due once only

    ASSERT_TRUE(openAboutForm(theAboutForm, &mainWindow));
    EXPECT_TRUE(theAboutForm->isVisible());
}

TEST_F(AboutFormTest, AHiddenMainWindowDoesNotCountAsClosingTheAboutWindow)
{
    ASSERT_TRUE(openAboutForm(theAboutForm, &mainWindow));
    mainWindow.hide();
    EXPECT_FALSE(cycle());
    mainWindow.show();
    EXPECT_FALSE(cycle());
    EXPECT_TRUE(theAboutForm);
}

TEST_F(AboutFormTest, OpenedAndClosedManyTimesLeavesNothingBehind)
{
    for (int round = 0; round < 200; ++round) {
        ASSERT_TRUE(openAboutForm(theAboutForm, &mainWindow));
        const QPointer<TSimpleAboutForm> form = theAboutForm;
        form->close();
        ASSERT_TRUE(cycle());
        ASSERT_TRUE(form.isNull());
    }
    EXPECT_TRUE(mainWindow.findChildren<TSimpleAboutForm*>().isEmpty());
}

} // namespace
} // namespace vesper
