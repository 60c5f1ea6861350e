#pragma once
// Whether the desktop wants dark windows, and a palette that says so. The
// desktops (GNOME, KDE, others) publish the user's choice through the
// freedesktop settings portal as "org.freedesktop.appearance color-scheme";
// Qt 6.4 does not read it, so a program would stay light on a dark desktop.
#include <QPalette>

class QApplication;
class QVariant;

namespace vesper {

enum class ColorScheme { NoPreference, Dark, Light };

// The portal's answer (a number, possibly wrapped in D-Bus variants):
// 1 asks for dark, 2 for light, anything else says nothing.
ColorScheme colorSchemeFromPortal(const QVariant& answer);

// Asks the portal on the session bus, waiting at most timeoutMs; no bus,
// no portal or no answer in time is NoPreference.
ColorScheme desktopColorScheme(int timeoutMs = 300);

// A dark palette with the roles the program's windows use; the disabled
// group greyed.
QPalette darkPalette();

// Gives the application the Fusion style with darkPalette() when the scheme
// is Dark and the current palette is light; otherwise leaves it alone.
// True when it changed something.
bool applyColorScheme(QApplication& app, ColorScheme scheme);

} // namespace vesper
