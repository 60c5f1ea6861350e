#include "FlashnoteFrm.h"

#include "DecimalText.h"
#include "LocalText.h"

#include <QLabel>
#include <QTimer>

#include <limits>

TFlashnoteForm::TFlashnoteForm(const std::vector<std::string>& arguments, QWidget* parent)
    : QMainWindow(parent)
{
    setWindowTitle(QStringLiteral("Glimpsy"));
    move(192, 124);
    resize(377, 337);

    auto* client = new QWidget(this);
    client->setBackgroundRole(QPalette::Button);
    client->setAutoFillBackground(true);
    setCentralWidget(client);

    contentLabel = new QLabel(client);
    contentLabel->setObjectName(QStringLiteral("contentLabel"));
    // The arguments are shown as they stand, never read as markup; text that
    // does not fit is cut off at the label's edges rather than wrapped.
    contentLabel->setTextFormat(Qt::PlainText);
    contentLabel->setWordWrap(false);
    contentLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    contentLabel->setGeometry(8, 8, 353, 289);
    contentLabel->setText(QStringLiteral("contentLabel"));

    timeoutTimer = new QTimer(this);
    timeoutTimer->setObjectName(QStringLiteral("timeoutTimer"));
    timeoutTimer->setInterval(1000);
    connect(timeoutTimer, &QTimer::timeout, this, &TFlashnoteForm::timeoutTimerTimer);

    FormCreate(arguments);
    timeoutTimer->start();
}

void TFlashnoteForm::FormCreate(const std::vector<std::string>& arguments)
{
    secondsLeft = 15;
    contentLabel->setText(QString());

    std::string text;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        if (i == 0) {
            if (const auto seconds = vesper::parseDecimalInt32(arguments[i])) {
                secondsLeft = *seconds;
                continue;
            }
        }
        text += arguments[i];
        text += "\r\n";
    }
    contentLabel->setText(vesper::fromLocal8Bit(text));
}

void TFlashnoteForm::timeoutTimerTimer()
{
    // The lowest count is already "below 0" and must not wrap around to the
    // highest when one is taken off.
    if (secondsLeft > std::numeric_limits<std::int32_t>::min())
        --secondsLeft;
    if (secondsLeft < 0) {
        timeoutTimer->stop();
        close();
    }
}

// The meta-object code of the class joins this translation unit: compiled
// on its own it would parse the same Qt headers a second time.
#include "moc_FlashnoteFrm.cpp"
