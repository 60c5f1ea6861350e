#pragma once
// What the window manager adds around a window, as far as the program can
// know it. A window's frame (title bar and borders) is known only once the
// window is shown and the window manager has said how it decorates it, and
// without a window manager there is none at all; a window that is placed
// before it is shown is therefore placed by its client area (setGeometry),
// with the frame assumed to be the one its main window has, or a usual one.
#include <QMargins>
#include <QRect>

class QWidget;

namespace vesper {

// Title bar and borders assumed while no frame is known: a little more than
// most window managers draw, so that a title bar is never taken for smaller
// than it is.
inline constexpr QMargins assumedFrameMargins { 4, 32, 4, 4 };

// The frame around window's client area when it is known (the window is
// shown and has a frame), else assumedFrameMargins.
QMargins frameMarginsOf(const QWidget& window);
// The window's frame: frameGeometry() when its frame is known, else its
// geometry grown by assumedFrameMargins.
QRect frameOf(const QWidget& window);
// The free area (QScreen::availableGeometry) of the screen the window is on,
// or of the primary screen; empty when there is no screen.
QRect availableAreaOf(const QWidget& window);
// frame moved into area, and made smaller where it is larger than area.
QRect keptWithin(QRect frame, const QRect& area);

} // namespace vesper
