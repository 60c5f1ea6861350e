#pragma once
// Where the server's consoles open: where the user left a client's console
// earlier in the run, else cascaded beside the main window, so that new
// consoles neither cover the client list nor pile up on one spot.
#include <QByteArray>
#include <QPoint>
#include <QRect>
#include <QSize>

#include <cstdint>
#include <map>

class QWidget;

class ConsolePlacement final {
public:
    // Distance from the main window and from one cascaded console to the next.
    static constexpr int gap = 8;
    static constexpr int step = 28;
    static constexpr int maxCascade = 10;

    // Top-left corner of the frame of the index-th cascaded console (from 0),
    // for a main window whose frame is mainFrame, on a screen whose free area
    // is screen: beside the main window, on the side where it fits, going
    // down and across by one step each, and always on the screen.
    static QPoint cascadePosition(const QRect& mainFrame, const QRect& screen, QSize frame, int index);

    // Places a console that is not shown yet: its remembered place and size
    // for that key (client number, -1 for the own console) if there is one,
    // else the next cascade position beside mainWindow.
    void place(QWidget& console, std::int32_t key, const QWidget& mainWindow);
    // Keeps the place and size of a console that is about to go.
    void remember(const QWidget& console, std::int32_t key);

private:
    std::map<std::int32_t, QByteArray> remembered_;
    int cascaded_ = 0;
};
