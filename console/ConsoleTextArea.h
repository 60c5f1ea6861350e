#pragma once
// The console's text area: a plain text view of its lines, with a column
// that shows each line's receive time, zoom, and word of every user move
// that the console's follow rule must hear of before the view moves.
#include <QPlainTextEdit>
#include <QTextBlock>

class QPaintEvent;
class QResizeEvent;
class QWheelEvent;
class QMouseEvent;

class ConsoleTextArea final : public QPlainTextEdit {
    Q_OBJECT

public:
    static constexpr int minZoom = -6;
    static constexpr int maxZoom = 24;

    explicit ConsoleTextArea(QWidget* parent = nullptr);

    void setTimeColumnShown(bool shown);
    bool timeColumnShown() const { return timeShown_; }
    int timeColumnWidth() const;

    // Points added to the fixed font's size (clamped to minZoom..maxZoom).
    void setZoomSteps(int steps);
    int zoomSteps() const { return zoom_; }

    // The first block drawn at the top of the view.
    QTextBlock topBlock() const { return firstVisibleBlock(); }

    // Paints the time column; called by the column widget.
    void paintTimeColumn(QPaintEvent* event);

Q_SIGNALS:
    // A press of the left button on the text: it may start a selection.
    void leftPressed();
    void leftReleased();
    // Ctrl with the wheel: a zoom step up (+1) or down (-1).
    void zoomWheel(int step);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void updateMargins();

    QWidget* timeColumn_ = nullptr;
    bool timeShown_ = false;
    int zoom_ = 0;
    qreal basePointSize_ = 0;
};
