// Where consoles open: the cascade as a pure function of the screen, the
// main window and the frames, and the consoles of the real window.
#include "ServerWindowFixture.h"

#include "ConsolePlacement.h"
#include "WindowFrame.h"

#include <QScreen>

#include <ostream>

namespace vesper::test {
namespace {

// A console of its design size (949 x 425, at least 720 x 200) under a frame
// that is not known yet (the assumed one: a step of 38).
const QSize consoleSize(949, 425);
const QSize consoleMinimum(720, 200);
const QRect fullHd(0, 0, 1920, 1050); // below a panel of 30
// A main window of the design size under the assumed frame.
QRect mainFrameAt(int x, int y, int width = 407, int height = 501)
{
    return { x, y, width, height };
}

struct CascadeCase {
    const char* name;
    QRect screen;
    QRect mainFrame;
    int index;
    QRect expected; // the console's client area
    QMargins frame = assumedFrameMargins;
};

void PrintTo(const CascadeCase& c, std::ostream* out)
{
    *out << c.name;
}

class Cascade : public ::testing::TestWithParam<CascadeCase> { };

TEST_P(Cascade, KeepsBesideTheMainWindowAndOnTheScreen)
{
    const CascadeCase& c = GetParam();
    const ConsolePlacement::Scene scene { c.screen, c.mainFrame, c.frame, consoleSize, consoleMinimum };
    const QRect client = ConsolePlacement::cascadeGeometry(scene, c.index);
    EXPECT_EQ(client, c.expected);
    const QRect frame = client.marginsAdded(c.frame);
    EXPECT_TRUE(c.screen.contains(frame)) << "off the screen";
}

const std::vector<CascadeCase>& cascadeCases()
{
    static const std::vector<CascadeCase> cases {
        // 8 right of the main window, level with its top.
        { "RightOfTheMainWindow", fullHd, mainFrameAt(300, 248), 0, QRect(719, 280, 949, 425) },
        { "OneStepDownAndAcross", fullHd, mainFrameAt(300, 248), 1, QRect(757, 318, 949, 425) },
        { "AcrossStopsAtTheScreenEdge", fullHd, mainFrameAt(300, 248), 8, QRect(967, 584, 949, 425) },
        // Nine fit below the main window's top: the tenth starts over.
        { "ARoundHoldsWhatFitsThenStartsOver", fullHd, mainFrameAt(300, 248), 9, QRect(719, 280, 949, 425) },
        // Only three would fit from the main window's top: the round starts higher.
        { "StartsHigherWhenTheMainWindowIsLow", fullHd, mainFrameAt(300, 560, 407, 461), 0,
            QRect(719, 507, 949, 425) },
        { "LowRoundHoldsFour", fullHd, mainFrameAt(300, 560, 407, 461), 4, QRect(719, 507, 949, 425) },
        { "LeftWhenTheRightHasNoRoom", fullHd, mainFrameAt(1400, 100), 0, QRect(439, 132, 949, 425) },
        { "LeftCascadesAwayFromTheWindow", fullHd, mainFrameAt(1400, 100), 1, QRect(401, 170, 949, 425) },
        { "NarrowerBesideWhenNeitherSideHoldsIt", QRect(0, 0, 1600, 870), mainFrameAt(450, 200), 0,
            QRect(869, 232, 727, 425) },
        // Main window too wide for a console beside it: below, lower, so
        // that four title bars show.
        { "BelowWhenTheMainWindowIsTooWide", fullHd, mainFrameAt(0, 0, 1900, 500), 0,
            QRect(4, 540, 949, 392) },
        { "BelowCascadesAcross", fullHd, mainFrameAt(0, 0, 1900, 500), 3, QRect(118, 654, 949, 392) },
        { "AboveWhenThereIsNoRoomBelow", fullHd, mainFrameAt(0, 540, 1900, 500), 0, QRect(4, 32, 949, 382) },
        // What was seen under Xvfb: a 1600 screen, the main window at its
        // design place. No side holds the console's smallest width: it
        // covers the main window's edge (61 pixels) rather than the list,
        // and the next one shows its title bar above it.
        { "CoversTheMainWindowAsLittleAsItCan", QRect(0, 0, 1600, 900), mainFrameAt(526, 216), 0,
            QRect(876, 248, 720, 425) },
        { "CoveringCascadeGoesDown", QRect(0, 0, 1600, 900), mainFrameAt(526, 216), 1,
            QRect(876, 286, 720, 425) },
        { "MaximisedMainWindowIsCoveredAtTheEdge", fullHd, fullHd, 0, QRect(1196, 32, 720, 425) },
        { "SecondScreen", QRect(1920, 0, 1920, 1080), mainFrameAt(2000, 50), 0, QRect(2419, 82, 949, 425) },
        // A known frame: its title bar sets the step (40 + 6).
        { "KnownTitleBarSetsTheStep", fullHd, mainFrameAt(300, 248), 1, QRect(762, 334, 949, 425),
            QMargins(1, 40, 1, 1) },
        // A frame too thin for a title bar still steps by a usual one (24 + 6).
        { "ThinFrameStillStepsATitleBar", fullHd, mainFrameAt(300, 248), 1, QRect(747, 280, 949, 425),
            QMargins(2, 2, 2, 2) },
    };
    return cases;
}

INSTANTIATE_TEST_SUITE_P(ConsolePlacement, Cascade, ::testing::ValuesIn(cascadeCases()),
    [](const auto& paramInfo) { return std::string(paramInfo.param.name); });

TEST(ConsolePlacementStep, IsATitleBarAndALittleMore)
{
    EXPECT_EQ(ConsolePlacement::cascadeStep(assumedFrameMargins), 38);
    EXPECT_EQ(ConsolePlacement::cascadeStep(QMargins(0, 37, 0, 0)), 43);
    EXPECT_EQ(ConsolePlacement::cascadeStep(QMargins()), 30);
}

// The real window (on the offscreen platform a screen of 800 x 800 and
// frames of 2 pixels): consoles opened from the check list lie on the
// screen, clear of the main window, and each shows its title bar.
TEST_F(ServerWindowTest, ConsolesOpenCascadedClearOfTheMainWindow)
{
    start(standardProperties());
    // Too narrow a screen for a console beside the window: below it.
    form->setGeometry(30, 10, 399, 300);
    ASSERT_TRUE(waitUntil([&] { return form->geometry() == QRect(30, 10, 399, 300); }));
    tick();
    QListWidget& box = *form->theCheckListBox;
    for (int row = 1; row <= 3; ++row)
        box.item(row)->setCheckState(Qt::Checked);
    tick();
    const QRect screen = form->screen()->availableGeometry();
    const QRect mainFrame = frameOf(*form);
    const QMargins frame = frameMarginsOf(*form);
    int index = 0;
    QRect previous;
    for (const int n : { 2, 5, 7 }) {
        SCOPED_TRACE(n);
        TSimpleDebugForm* shown = console(n);
        ASSERT_NE(shown, nullptr);
        const ConsolePlacement::Scene scene { screen, mainFrame, frame,
            QSize(TSimpleDebugForm::initialWidth, TSimpleDebugForm::initialHeight), shown->minimumSize() };
        EXPECT_EQ(shown->geometry(), ConsolePlacement::cascadeGeometry(scene, index++));
        const QRect consoleFrame = shown->geometry().marginsAdded(frame);
        EXPECT_TRUE(screen.contains(consoleFrame));
        EXPECT_FALSE(consoleFrame.intersects(mainFrame));
        if (!previous.isNull()) {
            EXPECT_GE(consoleFrame.top() - previous.top(), frame.top() + 4) << "the title bar above shows";
        }
        previous = consoleFrame;
    }
}

// Beside the main window where the screen has room; placed before it is
// shown, by its client area, so that its frame lands where it was meant to.
TEST_F(ServerWindowTest, ConsoleIsPlacedBesideTheMainWindowBeforeItIsShown)
{
    start(standardProperties());
    form->setGeometry(20, 40, 260, 300);
    ASSERT_TRUE(waitUntil([&] { return form->geometry() == QRect(20, 40, 260, 300); }));
    const QMargins frame = frameMarginsOf(*form);
    const int step = ConsolePlacement::cascadeStep(frame);
    ConsolePlacement placement;
    std::vector<std::unique_ptr<TSimpleDebugForm>> consoles;
    for (int n = 0; n < 3; ++n) {
        auto shown = std::make_unique<TSimpleDebugForm>();
        shown->setMinimumSize(300, 150);
        shown->resize(400, 200);
        placement.place(*shown, n, *form);
        shown->show();
        const QRect meant(frameOf(*form).right() + 1 + ConsolePlacement::gap + n * step + frame.left(),
            frameOf(*form).top() + n * step + frame.top(), 400, 200);
        EXPECT_TRUE(waitUntil([&] { return shown->geometry() == meant; }));
        // Where the platform draws frames (offscreen does), the frame is the
        // one the main window has, around the client area.
        if (shown->frameGeometry() != shown->geometry()) {
            EXPECT_EQ(shown->frameGeometry(), meant.marginsAdded(frame));
        }
        consoles.push_back(std::move(shown));
    }
}

TEST_F(ServerWindowTest, ConsolesComeBackWhereTheyWereWithTheirZoomAndTimeColumn)
{
    start(standardProperties());
    tick();
    QListWidget& box = *form->theCheckListBox;
    box.item(1)->setCheckState(Qt::Checked);
    tick();
    ASSERT_NE(console(2), nullptr);

    // Moved, resized and zoomed by the user, closed, opened again: as it was.
    console(2)->setGeometry(40, 60, 760, 300);
    console(2)->setZoomSteps(3);
    console(2)->setTimeColumnShown(true);
    ASSERT_TRUE(waitUntil([&] { return console(2)->geometry() == QRect(40, 60, 760, 300); }));
    console(2)->closeButtonClick();
    tick();
    ASSERT_EQ(console(2), nullptr);
    box.item(1)->setCheckState(Qt::Checked);
    tick();
    ASSERT_NE(console(2), nullptr);
    EXPECT_TRUE(waitUntil([&] { return console(2)->geometry() == QRect(40, 60, 760, 300); }));
    EXPECT_EQ(console(2)->zoomSteps(), 3);
    EXPECT_TRUE(console(2)->timeColumnShown());
}

} // namespace
} // namespace vesper::test
