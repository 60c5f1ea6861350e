#include "TardigoMain.h"

#include "BlankText.h"
#include "DecimalText.h"
#include "LocalText.h"
#include "OsWrp.h"
#include "SimpleTimer.h"

#include <QLabel>
#include <QTimer>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <iostream>

namespace {

QLabel* makeLabel(QWidget* parent, const char* name, const QString& text, int left, int top)
{
    auto* label = new QLabel(parent);
    label->setObjectName(QLatin1String(name));
    // The command line is shown as it stands, never read as markup.
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    label->move(left, top);
    label->adjustSize();
    return label;
}

// A sign and decimal digits, whatever their size: a delay the user meant as a
// number even when it is too large to be read as one.
bool looksDecimal(const std::string& text)
{
    const std::size_t digits = !text.empty() && (text.front() == '+' || text.front() == '-') ? 1 : 0;
    return text.size() > digits
        && std::all_of(text.begin() + static_cast<std::ptrdiff_t>(digits), text.end(),
            [](char c) { return c >= '0' && c <= '9'; });
}

} // namespace

TTardigoForm::TTardigoForm(const std::vector<std::string>& arguments, QWidget* parent)
    : QMainWindow(parent)
{
    setWindowTitle(QStringLiteral("Tardigo"));
    move(192, 124);
    resize(518, 100);

    auto* client = new QWidget(this);
    client->setBackgroundRole(QPalette::Button);
    client->setAutoFillBackground(true);
    setCentralWidget(client);
    ProgramToExeLabel = makeLabel(client, "ProgramToExeLabel", QStringLiteral("ProgramToExe"), 8, 8);
    SecondsDelayLabel = makeLabel(client, "SecondsDelayLabel", QStringLiteral("SecondsDelayLabel"), 8, 40);

    checkTimer = new QTimer(this);
    checkTimer->setObjectName(QStringLiteral("checkTimer"));
    checkTimer->setInterval(100);
    // Never early: the tick that starts the command comes at or just after the
    // end of the delay, not a tick later.
    checkTimer->setTimerType(Qt::PreciseTimer);
    connect(checkTimer, &QTimer::timeout, this, &TTardigoForm::checkTimerTimer);

    FormCreate(arguments);
    checkTimer->start();
}

TTardigoForm::~TTardigoForm() = default;

void TTardigoForm::FormCreate(const std::vector<std::string>& arguments)
{
    inTick = false;
    delayTimer = std::make_unique<TSimpleTimer>();
    commandLine.clear();

    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (i == 0) {
            // A first argument that is no number leaves the timer stopped, and
            // the first tick closes the window. A number out of range, also one
            // beyond 32 bits, is refused rather than taken for text.
            const auto seconds = vesper::parseDecimalInt32(argument);
            if (seconds && *seconds >= 0 && *seconds <= maxDelaySeconds)
                delayTimer->Start(static_cast<std::uint32_t>(*seconds) * 1000u);
            else if (seconds || looksDecimal(argument))
                reportFailure("Tardigo: delay " + argument + " refused: the delay must be 0 to "
                        + std::to_string(maxDelaySeconds) + " seconds",
                    exitDelayRefused);
        } else {
            if (i > 1)
                commandLine += ' ';
            commandLine += argument;
            programArguments.push_back(argument);
        }
    }
    delayWasRefused = status == exitDelayRefused;
    programText = QStringLiteral("program to exe: ") + vesper::fromLocal8Bit(commandLine);
    // The whole line stays readable however narrow the window is.
    ProgramToExeLabel->setToolTip(programText);
    showProgramText();
}

void TTardigoForm::showProgramText()
{
    const int available = width() - 2 * ProgramToExeLabel->x();
    ProgramToExeLabel->setText(
        ProgramToExeLabel->fontMetrics().elidedText(programText, Qt::ElideMiddle, std::max(available, 0)));
    ProgramToExeLabel->adjustSize();
}

void TTardigoForm::resizeEvent(QResizeEvent* event)
{
    QMainWindow::resizeEvent(event);
    if (ProgramToExeLabel != nullptr)
        showProgramText();
}

void TTardigoForm::checkTimerTimer()
{
    if (inTick)
        return;
    inTick = true;
    CheckTick();
    inTick = false;
}

void TTardigoForm::CheckTick()
{
    if (!delayTimer->IsRunning()) {
        checkTimer->stop();
        close();
    } else if (delayTimer->Expired()) {
        delayTimer->Stop();
        if (!vesper::isBlank(commandLine))
            StartCommandLine();
    } else {
        char number[32];
        std::snprintf(number, sizeof number, "%.15g", delayTimer->RemainingMs());
        SecondsDelayLabel->setText(QStringLiteral("ms until start:  ") + QLatin1String(number));
        SecondsDelayLabel->adjustSize();
    }
}

void TTardigoForm::StartCommandLine()
{
    const auto osWrp = std::make_unique<TOsWrp>();
    std::uint32_t processId = 0;
    std::string failure;
    // Several arguments reach the program untouched, blanks and quotes and
    // all; only a single one is read as a command line, so that a whole line
    // given in one argument ("prog a b") still starts prog with a and b.
    const bool started = programArguments.size() == 1
        ? osWrp->RunProgram(commandLine, processId, failure)
        : osWrp->RunProgram(programArguments, processId, failure);
    if (!started)
        reportFailure("Tardigo: cannot start " + failure, exitStartFailed);
}

void TTardigoForm::reportFailure(std::string line, int exitCode)
{
    diagnosticLine = std::move(line);
    status = exitCode;
    std::cerr << diagnosticLine << std::endl;
}
