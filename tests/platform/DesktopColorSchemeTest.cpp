/*
 * Follows the desktop's colour preference from the portal's answer to the look of the application.
 * The first test feeds hand-made answers to colorSchemeFromPortal, the second asks for the scheme
 * with no bus to answer, and the third applies schemes to the running QApplication. Palette and
 * style belong to the whole process, so the last test saves them first and restores them at the
 * end.
 */
#include "DesktopColorScheme.h"

#include <QApplication>
#include <QDBusVariant>
#include <QStyle>

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

using vesper::ColorScheme;

// The number may be bare or inside one or two QDBusVariant layers, and must come out the same: 1
// is dark, 2 is light. Whatever else arrives, be it 0, 7, a string or an invalid QVariant, ends as
// NoPreference.
TEST(DesktopColorSchemeTest, ThePortalsAnswerIsReadThroughItsVariants)
{
    const struct {
        const char* name;
        QVariant answer;
        ColorScheme scheme;
    } cases[] = {
        { "dark", QVariant::fromValue(QDBusVariant(QVariant(1u))), ColorScheme::Dark },
        { "light", QVariant::fromValue(QDBusVariant(QVariant(2u))), ColorScheme::Light },
        { "no preference", QVariant::fromValue(QDBusVariant(QVariant(0u))), ColorScheme::NoPreference },
        { "wrapped twice (Read)",
            QVariant::fromValue(QDBusVariant(QVariant::fromValue(QDBusVariant(QVariant(1u))))),
            ColorScheme::Dark },
        { "bare", QVariant(1u), ColorScheme::Dark },
        { "a number the portal does not define", QVariant(7u), ColorScheme::NoPreference },
        { "not a number", QVariant::fromValue(QDBusVariant(QVariant(QStringLiteral("dark")))),
            ColorScheme::NoPreference },
        { "nothing", QVariant(), ColorScheme::NoPreference },
    };
    for (const auto& c : cases)
        EXPECT_EQ(vesper::colorSchemeFromPortal(c.answer), c.scheme) << c.name;
}

TEST(DesktopColorSchemeTest, WithoutASessionBusThereIsNoPreference)
{
    // The test's own bus, where nobody listens: the question fails at once.
    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/vesper-test-bus", 1);
    EXPECT_EQ(vesper::desktopColorScheme(), ColorScheme::NoPreference);
}

TEST(DesktopColorSchemeTest, ADarkDesktopGetsADarkPaletteOnce)
{
    auto& app = *qobject_cast<QApplication*>(QCoreApplication::instance());
    const QPalette light = QApplication::palette();
    const QString styleBefore = QApplication::style()->name();
    // The test needs a light start; with a dark palette already in place, the Dark call below
    // would have nothing to change and return false.
    ASSERT_GE(light.color(QPalette::Base).lightness(), 128);
    EXPECT_FALSE(vesper::applyColorScheme(app, ColorScheme::Light));
    EXPECT_FALSE(vesper::applyColorScheme(app, ColorScheme::NoPreference));
    EXPECT_EQ(QApplication::palette().color(QPalette::Base), light.color(QPalette::Base));

    EXPECT_TRUE(vesper::applyColorScheme(app, ColorScheme::Dark));
    const QPalette dark = QApplication::palette();
    // Lightness runs from 0 to 255, so these bounds ask for a clearly dark ground and clearly
    // light text without fixing exact colours.
    EXPECT_LT(dark.color(QPalette::Base).lightness(), 64);
    EXPECT_GT(dark.color(QPalette::Text).lightness(), 192);
    EXPECT_EQ(QApplication::style()->name(), QStringLiteral("fusion"));
    // Already dark: nothing more to do.
    EXPECT_FALSE(vesper::applyColorScheme(app, ColorScheme::Dark));
    // Later tests in this program see the look they started with.
    QApplication::setStyle(styleBefore);
    app.setPalette(light);
}

} // namespace
