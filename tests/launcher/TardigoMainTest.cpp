#include "TardigoMain.h"
#include "Clock.h"
#include "TestSupport.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <sstream>

using namespace std::chrono_literals;

namespace {

using vesper::test::testProgramPath;
using vesper::test::waitUntil;

const std::string missingProgram = "no-such-program-vesper";
const std::string startFailure = "Tardigo: cannot start " + missingProgram + ": No such file or directory";

// Every window here runs under a manual tick counter, and its ticks are given
// by hand: the form's own 100 ms timer is stopped once it has been seen to run.
class TardigoForm : public ::testing::Test {
protected:
    void SetUp() override
    {
        QApplication::setQuitOnLastWindowClosed(false);
        ASSERT_TRUE(dir.isValid());
    }

    // startTick: where the delay runs from; the form's creation when not given.
    std::unique_ptr<TTardigoForm> makeForm(
        const std::vector<std::string>& arguments, std::optional<std::uint32_t> startTick = std::nullopt)
    {
        auto form = std::make_unique<TTardigoForm>(arguments, startTick);
        auto* timer = form->findChild<QTimer*>(QStringLiteral("checkTimer"));
        EXPECT_TRUE(timer && timer->isActive());
        firstTickMs = timer ? timer->interval() : -1;
        if (timer)
            timer->stop();
        form->show();
        return form;
    }

    void tick(TTardigoForm& form)
    {
        clock.advance(100ms);
        form.checkTimerTimer();
    }

    static QString text(TTardigoForm& form, const char* label)
    {
        return form.findChild<QLabel*>(QLatin1String(label))->text();
    }
    static QString countdown(int ms) { return QStringLiteral("ms until start:  ") + QString::number(ms); }

    std::string path(const char* name) const { return dir.filePath(QLatin1String(name)).toStdString(); }
    bool exists(const std::string& file) const { return QFileInfo::exists(QString::fromStdString(file)); }

    vesper::ManualClock clock;
    vesper::ScopedClock scope { clock };
    QTemporaryDir dir;
    // What the form's own timer was set to at creation.
    int firstTickMs = -1;
};

} // namespace

TEST_F(TardigoForm, ShowsTheCommandLineAboveTheCountdown)
{
    const auto form = makeForm({ "3", "prog", "an arg", "<b>x</b>" });
    EXPECT_EQ(form->windowTitle(), QStringLiteral("Tardigo"));
    const auto* program = form->findChild<QLabel*>(QStringLiteral("ProgramToExeLabel"));
    const auto* seconds = form->findChild<QLabel*>(QStringLiteral("SecondsDelayLabel"));
    ASSERT_TRUE(program && seconds);
    // Joined by single blanks, no quotes put back, shown as text not markup.
    EXPECT_EQ(program->text(), QStringLiteral("program to exe: prog an arg <b>x</b>"));
    EXPECT_EQ(program->textFormat(), Qt::PlainText);
    EXPECT_EQ(seconds->text(), QStringLiteral("SecondsDelayLabel"));
    EXPECT_EQ(program->pos(), QPoint(8, 8));
    EXPECT_EQ(seconds->pos(), QPoint(8, 40));
    EXPECT_LE(program->geometry().bottom(), seconds->geometry().top());
    EXPECT_GE(program->width(), program->fontMetrics().horizontalAdvance(program->text()));
}

TEST_F(TardigoForm, CountsDownAcrossAWrapTriesTheStartOnTimeAndClosesOneTickLater)
{
    // The countdown starts 150 ms before the tick counter wraps to 0. A program
    // that cannot start shows, through the failure line, the very tick at which
    // the start is tried.
    clock.setTick(0xFFFFFFFFu - 149);
    const auto form = makeForm({ "3", missingProgram, "x" });
    for (int t = 1; t < 30; ++t) {
        tick(*form);
        ASSERT_EQ(text(*form, "SecondsDelayLabel"), countdown(3000 - 100 * t)) << "tick " << t;
        ASSERT_EQ(form->diagnostic(), "") << "tick " << t;
    }
    tick(*form);
    EXPECT_EQ(form->diagnostic(), startFailure);
    EXPECT_EQ(form->exitStatus(), TTardigoForm::exitStartFailed);
    EXPECT_TRUE(form->isVisible());
    EXPECT_EQ(text(*form, "SecondsDelayLabel"), countdown(100));
    tick(*form);
    EXPECT_FALSE(form->isVisible());
}

