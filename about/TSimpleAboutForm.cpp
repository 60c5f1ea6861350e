#include "TSimpleAboutForm.h"

#include "FixedHeightDelegate.h"
#include "FormFont.h"

#include <QCloseEvent>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QPixmap>
#include <QPushButton>

namespace {

// The credit's design font is 20 pixels, bold, fixed pitch. The credit of this
// build is longer than the label at that size, so the size steps down until
// the whole text fits the label rather than being cut off.
QFont creditFont(const QString& text, int width)
{
    QFont font(QStringLiteral("MS Sans Serif"));
    font.setStyleHint(QFont::TypeWriter);
    font.setFixedPitch(true);
    font.setBold(true);
    for (int pixels = 20; pixels >= 8; --pixels) {
        font.setPixelSize(pixels);
        if (QFontMetrics(font).horizontalAdvance(text) <= width - 4)
            break;
    }
    return font;
}

} // namespace

TSimpleAboutForm::TSimpleAboutForm(QWidget* parent)
    : QWidget(parent, Qt::Window)
    , goalLabel(new QLabel(QStringLiteral("goalLabel"), this))
    , autorLabel(new QLabel(QStringLiteral("autorLabel"), this))
    , poweredByImage(new QLabel(this))
    , byIcsLabel(new QLabel(QStringLiteral("Sockets by POSIX and Qt"), this))
    , verListBox(new QListWidget(this))
    , closeButton(new QPushButton(QStringLiteral("&Close"), this))
{
    setObjectName(QStringLiteral("SimpleAboutForm"));
    setWindowTitle(QStringLiteral("SimpleAboutForm"));
    resize(423, 359);
    setFont(vesper::formFont());
    QPalette background = palette();
    background.setColor(QPalette::Window, background.color(QPalette::Button));
    setPalette(background);
    setAutoFillBackground(true);

    // The texts are shown as they stand, never read as markup.
    for (QLabel* label : { goalLabel, autorLabel, byIcsLabel })
        label->setTextFormat(Qt::PlainText);

    goalLabel->setObjectName(QStringLiteral("goalLabel"));
    goalLabel->move(8, 8);
    goalLabel->adjustSize();

    autorLabel->setObjectName(QStringLiteral("autorLabel"));
    autorLabel->move(8, 56);
    autorLabel->adjustSize();

    poweredByImage->setObjectName(QStringLiteral("poweredByImage"));
    poweredByImage->setGeometry(216, 8, 193, 73);
    // The badge is a little smaller than its frame and sits in its top left corner.
    poweredByImage->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    poweredByImage->setPixmap(QPixmap(QStringLiteral(":/about/badge.jpg")));

    byIcsLabel->setObjectName(QStringLiteral("byIcsLabel"));
    byIcsLabel->setGeometry(216, 78, 193, 25);
    byIcsLabel->setFont(creditFont(byIcsLabel->text(), byIcsLabel->width()));
    byIcsLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    QPalette red = byIcsLabel->palette();
    red.setColor(QPalette::Window, Qt::red);
    byIcsLabel->setPalette(red);
    byIcsLabel->setAutoFillBackground(true);

    verListBox->setObjectName(QStringLiteral("verListBox"));
    verListBox->setGeometry(8, 104, 401, 217);
    verListBox->setItemDelegate(new vesper::FixedHeightDelegate(verListBox));
    verListBox->setUniformItemSizes(true);

    closeButton->setObjectName(QStringLiteral("closeButton"));
    closeButton->setGeometry(329, 326, 80, 26);
    connect(closeButton, &QPushButton::clicked, this, &QWidget::close);
}

void TSimpleAboutForm::keyPressEvent(QKeyEvent* event)
{
    // Reaches the window from whichever of its controls has the focus: none
    // of them takes Esc for itself.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

void TSimpleAboutForm::closeEvent(QCloseEvent* event)
{
    FormCloseQuery(event);
}

void TSimpleAboutForm::FormCloseQuery(QCloseEvent* event)
{
    // The owner releases the window at its next cycle; destroying it here,
    // inside its own event, would pull it away under the event loop.
    event->ignore();
    hide();
}

// The meta-object code of the class joins this translation unit: compiled
// on its own it would parse the same Qt headers a second time.
#include "moc_TSimpleAboutForm.cpp"
