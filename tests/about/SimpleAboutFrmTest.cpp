#include "SimpleAboutFrm.h"

#include <QFontMetrics>
#include <QLabel>
#include <QListWidget>
#include <QPixmap>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>

namespace vesper {
namespace {

TEST(SimpleAboutFrm, DesignState)
{
    TSimpleAboutForm form;
    EXPECT_EQ(form.windowTitle(), QStringLiteral("SimpleAboutForm"));
    EXPECT_EQ(form.goalLabel->text(), QStringLiteral("goalLabel"));
    EXPECT_EQ(form.autorLabel->text(), QStringLiteral("autorLabel"));
    EXPECT_EQ(form.verListBox->count(), 0);
    EXPECT_TRUE(form.isWindow());
    // The opener's texts (a contact address, say) are shown as they stand.
    for (const QLabel* label : { form.goalLabel, form.autorLabel, form.byIcsLabel })
        EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->objectName().toStdString();

    // The badge travels inside the library as a JPEG resource.
    const QPixmap badge = form.poweredByImage->pixmap();
    EXPECT_FALSE(badge.isNull());
    EXPECT_EQ(badge.size(), QSize(190, 71));

    // The whole credit shows, not a clipped part of it.
    EXPECT_EQ(form.byIcsLabel->text(), QStringLiteral("Sockets by POSIX and Qt"));
    EXPECT_LE(QFontMetrics(form.byIcsLabel->font()).horizontalAdvance(form.byIcsLabel->text()),
        form.byIcsLabel->width());
    EXPECT_TRUE(form.byIcsLabel->font().bold());
}

// Where no window manager draws a close box, the window still closes: by
// its button, or Esc wherever the focus is. It only hides, as by the box.
TEST(SimpleAboutFrm, CloseButtonAndEscHideIt)
{
    TSimpleAboutForm form;
    EXPECT_EQ(form.closeButton->text().remove(QLatin1Char('&')), QStringLiteral("Close"));
    EXPECT_TRUE(QRect(QPoint(), form.size()).contains(form.closeButton->geometry()));
    EXPECT_FALSE(form.closeButton->geometry().intersects(form.verListBox->geometry()));

    const struct {
        const char* name;
        std::function<void(TSimpleAboutForm&)> close;
    } ways[] = {
        { "ButtonClicked", [](TSimpleAboutForm& f) { QTest::mouseClick(f.closeButton, Qt::LeftButton); } },
        { "EscInTheList", [](TSimpleAboutForm& f) { QTest::keyClick(f.verListBox, Qt::Key_Escape); } },
        { "EscOnTheWindow", [](TSimpleAboutForm& f) { QTest::keyClick(&f, Qt::Key_Escape); } },
    };
    for (const auto& way : ways) {
        SCOPED_TRACE(way.name);
        form.show();
        ASSERT_TRUE(form.isVisible());
        way.close(form);
        EXPECT_TRUE(form.isHidden());
    }
    // Esc with a modifier is another key.
    form.show();
    QTest::keyClick(form.verListBox, Qt::Key_Escape, Qt::ShiftModifier);
    EXPECT_TRUE(form.isVisible());
}

} // namespace
} // namespace vesper
