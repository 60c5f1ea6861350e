#include "ConsolePlacement.h"

#include "TSimpleDebugForm.h"
#include "WindowFrame.h"

#include <QWidget>

#include <algorithm>

namespace {

// Title bars are rarely lower than this; the step is more than a title bar,
// so that the line below the one above shows as well.
constexpr int usualTitleBar = 24;
constexpr int stepBeyondTitleBar = 6;

enum class Side { right, left, below, above };

// The side of the main window the cascade goes to, and the strip of the
// screen's free area on that side (it may be narrower than a console, or
// empty, when no side has room: the console then covers the main window).
struct Choice {
    Side side;
    QRect strip;
};

Choice chooseSide(const ConsolePlacement::Scene& s, QSize wanted, QSize minimum, int step)
{
    const QRect& screen = s.screen;
    const QRect& main = s.mainFrame;
    const int gap = ConsolePlacement::gap;
    const QRect right(QPoint(main.right() + 1 + gap, screen.top()), screen.bottomRight());
    const QRect left(screen.topLeft(), QPoint(main.left() - 1 - gap, screen.bottom()));
    const QRect below(QPoint(screen.left(), main.bottom() + 1 + gap), screen.bottomRight());
    const QRect above(screen.topLeft(), QPoint(screen.right(), main.top() - 1 - gap));
    const Choice wider
        = right.width() >= left.width() ? Choice { Side::right, right } : Choice { Side::left, left };
    const Choice taller
        = below.height() >= above.height() ? Choice { Side::below, below } : Choice { Side::above, above };

    if (right.width() >= wanted.width())
        return { Side::right, right };
    if (left.width() >= wanted.width())
        return { Side::left, left };
    if (wider.strip.width() >= minimum.width())
        return wider;
    if (below.height() >= wanted.height())
        return { Side::below, below };
    if (above.height() >= wanted.height())
        return { Side::above, above };
    // Made lower, but still a cascade whose title bars show.
    if (taller.strip.height() >= minimum.height() + (ConsolePlacement::minCascade - 1) * step)
        return taller;
    return wider;
}

} // namespace

int ConsolePlacement::cascadeStep(const QMargins& frame)
{
    return std::max(frame.top(), usualTitleBar) + stepBeyondTitleBar;
}

QRect ConsolePlacement::cascadeGeometry(const Scene& s, int index)
{
    const QMargins& m = s.frame;
    const QRect& screen = s.screen;
    const QSize border(m.left() + m.right(), m.top() + m.bottom());
    const QSize wanted = s.wanted + border;
    const QSize minimum = s.minimum.boundedTo(s.wanted) + border;
    const int step = cascadeStep(m);
    const Choice choice = chooseSide(s, wanted, minimum, step);
    const bool beside = choice.side == Side::right || choice.side == Side::left;

    // As wide as the side has room for (or, covering the main window, as
    // narrow as it can be); as high as leaves room for minCascade steps.
    const int width
        = std::clamp(beside ? choice.strip.width() : screen.width(), minimum.width(), wanted.width());
    const int height
        = std::clamp(choice.strip.height() - (minCascade - 1) * step, minimum.height(), wanted.height());

    // Down: level with the main window's top beside it, or higher where
    // fewer than minCascade steps would fit below that; a round is as many
    // steps as fit.
    const int highestTop = choice.strip.top();
    const int lowestTop = std::max(highestTop, choice.strip.bottom() + 1 - height);
    const int stepsInStrip = (lowestTop - highestTop) / step + 1;
    const int wantedSteps = std::min({ minCascade, maxCascade, stepsInStrip });
    const int firstTop = std::max(
        highestTop, std::min(beside ? s.mainFrame.top() : highestTop, lowestTop - (wantedSteps - 1) * step));
    const int steps = std::clamp((lowestTop - firstTop) / step + 1, 1, maxCascade);
    const int k = index % steps;
    const int top = firstTop + k * step;

    // Across: away from the main window, as far as the screen has room.
    const int leftmost = screen.left();
    const int rightmost = std::max(leftmost, screen.right() + 1 - width);
    int left = 0;
    switch (choice.side) {
    case Side::right:
        left = std::min(choice.strip.left() + k * step, rightmost);
        break;
    case Side::left:
        left = std::max(choice.strip.right() + 1 - width - k * step, leftmost);
        break;
    case Side::below:
    case Side::above:
        left = std::min(std::clamp(s.mainFrame.left(), leftmost, rightmost) + k * step, rightmost);
        break;
    }
    return QRect(QPoint(left, top), QSize(width, height)).marginsRemoved(m);
}

void ConsolePlacement::place(TSimpleDebugForm& console, std::int32_t key, const QWidget& mainWindow)
{
    std::optional<vesper::ConsoleState> known;
    if (const auto here = remembered_.find(key); here != remembered_.end())
        known = here->second;
    else if (memory_ != nullptr)
        known = memory_->console(key);
    if (known) {
        console.setZoomSteps(known->zoomSteps);
        console.setTimeColumnShown(known->timeColumnShown);
        if (console.restoreGeometry(known->geometry))
            return;
    }
    const QRect screen = vesper::availableAreaOf(mainWindow);
    if (screen.isEmpty())
        return;
    // The console has no frame yet: it will get one like the main window's.
    // It is placed by its client area, which is what a window without a
    // frame can be told; the window manager puts the frame around it.
    const Scene scene { screen, vesper::frameOf(mainWindow), vesper::frameMarginsOf(mainWindow),
        console.size(), console.minimumSize() };
    console.setGeometry(cascadeGeometry(scene, cascaded_));
    ++cascaded_;
}

void ConsolePlacement::remember(const TSimpleDebugForm& console, std::int32_t key)
{
    const vesper::ConsoleState state { console.saveGeometry(), console.zoomSteps(),
        console.timeColumnShown() };
    remembered_[key] = state;
    if (memory_ != nullptr)
        memory_->setConsole(key, state);
}
