#include "ConsolePlacement.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <algorithm>

QPoint ConsolePlacement::cascadePosition(const QRect& mainFrame, const QRect& screen, QSize frame, int index)
{
    const int rightX = mainFrame.right() + 1 + gap;
    const int leftX = mainFrame.left() - gap - frame.width();
    const bool fitsRight = rightX + frame.width() - 1 <= screen.right();
    const bool fitsLeft = leftX >= screen.left();
    // Where neither side has room, the side with more of it.
    const bool right
        = fitsRight || (!fitsLeft && screen.right() - mainFrame.right() >= mainFrame.left() - screen.left());

    // As many steps as keep the console's bottom on the screen.
    const int roomBelow = screen.bottom() - (mainFrame.top() + frame.height() - 1);
    const int steps = std::clamp(roomBelow / step + 1, 1, maxCascade);
    const int k = index % steps;

    const int x = right ? rightX + k * step : leftX - k * step;
    const int y = mainFrame.top() + k * step;
    return { std::clamp(x, screen.left(), std::max(screen.left(), screen.right() - frame.width() + 1)),
        std::clamp(y, screen.top(), std::max(screen.top(), screen.bottom() - frame.height() + 1)) };
}

void ConsolePlacement::place(QWidget& console, std::int32_t key, const QWidget& mainWindow)
{
    const auto known = remembered_.find(key);
    if (known != remembered_.end() && console.restoreGeometry(known->second))
        return;
    const QScreen* screen
        = mainWindow.screen() != nullptr ? mainWindow.screen() : QGuiApplication::primaryScreen();
    if (screen == nullptr)
        return;
    // The console has no frame yet: it will get one like the main window's.
    const QSize decoration = mainWindow.frameGeometry().size() - mainWindow.size();
    console.move(cascadePosition(
        mainWindow.frameGeometry(), screen->availableGeometry(), console.size() + decoration, cascaded_));
    ++cascaded_;
}

void ConsolePlacement::remember(const QWidget& console, std::int32_t key)
{
    remembered_[key] = console.saveGeometry();
}