namespace {

// A delay that runs from a given start, as the program's start is given: the
// first tick comes when the time left is a whole number of ticks, so that a
// tick falls on the end of the delay.
struct StartCase {
    const char* name;
    std::string delay;
    std::optional<int> startedMsAgo; // none: from the window's creation
    int firstTickMs;
    int firstCountdown; // -1: the first tick tries the start
};

const std::vector<StartCase> startCases = {
    { "FromCreation", "1", std::nullopt, 100, 900 },
    { "StartedBeforeTheWindow", "1", 250, 50, 700 },
    { "StartAMomentAheadOfTheCounter", "1", -3, 3, 1000 },
    { "OnlyMillisecondsLeft", "1", 999, 1, -1 },
    { "OverBeforeTheWindowWasMade", "1", 1500, 0, -1 },
    { "ZeroDelay", "0", std::nullopt, 0, -1 },
    { "LongDelay", "2147483", 77, 23, 2'147'482'900 },
};

void PrintTo(const StartCase& c, std::ostream* out)
{
    *out << c.name;
}

class TardigoStart : public TardigoForm, public ::testing::WithParamInterface<StartCase> { };

} // namespace

TEST_P(TardigoStart, FirstTickFallsOnTheTickGridOfTheDelaysEnd)
{
    const StartCase& c = GetParam();
    std::optional<std::uint32_t> startTick;
    if (c.startedMsAgo)
        startTick = clock.tickCount() - static_cast<std::uint32_t>(*c.startedMsAgo);
    const auto form = makeForm({ c.delay, missingProgram }, startTick);
    EXPECT_EQ(firstTickMs, c.firstTickMs);

    clock.advance(std::chrono::milliseconds(c.firstTickMs));
    form->checkTimerTimer();
    if (c.firstCountdown >= 0) {
        EXPECT_EQ(text(*form, "SecondsDelayLabel"), countdown(c.firstCountdown));
        EXPECT_EQ(form->diagnostic(), "");
        EXPECT_EQ(form->nextTickMs(), 100);
    } else {
        EXPECT_EQ(form->diagnostic(), startFailure);
        EXPECT_TRUE(form->isVisible());
        // Then one tick more, and the window closes.
        EXPECT_EQ(form->nextTickMs(), 100);
        tick(*form);
        EXPECT_FALSE(form->isVisible());
    }
}

INSTANTIATE_TEST_SUITE_P(Tardigo, TardigoStart, ::testing::ValuesIn(startCases),
    [](const auto& paramInfo) { return std::string(paramInfo.param.name); });

TEST_F(TardigoForm, LateTicksDoNotMoveTheStartOffTheEndOfTheDelay)
{
    // Ticks run as the form asks for them, some of them late as on a busy
    // machine; the start is still tried at the very millisecond the delay
    // ends, counted from the program's start.
    const std::uint32_t start = clock.tickCount() - 180;
    const auto form = makeForm({ "2", missingProgram }, start);
    const std::vector<int> lateBy = { 0, 35, 0, 99, 0, 0, 7, 160, 0, 60 };
    int wait = firstTickMs;
    for (std::size_t t = 0; form->diagnostic().empty() && t < 40; ++t) {
        clock.advance(std::chrono::milliseconds(wait + (t < lateBy.size() ? lateBy[t] : 0)));
        form->checkTimerTimer();
        if (!form->diagnostic().empty())
            break;
        const int left = text(*form, "SecondsDelayLabel").remove(QStringLiteral("ms until start:  ")).toInt();
        ASSERT_GT(left, 0);
        // The next tick comes when the time left is a whole number of ticks.
        wait = form->nextTickMs();
        EXPECT_EQ(left - wait, (left - 1) / 100 * 100) << "left " << left;
    }
    EXPECT_EQ(form->diagnostic(), startFailure);
    EXPECT_EQ(clock.tickCount() - start, 2000u);
}

namespace {

// What the program after the delay is given, and what it receives. The probe
// named PROBE records its arguments from OUT on into the file OUT.
struct ArgumentCase {
    const char* name;
    std::vector<std::string> given;
    std::vector<std::string> received;
};

const std::vector<ArgumentCase> argumentCases = {
    // Several arguments: handed over as they stand, blanks, quotes and all.
    { "Blanks", { "PROBE", "OUT", "a b", " lead", "trail " }, { "a b", " lead", "trail " } },
    { "Quotes", { "PROBE", "OUT", "\"c d\"", "it's", "\"", "" }, { "\"c d\"", "it's", "\"", "" } },
    { "ShellCharacters", { "PROBE", "OUT", "$HOME", "$(touch x)", "a;b", ";", "|", ">" },
        { "$HOME", "$(touch x)", "a;b", ";", "|", ">" } },
    { "ProgramPathWithABlank", { "SPACED", "OUT", "x" }, { "x" } },
    // A single argument is a whole command line, split as before.
    { "OneArgumentIsACommandLine", { "\"PROBE\" \"OUT\" a \"b c\" $HOME x;y" },
        { "a", "b c", "$HOME", "x;y" } },
    { "OneArgumentProgramPathWithABlank", { "\"SPACED\" \"OUT\" y" }, { "y" } },
};

void PrintTo(const ArgumentCase& c, std::ostream* out)
{
    *out << c.name;
}

class TardigoArguments : public TardigoForm, public ::testing::WithParamInterface<ArgumentCase> { };

std::string replaced(std::string text, const std::string& from, const std::string& to)
{
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

} // namespace

TEST_P(TardigoArguments, TickThatFindsTheDelayOverStartsTheProgramWithItsArguments)
{
    const ArgumentCase& c = GetParam();
    const std::string out = path("args");
    const std::string spaced = path("my tools/probe");
    ASSERT_TRUE(QDir().mkpath(QFileInfo(QString::fromStdString(spaced)).path()));
    ASSERT_TRUE(QFile::copy(
        QString::fromStdString(testProgramPath("vesper_argv_probe")), QString::fromStdString(spaced)));
    std::vector<std::string> arguments { "0" };
    for (const std::string& word : c.given)
        arguments.push_back(replaced(
            replaced(replaced(word, "PROBE", testProgramPath("vesper_argv_probe")), "SPACED", spaced), "OUT",
            out));

    const auto form = makeForm(arguments);
    tick(*form);
    ASSERT_TRUE(waitUntil([&] { return exists(out); })) << form->diagnostic();
    EXPECT_TRUE(form->isVisible());
    tick(*form);
    EXPECT_FALSE(form->isVisible());
    EXPECT_EQ(form->exitStatus(), TTardigoForm::exitOk);
    EXPECT_EQ(form->diagnostic(), "");

    std::istringstream recorded(vesper::test::readFile(out));
    std::string startTime, line;
    std::getline(recorded, startTime);
    std::vector<std::string> received;
    while (std::getline(recorded, line))
        received.push_back(line);
    EXPECT_EQ(received, c.received);
}

INSTANTIATE_TEST_SUITE_P(Tardigo, TardigoArguments, ::testing::ValuesIn(argumentCases),
    [](const auto& paramInfo) { return std::string(paramInfo.param.name); });

TEST_F(TardigoForm, LongCommandLineIsElidedInTheMiddleWithTheWholeAsTooltip)
{
    const std::string tail = "the-very-end";
    const auto form = makeForm({ "3", "/opt/" + std::string(300, 'p') + "/prog", "--flag", tail });
    const auto* program = form->findChild<QLabel*>(QStringLiteral("ProgramToExeLabel"));
    const QString whole
        = QString::fromStdString("program to exe: /opt/" + std::string(300, 'p') + "/prog --flag " + tail);
    EXPECT_EQ(program->toolTip(), whole);
    EXPECT_TRUE(program->text().startsWith(QStringLiteral("program to exe: /opt/")));
    EXPECT_TRUE(program->text().endsWith(QString::fromStdString(tail)));
    EXPECT_TRUE(program->text().contains(QChar(0x2026)));
    EXPECT_LE(program->geometry().right(), form->width());

    // A wider window shows more of it.
    const qsizetype shown = program->text().size();
    form->resize(1600, 100);
    EXPECT_TRUE(waitUntil([&] { return program->text().size() > shown; }));
    EXPECT_LE(program->geometry().right(), form->width());
}

TEST_F(TardigoForm, NothingToStartStillCountsDownAndClosesOneTickAfterTheEnd)
{
    for (const auto& arguments :
        { std::vector<std::string> { "1" }, std::vector<std::string> { "1", " ", "\t" } }) {
        SCOPED_TRACE(arguments.size());
        const auto form = makeForm(arguments);
        for (int t = 1; t < 10; ++t)
            tick(*form);
        EXPECT_EQ(text(*form, "SecondsDelayLabel"), countdown(100));
        tick(*form);
        EXPECT_TRUE(form->isVisible());
        tick(*form);
        EXPECT_FALSE(form->isVisible());
        // A blank command line handed on would have failed with a line here.
        EXPECT_EQ(form->diagnostic(), "");
        EXPECT_EQ(form->exitStatus(), TTardigoForm::exitOk);
    }
}

namespace {

struct DelayCase {
    std::string delay;
    int firstCountdown; // -1: no countdown, the first tick closes the window
    int exitStatus;
    std::string diagnostic;
};

std::string refusal(const std::string& delay)
{
    return "Tardigo: delay " + delay + " refused: the delay must be 0 to 2147483 seconds";
}

const std::vector<DelayCase> delayCases = {
    { "2", 1900, 0, "" },
    { "+2", 1900, 0, "" },
    { "2147483", 2'147'482'900, 0, "" },
    // Not a number: the window shows the command line and closes at once.
    { "abc", -1, 0, "" },
    { "", -1, 0, "" },
    { "5s", -1, 0, "" },
    { " 5", -1, 0, "" },
    { "0x10", -1, 0, "" },
    { "$10", -1, 0, "" },
    { "+", -1, 0, "" },
    { "-", -1, 0, "" },
    // Numbers whose milliseconds do not fit are refused with a line.
    { "-1", -1, TTardigoForm::exitDelayRefused, refusal("-1") },
    { "-2147483648", -1, TTardigoForm::exitDelayRefused, refusal("-2147483648") },
    { "2147484", -1, TTardigoForm::exitDelayRefused, refusal("2147484") },
    // Beyond 32 bits it is still a delay the user meant, not text.
    { "99999999999", -1, TTardigoForm::exitDelayRefused, refusal("99999999999") },
    { "-99999999999", -1, TTardigoForm::exitDelayRefused, refusal("-99999999999") },
};

} // namespace

TEST_F(TardigoForm, DelayArgumentDecidesBetweenCountdownClosingAndRefusal)
{
    for (const DelayCase& c : delayCases) {
        SCOPED_TRACE("delay \"" + c.delay + "\"");
        const auto form = makeForm({ c.delay, missingProgram, "arg" });
        EXPECT_EQ(
            text(*form, "ProgramToExeLabel"), QStringLiteral("program to exe: no-such-program-vesper arg"));
        EXPECT_EQ(form->delayRefused(), c.exitStatus == TTardigoForm::exitDelayRefused);
        EXPECT_EQ(form->diagnostic(), c.diagnostic);
        tick(*form);
        if (c.firstCountdown >= 0) {
            EXPECT_TRUE(form->isVisible());
            EXPECT_EQ(text(*form, "SecondsDelayLabel"), countdown(c.firstCountdown));
        } else {
            EXPECT_FALSE(form->isVisible());
            // Closed without trying the missing program, which would have failed.
            EXPECT_EQ(form->diagnostic(), c.diagnostic);
        }
        EXPECT_EQ(form->exitStatus(), c.exitStatus);
    }
}

TEST_F(TardigoForm, NoArgumentsClosesAtTheFirstTick)
{
    const auto form = makeForm({});
    EXPECT_EQ(text(*form, "ProgramToExeLabel"), QStringLiteral("program to exe: "));
    tick(*form);
    EXPECT_FALSE(form->isVisible());
    EXPECT_EQ(form->exitStatus(), TTardigoForm::exitOk);
}
