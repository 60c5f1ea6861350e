/*
 * Shows console text with an optional column of times at its left, and reports left clicks and
 * Ctrl+wheel as signals. The column is a child widget in the viewport's margin that stores no
 * times: paintTimeColumn reads them from the blocks' user state at each paint. Changes of font,
 * size or visibility go through updateMargins, and updateRequest keeps the column level with the
 * text.
 */
#include "ConsoleTextArea.h"

#include "ConsoleLineState.h"

#include <QFontDatabase>
#include <QMouseEvent>
#include <QPainter>
#include <QTextBlock>
#include <QTime>
#include <QWheelEvent>

#include <algorithm>

namespace {

// Hands its painting to the text area, because the block geometry it needs is protected in
// QPlainTextEdit.
class TimeColumn final : public QWidget {
public:
    explicit TimeColumn(ConsoleTextArea* area)
        : QWidget(area)
        , area_(area)
    {
        setObjectName(QStringLiteral("timeColumn"));
    }

protected:
    void paintEvent(QPaintEvent* event) override { area_->paintTimeColumn(event); }

private:
    ConsoleTextArea* area_;
};

// Sets the column's width, so it must be as long as the format that paintTimeColumn uses.
const QString timeSample = QStringLiteral("00:00:00.000");

} // namespace

ConsoleTextArea::ConsoleTextArea(QWidget* parent)
    : QPlainTextEdit(parent)
    , timeColumn_(new TimeColumn(this))
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // A font sized in pixels reports -1 points; 10 then serves as the base for zooming.
    basePointSize_ = font.pointSizeF() > 0 ? font.pointSizeF() : 10;
    setFont(font);
    timeColumn_->hide();
    connect(this, &QPlainTextEdit::updateRequest, this, [this](const QRect& rect, int dy) {
        if (!timeShown_)
            return;
        // A non-zero dy means the text was scrolled, so the column's pixels move along and only
        // the uncovered strip is painted.
        if (dy != 0)
            timeColumn_->scroll(0, dy);
        else
            timeColumn_->update(0, rect.y(), timeColumn_->width(), rect.height());
    });
}

int ConsoleTextArea::timeColumnWidth() const
{
    return timeShown_ ? fontMetrics().horizontalAdvance(timeSample) + 10 : 0;
}

void ConsoleTextArea::setTimeColumnShown(bool shown)
{
    if (shown == timeShown_)
        return;
    timeShown_ = shown;
    timeColumn_->setVisible(shown);
    updateMargins();
}

void ConsoleTextArea::setZoomSteps(int steps)
{
    zoom_ = std::clamp(steps, minZoom, maxZoom);
    QFont zoomed = font();
    // Counts from the base size, not the current one, so calls do not add up: with base 10, steps
    // 2 and then 3 give 12 and then 13 points.
    zoomed.setPointSizeF(std::max<qreal>(4, basePointSize_ + zoom_));
    setFont(zoomed);
    updateMargins();
}

void ConsoleTextArea::updateMargins()
{
    setViewportMargins(timeColumnWidth(), 0, 0, 0);
    const QRect area = contentsRect();
    // The viewport's height, not the area's, so the column ends above a horizontal scroll bar.
    timeColumn_->setGeometry(area.left(), area.top(), timeColumnWidth(), viewport()->height());
    timeColumn_->update();
}

void ConsoleTextArea::paintTimeColumn(QPaintEvent* event)
{
    QPainter painter(timeColumn_);
    const QPalette& pal = palette();
    painter.fillRect(event->rect(), pal.color(QPalette::AlternateBase));
    painter.setPen(pal.color(QPalette::PlaceholderText));
    painter.setFont(font());
    // Starting at the first visible block keeps the cost to what is on screen, however long the
    // text is.
    QTextBlock block = firstVisibleBlock();
    qreal top = blockBoundingGeometry(block).translated(contentOffset()).top();
    const int lineHeight = fontMetrics().height();
    while (block.isValid() && top <= event->rect().bottom()) {
        // Hidden blocks take no room, so top must not advance for them.
        if (block.isVisible()) {
            const qreal bottom = top + blockBoundingRect(block).height();
            const ConsoleLineState state = ConsoleLineState::decode(block.userState());
            if (state.msOfDay && bottom >= event->rect().top()) {
                const QString text = QTime::fromMSecsSinceStartOfDay(*state.msOfDay)
                                         .toString(QStringLiteral("HH:mm:ss.zzz"));
                // The box is one text line high, so a wrapped line shows its time beside its first
                // row only.
                painter.drawText(QRectF(4, top, timeColumn_->width() - 6, lineHeight), Qt::AlignLeft, text);
            }
            top = bottom;
        }
        block = block.next();
    }
}

void ConsoleTextArea::resizeEvent(QResizeEvent* event)
{
    QPlainTextEdit::resizeEvent(event);
    updateMargins();
}

void ConsoleTextArea::mousePressEvent(QMouseEvent* event)
{
    // Emitted before the base class acts, so receivers run before the click moves the cursor or
    // clears a selection.
    if (event->button() == Qt::LeftButton)
        Q_EMIT leftPressed();
    QPlainTextEdit::mousePressEvent(event);
}

// Qt sends this event in place of a second press; without the signal here, the second leftReleased
// would have no leftPressed before it.
void ConsoleTextArea::mouseDoubleClickEvent(QMouseEvent* event)
{
    // The second press of a double click: it selects a word.
    if (event->button() == Qt::LeftButton)
        Q_EMIT leftPressed();
    QPlainTextEdit::mouseDoubleClickEvent(event);
}

void ConsoleTextArea::mouseReleaseEvent(QMouseEvent* event)
{
    // The base class goes first here, so the selection is complete when leftReleased is emitted.
    QPlainTextEdit::mouseReleaseEvent(event);
    if (event->button() == Qt::LeftButton)
        Q_EMIT leftReleased();
}

void ConsoleTextArea::wheelEvent(QWheelEvent* event)
{
    if (event->modifiers() & Qt::ControlModifier) {
        // Only the direction counts, one step per event. A purely horizontal movement gives 0 and
        // no signal, but is still accepted, so the text never scrolls while Ctrl is held.
        const int dy = event->angleDelta().y();
        if (dy != 0)
            Q_EMIT zoomWheel(dy > 0 ? 1 : -1);
        event->accept();
        return;
    }
    QPlainTextEdit::wheelEvent(event);
}

void ConsoleTextArea::changeEvent(QEvent* event)
{
    QPlainTextEdit::changeEvent(event);
    // The column's width is measured in the current font, so it must follow font changes made from
    // outside too.
    if (event->type() == QEvent::FontChange)
        updateMargins();
}

// The meta-object code of the class joins this translation unit: compiled
// on its own it would parse the same Qt headers a second time.
#include "moc_ConsoleTextArea.cpp"
