#include "ClientStateMark.h"

#include <QIcon>
#include <QListWidgetItem>
#include <QPainter>
#include <QPixmap>

namespace vesper {

namespace {

QIcon markIcon(bool connected, std::optional<QColor> consoleColor)
{
    QPixmap pixmap(clientMarkWidth, clientMarkHeight);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    // The swatch: the console's colour, or an empty box for a console that
    // keeps the default background.
    painter.setPen(QColor(90, 90, 90));
    painter.setBrush(consoleColor ? QBrush(*consoleColor) : QBrush(Qt::NoBrush));
    painter.drawRect(QRectF(0.5, 1.5, 11, 11));
    // The state: a filled green dot, or a hollow grey ring.
    const QRectF dot(15.5, 1.5, 11, 11);
    if (connected) {
        painter.setPen(QColor(0, 100, 0));
        painter.setBrush(QColor(40, 180, 40));
    } else {
        painter.setPen(QPen(QColor(120, 120, 120), 2));
        painter.setBrush(Qt::NoBrush);
    }
    painter.drawEllipse(dot.adjusted(0.5, 0.5, -0.5, -0.5));
    painter.end();
    return QIcon(pixmap);
}

} // namespace

void showClientState(QListWidgetItem& item, bool connected, std::optional<QColor> consoleColor)
{
    const QString state = connected ? QStringLiteral("connected") : QStringLiteral("offline");
    const QString colour = consoleColor ? consoleColor->name() : QString();
    const QString key = state + QLatin1Char(' ') + colour;
    // Redrawn only on a change: the cycle asks every 100 ms.
    if (item.data(clientStateRole + 1).toString() == key)
        return;
    item.setData(clientStateRole, state);
    item.setData(clientStateRole + 1, key);
    item.setIcon(markIcon(connected, consoleColor));
    item.setToolTip(state);
}

} // namespace vesper
