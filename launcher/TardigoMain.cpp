#include "TardigoMain.h"

#include "BlankText.h"
#include "Clock.h"
#include "DecimalText.h"
#include "LocalText.h"
#include "OsWrp.h"
#include "SimpleTimer.h"

#include <QLabel>
#include <QTimer>

#include <algorithm>
#include <cstddef>
#include <cstdint>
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

constexpr int tickMs = 100;

// What is left of a delay of delayMs that began at startTick (now when not
// given), for a countdown started now.
std::uint32_t delayLeftMs(std::int64_t delayMs, std::optional<std::uint32_t> startTick)
{
    if (!startTick)
        return static_cast<std::uint32_t>(delayMs);
    // The counter's difference read as signed: a start a moment ahead of the
    // reading (rounded up to the millisecond) adds to the delay.
    const auto since = static_cast<std::int32_t>(vesper::tickCount() - *startTick);
    return static_cast<std::uint32_t>(std::clamp<std::int64_t>(delayMs - since, 0, UINT32_MAX));
}

} // namespace

TTardigoForm::TTardigoForm(const std::vector<std::string>& arguments,
    std::optional<std::uint32_t> countdownStartTick, QWidget* parent)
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
    // Never early: the tick that starts the command comes at or just after the
    // end of the delay. Each tick sets the time to the next one, so a late
    // tick does not move the rest.
    checkTimer->setTimerType(Qt::PreciseTimer);
    checkTimer->setSingleShot(true);
    connect(checkTimer, &QTimer::timeout, this, &TTardigoForm::onCheckTimer);

    FormCreate(arguments, countdownStartTick);
    checkTimer->start(nextTickMs());
}

TTardigoForm::~TTardigoForm() = default;

void TTardigoForm::FormCreate(
    const std::vector<std::string>& arguments, std::optional<std::uint32_t> countdownStartTick)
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
                delayTimer->Start(
                    delayLeftMs(static_cast<std::int64_t>(*seconds) * 1000, countdownStartTick));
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

void TTardigoForm::onCheckTimer()
{
    checkTimerTimer();
    if (!closing)
        checkTimer->start(nextTickMs());
}

int TTardigoForm::nextTickMs()
{
    if (closing || !delayTimer->IsRunning())
        return tickMs;
    // The milliseconds left are whole: the counter reads whole milliseconds.
    const double remaining = delayTimer->RemainingMs();
    if (remaining <= 0)
        return 0;
    const auto pastGrid = static_cast<int>(static_cast<std::int64_t>(remaining) % tickMs);
    return pastGrid == 0 ? tickMs : pastGrid;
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
        closing = true;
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

// The meta-object code of the class joins this translation unit: compiled
// on its own it would parse the same Qt headers a second time.
#include "moc_TardigoMain.cpp"
