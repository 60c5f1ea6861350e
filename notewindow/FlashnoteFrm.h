#pragma once
// The timed message window: shows its arguments as lines of text and closes
// itself after a number of one-second ticks.
#include <QMainWindow>

#include <cstdint>
#include <string>
#include <vector>

class QLabel;
class QTimer;

class TFlashnoteForm final : public QMainWindow {
    Q_OBJECT

public:
    // arguments: the program's command line without its own name: an optional
    // number of seconds, then the lines of text.
    explicit TFlashnoteForm(const std::vector<std::string>& arguments, QWidget* parent = nullptr);
    TFlashnoteForm(const TFlashnoteForm&) = delete;
    TFlashnoteForm& operator=(const TFlashnoteForm&) = delete;

    // The one-second tick. Public so that a test can drive it without waiting.
    void timeoutTimerTimer();

    std::int32_t SecondsLeft() const { return secondsLeft; }

private:
    void FormCreate(const std::vector<std::string>& arguments);

    QLabel* contentLabel = nullptr;
    QTimer* timeoutTimer = nullptr;
    std::int32_t secondsLeft = 15;
};
