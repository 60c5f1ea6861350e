#include "FlashnoteFrm.h"

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace {

// The one-second ticks are given by hand: the form's own timer is stopped
// once it has been seen to run.
std::unique_ptr<TFlashnoteForm> makeForm(const std::vector<std::string>& arguments)
{
    QApplication::setQuitOnLastWindowClosed(false);
    auto form = std::make_unique<TFlashnoteForm>(arguments);
    auto* timer = form->findChild<QTimer*>(QStringLiteral("timeoutTimer"));
    EXPECT_TRUE(timer && timer->isActive() && timer->interval() == 1000);
    if (timer)
        timer->stop();
    form->show();
    return form;
}

QLabel* contentOf(TFlashnoteForm& form)
{
    return form.findChild<QLabel*>(QStringLiteral("contentLabel"));
}

struct NoteCase {
    std::string name;
    std::vector<std::string> arguments;
    QString text;
    int closingTick;
};

void PrintTo(const NoteCase& c, std::ostream* os)
{
    *os << c.name;
}

const std::vector<NoteCase> noteCases = {
    { "NoArguments", {}, QString(), 16 },
    { "SecondsThenTwoLines", { "5", "first", "second" }, QStringLiteral("first\r\nsecond\r\n"), 6 },
    { "TwoLinesDefaultSeconds", { "first", "second" }, QStringLiteral("first\r\nsecond\r\n"), 16 },
    { "Zero", { "0" }, QString(), 1 },
    { "Negative", { "-3" }, QString(), 1 },
    { "OnlyTheFirstNumberCounts", { "10", "20" }, QStringLiteral("20\r\n"), 11 },
    { "TooLargeIsText", { "2147483648", "x" }, QStringLiteral("2147483648\r\nx\r\n"), 16 },
    { "NumberWithLettersIsText", { "5x" }, QStringLiteral("5x\r\n"), 16 },
    { "HexIsText", { "0x5" }, QStringLiteral("0x5\r\n"), 16 },
    { "LeadingBlankIsText", { " 5" }, QStringLiteral(" 5\r\n"), 16 },
    { "PlusSign", { "+1", "a b" }, QStringLiteral("a b\r\n"), 2 },
    { "EmptyLinesStay", { "1", "", "x" }, QStringLiteral("\r\nx\r\n"), 2 },
    // The lowest count must not wrap to the highest when a tick takes one off.
    { "LowestCount", { "-2147483648" }, QString(), 1 },
};

class FlashnoteCases : public ::testing::TestWithParam<NoteCase> { };

} // namespace

TEST_P(FlashnoteCases, ShowsTheLinesAndClosesAtTheTickAfterTheCount)
{
    const NoteCase& c = GetParam();
    const auto form = makeForm(c.arguments);
    EXPECT_EQ(contentOf(*form)->text(), c.text);
    for (int tick = 1; tick < c.closingTick; ++tick) {
        form->timeoutTimerTimer();
        ASSERT_TRUE(form->isVisible()) << "closed early, at tick " << tick;
    }
    form->timeoutTimerTimer();
    EXPECT_FALSE(form->isVisible());
}

INSTANTIATE_TEST_SUITE_P(Cases, FlashnoteCases, ::testing::ValuesIn(noteCases),
    [](const auto& paramInfo) { return paramInfo.param.name; });

TEST(FlashnoteForm, LinesStandAtTheTopLeftAsPlainTextWithoutWrapping)
{
    std::string longLine;
    for (int i = 0; i < 40; ++i)
        longLine += "wrap me ";
    const auto form = makeForm({ "3", "<b>first</b>", longLine });
    EXPECT_EQ(form->windowTitle(), QStringLiteral("Glimpsy"));
    QLabel* label = contentOf(*form);
    EXPECT_EQ(label->geometry(), QRect(8, 8, 353, 289));
    EXPECT_EQ(label->textFormat(), Qt::PlainText);
    EXPECT_FALSE(label->wordWrap());

    // Rendered: ink in the first two text lines only, none below them, so the
    // text starts at the top rather than the middle, and the long line is cut
    // at the edge instead of wrapping onto a third line.
    const QImage image = label->grab().toImage();
    const int lineHeight = label->fontMetrics().lineSpacing() * image.height() / label->height();
    const QRgb background = image.pixel(image.width() - 1, image.height() - 1);
    auto inkInRows = [&](int top, int bottom) {
        for (int y = top; y < bottom; ++y)
            for (int x = 0; x < image.width(); ++x)
                if (image.pixel(x, y) != background)
                    return true;
        return false;
    };
    EXPECT_TRUE(inkInRows(0, lineHeight));
    EXPECT_TRUE(inkInRows(lineHeight, 2 * lineHeight));
    EXPECT_FALSE(inkInRows(2 * lineHeight + 2, image.height()));
}
