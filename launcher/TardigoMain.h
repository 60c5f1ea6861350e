#pragma once
// The delayed launcher's window: waits a number of seconds, then starts a
// command line and closes one tick later.
#include <QMainWindow>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QLabel;
class QResizeEvent;
class QTimer;
class TSimpleTimer;

class TTardigoForm final : public QMainWindow {
    Q_OBJECT

public:
    // Exit statuses for the program's main routine.
    static constexpr int exitOk = 0;
    static constexpr int exitStartFailed = 1;
    static constexpr int exitDelayRefused = 2;
    // The largest delay whose milliseconds fit the timer's 32-bit signed product.
    static constexpr int maxDelaySeconds = 2'147'483;

    // arguments: the program's command line without its own name: the delay in
    // seconds, the program to start, then its arguments. Several arguments
    // after the delay are handed to the program as they stand; a single one is
    // a whole command line, split into words at blanks outside double quotes.
    // countdownStartTick: the tick counter reading from which the delay runs
    // (the program's start); creation when not given. A delay already over by
    // then starts the command at the first tick.
    explicit TTardigoForm(const std::vector<std::string>& arguments,
        std::optional<std::uint32_t> countdownStartTick = std::nullopt, QWidget* parent = nullptr);
    ~TTardigoForm() override;
    TTardigoForm(const TTardigoForm&) = delete;
    TTardigoForm& operator=(const TTardigoForm&) = delete;

    // The 100 ms tick. Public so that a test can drive it under a manual clock.
    void checkTimerTimer();
    // Milliseconds from now to the next tick. The ticks are 100 ms apart and
    // placed so that one falls on the end of the delay: the command starts
    // then, not up to a tick later, and the countdown shows whole hundreds.
    int nextTickMs();

    // A delay that is a number but out of range was refused at creation: the
    // countdown never runs and the program should end without showing the window.
    bool delayRefused() const { return delayWasRefused; }
    int exitStatus() const { return status; }
    // The line written to standard error for a refused delay or a command that
    // could not be started; empty otherwise.
    const std::string& diagnostic() const { return diagnosticLine; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void FormCreate(
        const std::vector<std::string>& arguments, std::optional<std::uint32_t> countdownStartTick);
    void onCheckTimer();
    void CheckTick();
    void StartCommandLine();
    void reportFailure(std::string line, int exitCode);
    // Shows the command line in full when it fits, else elided in the middle.
    void showProgramText();

    QLabel* ProgramToExeLabel = nullptr;
    QLabel* SecondsDelayLabel = nullptr;
    QTimer* checkTimer = nullptr;

    bool inTick = false;
    bool closing = false;
    std::unique_ptr<TSimpleTimer> delayTimer;
    std::string commandLine;
    // The arguments from the program on, as they were given.
    std::vector<std::string> programArguments;
    QString programText;

    bool delayWasRefused = false;
    int status = exitOk;
    std::string diagnosticLine;
};
