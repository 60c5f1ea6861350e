#pragma once
// Where the server's consoles open: where the user left a client's console
// (earlier in the run, or in an earlier run when a WindowMemory keeps them),
// else cascaded beside the main window, so that new consoles neither cover
// the client list nor hide each other's title bars. A console's zoom and
// time column come back with its place.
#include "WindowMemory.h"

#include <QMargins>
#include <QRect>
#include <QSize>

#include <cstdint>
#include <map>

class QWidget;
class TSimpleDebugForm;

class ConsolePlacement final {
public:
    // Distance from the main window to the consoles beside it.
    static constexpr int gap = 8;
    // Consoles in one round of the cascade; the next one starts over.
    static constexpr int maxCascade = 10;
    // Positions each round offers at the least, where the screen has room:
    // the cascade then starts higher than the main window's top.
    static constexpr int minCascade = 4;

    // What the cascade depends on.
    struct Scene {
        QRect screen; // the screen's free area (QScreen::availableGeometry)
        QRect mainFrame; // the main window's frame
        QMargins frame; // the frame a console gets around its client area
        QSize wanted; // the console's client size
        QSize minimum; // the smallest client size the console takes
    };

    // Down and across from one cascaded console to the next: a title bar
    // (frame.top()) and a little more, never less than a usual title bar.
    static int cascadeStep(const QMargins& frame);

    // The client area (what setGeometry takes) of the index-th cascaded
    // console (from 0). Its frame lies on the screen's free area and outside
    // the main window's frame: right of it where the wanted size fits, else
    // left of it; else on the wider of the two sides, made narrower (never
    // below the minimum); else below or above it, made lower where it must
    // (with room left for minCascade steps). Only where none of these has
    // room does it cover the main window, as little as it can: on the wider
    // side, at the screen's edge, with the minimum width.
    // From one console to the next it goes down by cascadeStep, and away from
    // the main window by as much where the screen has room. Beside the main
    // window a round starts level with its top, or higher where fewer than
    // minCascade consoles would fit below that, and holds as many consoles as
    // fit (maxCascade at most); the next console starts the next round.
    static QRect cascadeGeometry(const Scene& scene, int index);

    // Keeps consoles across runs as well (null: for this run only). The
    // memory must outlive this placement or be unset first.
    void setMemory(vesper::WindowMemory* memory) { memory_ = memory; }

    // Places a console that is not shown yet: its remembered place, size,
    // zoom and time column for that key (client number, -1 for the own
    // console) if there are any, else the next cascade position beside
    // mainWindow with the console's own size.
    void place(TSimpleDebugForm& console, std::int32_t key, const QWidget& mainWindow);
    // Keeps the place, size, zoom and time column of a console, when it is
    // about to go and when the program ends.
    void remember(const TSimpleDebugForm& console, std::int32_t key);

private:
    std::map<std::int32_t, vesper::ConsoleState> remembered_;
    vesper::WindowMemory* memory_ = nullptr;
    int cascaded_ = 0;
};
