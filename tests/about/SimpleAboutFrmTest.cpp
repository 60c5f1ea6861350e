#include "SimpleAboutFrm.h"

#include <QFontMetrics>
#include <QLabel>
#include <QListWidget>
#include <QPixmap>

#include <gtest/gtest.h>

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

} // namespace
} // namespace vesper
