/*
 * Asks the desktop portal for its colour preference, unwraps the answer and, for a dark one, can
 * switch the application to a dark palette. The query and the switch are separate calls, joined
 * only by the ColorScheme value the caller passes on. Any failure on the way becomes NoPreference,
 * which leaves the application's look unchanged.
 */
#include "DesktopColorScheme.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QStyleFactory>
#include <QVariant>

namespace vesper {

ColorScheme colorSchemeFromPortal(const QVariant& answer)
{
    QVariant value = answer;
    // Read() wraps the setting in one variant more than ReadOne(); take off
    // as many as there are.
    for (int depth = 0; depth < 4 && value.userType() == qMetaTypeId<QDBusVariant>(); ++depth)
        value = value.value<QDBusVariant>().variant();
    // A variant holding a variant holding 1 has lost both wrappers here and gives Dark. A value
    // that is no number, or is still wrapped after four rounds, leaves ok false.
    bool ok = false;
    const uint scheme = value.toUInt(&ok);
    if (!ok)
        return ColorScheme::NoPreference;
    return scheme == 1 ? ColorScheme::Dark : scheme == 2 ? ColorScheme::Light : ColorScheme::NoPreference;
}

ColorScheme desktopColorScheme(int timeoutMs)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return ColorScheme::NoPreference;
    QDBusMessage read = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.portal.Desktop"),
        QStringLiteral("/org/freedesktop/portal/desktop"), QStringLiteral("org.freedesktop.portal.Settings"),
        QStringLiteral("Read"));
    read << QStringLiteral("org.freedesktop.appearance") << QStringLiteral("color-scheme");
    // Blocks the calling thread until the reply or the timeout; a timeout arrives as an error
    // message, which the type check below turns away.
    const QDBusMessage reply = bus.call(read, QDBus::Block, timeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return ColorScheme::NoPreference;
    return colorSchemeFromPortal(reply.arguments().constFirst());
}

QPalette darkPalette()
{
    QPalette dark;
    const QColor window(45, 45, 48);
    const QColor base(30, 30, 32);
    const QColor text(225, 225, 225);
    dark.setColor(QPalette::Window, window);
    dark.setColor(QPalette::WindowText, text);
    dark.setColor(QPalette::Base, base);
    dark.setColor(QPalette::AlternateBase, QColor(40, 40, 44));
    dark.setColor(QPalette::ToolTipBase, window);
    dark.setColor(QPalette::ToolTipText, text);
    dark.setColor(QPalette::PlaceholderText, QColor(150, 150, 150));
    dark.setColor(QPalette::Text, text);
    dark.setColor(QPalette::Button, window);
    dark.setColor(QPalette::ButtonText, text);
    dark.setColor(QPalette::BrightText, QColor(255, 80, 80));
    dark.setColor(QPalette::Link, QColor(110, 170, 255));
    dark.setColor(QPalette::Highlight, QColor(60, 110, 180));
    dark.setColor(QPalette::HighlightedText, Qt::white);
    dark.setColor(QPalette::Light, QColor(70, 70, 74));
    dark.setColor(QPalette::Midlight, QColor(58, 58, 62));
    dark.setColor(QPalette::Mid, QColor(38, 38, 40));
    dark.setColor(QPalette::Dark, QColor(25, 25, 27));
    dark.setColor(QPalette::Shadow, Qt::black);
    const QColor disabled(120, 120, 120);
    // Comes after the settings above, because setColor() without a group writes all groups and
    // would overwrite the grey.
    for (const QPalette::ColorRole role : { QPalette::WindowText, QPalette::Text, QPalette::ButtonText })
        dark.setColor(QPalette::Disabled, role, disabled);
    return dark;
}

bool applyColorScheme(QApplication& app, ColorScheme scheme)
{
    // Lightness runs from 0 to 255. The Base of darkPalette(), (30, 30, 32), has 31, so a second
    // call finds the palette dark already and returns false.
    if (scheme != ColorScheme::Dark || QApplication::palette().color(QPalette::Base).lightness() < 128)
        return false;
    // The platform's own style may draw with fixed light colours; Fusion
    // draws with the palette.
    if (QStyle* fusion = QStyleFactory::create(QStringLiteral("Fusion")))
        QApplication::setStyle(fusion);
    // Set after the style, so that the dark palette has the last word. It is set even if Fusion
    // could not be created.
    app.setPalette(darkPalette());
    return true;
}

} // namespace vesper
