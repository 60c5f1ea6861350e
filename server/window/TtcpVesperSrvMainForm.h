#pragma once
// The server's main window: a face of the server core (VesperServer). It
// owns the core and drives it: FormShow starts it from the property file
// (beside the program unless propertyFileCandidates say otherwise); the
// 100 ms MainTimer then runs MainCycle, the core's cycle and the window's
// views of it; closing the window (or a stop signal) runs FormDestroy,
// which stops the core: it dispatches what the connections still hold,
// writes the closing line and flushes every log file.
#include "ClientConsoleViews.h"
#include "ConsoleFeed.h"
#include "ConsolePlacement.h"

#include <QMainWindow>
#include <QPointer>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QAction;
class QLabel;
class QListWidget;
class QMenu;
class QMenuBar;
class QString;
class QTimer;
class QWidget;

class TSimpleAboutForm;
class TSimpleDebugForm;
class TSimpleDebugFormList;
namespace vesper {
class OwnLogOfRun;
class VesperServer;
class WindowMemory;
} // namespace vesper

class TtcpVesperSrvMainForm final : public QMainWindow {
    Q_OBJECT

public:
    // exePath stands in for the program's folder (tests run the window from
    // a temporary folder); empty means the folder of the running program.
    explicit TtcpVesperSrvMainForm(std::string exePath = {}, QWidget* parent = nullptr);
    ~TtcpVesperSrvMainForm() override;
    TtcpVesperSrvMainForm(const TtcpVesperSrvMainForm&) = delete;
    TtcpVesperSrvMainForm& operator=(const TtcpVesperSrvMainForm&) = delete;

    // The server this window shows; it lives as long as the window.
    vesper::VesperServer& server() const { return *server_; }

    // Keeps the places and sizes of the windows, the consoles' zoom and time
    // column, and which consoles are open, from one run to the next (the
    // program gives the user's file; without a memory nothing outlives the
    // run). Given before the window is shown: the window takes its kept
    // place at once, and the consoles open at the end of the last run open
    // again once the client list is built. FormDestroy keeps what is open.
    void setWindowMemory(std::unique_ptr<vesper::WindowMemory> memory);

    // Parts of the window, owned by it; each carries its name as objectName.
    QMenuBar* MainMenu = nullptr;
    QListWidget* theCheckListBox = nullptr;
    QMenu* MnFile = nullptr;
    QAction* MnExit = nullptr;
    QAction* MnAbout = nullptr;
    QLabel* instructLabel = nullptr;
    QTimer* MainTimer = nullptr;
    // Zero-delay: runs the core's cycle again while work waits, the
    // event loop turning between (the window's steps stay on MainTimer).
    QTimer* burstTimer_ = nullptr;
    QAction* DebugConsole = nullptr;
    QMenu* thePopupMenu = nullptr;
    QAction* viewLogFile = nullptr;
    // In the status bar: the listening port, the clients connected and the
    // rows received today, or the start error in full ("serverStatusLabel").
    QLabel* serverStatusLabel = nullptr;

    bool inMainCycle = false;
    // A child window: it goes with this one.
    QPointer<TSimpleAboutForm> theAboutForm;
    // The clients' console windows, by client number.
    std::unique_ptr<TSimpleDebugFormList> theClientDebugFormList;

    // The server's own console window while it is open, else null.
    TSimpleDebugForm* ownDebugForm() const { return ownConsole_.get(); }

    void FormShow();
    void MainTimerTimer();
    // A core cycle of its own while work waits (burstTimer_).
    void burstCycle();
    void MainCycle();
    // Runs once, however the program ends (window closed, "Exit", a signal).
    void FormDestroy();

    // The own console, its commands and the window's menus.
    void DebugConsoleClick();
    void HandleDebugCommand(const std::string& command);
    std::string GetToViewLogFileName();
    void thePopupMenuPopup();
    void viewLogFileClick();
    void FormMouseDown(QObject* sender);
    // "Exit" and Ctrl+Q: closes the window, after asking while clients are
    // connected (a stray key must not end their connections unasked).
    void MnExitClick();
    void MnAboutClick();

    // The text that start-up put into instructLabel, 8-bit.
    std::string instructText() const;
    // The status bar's text as the last cycle left it, 8-bit.
    std::string statusText() const;

    // Seam for measurements: called after every MainCycle (the server's
    // cycle and the window's views of it) with its duration.
    std::function<void(std::chrono::nanoseconds)> cycleObserver;
    // Asks the user a yes/no question; true for yes. A message box over the
    // window unless a test answers instead.
    std::function<bool(const QString& question)> askYesNo;
    // Opens a log file with the desktop's viewer ("view logfile"), and calls
    // done once with an empty text when it did, else with why not (which the
    // status bar and the own console then say). xdg-open unless a test
    // opens files its own way: no test opens a real desktop.
    std::function<void(const QString& path, std::function<void(const QString& failure)> done)> openFile;

    // The views of the clients: the check list and their console windows.
    vesper::ClientConsoleViews& clientViews() { return *clientViews_; }

Q_SIGNALS:
    // The window has closed and FormDestroy has run: the program may end.
    void closed();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildWindow();
    void ownConsoleStep();
    void aboutStep();
    void showPopupMenu(const QPoint& globalPos);
    void setInstructText(const std::string& text);
    // "view logfile" went wrong: the status bar and the own console say so.
    void viewLogFileFailed(const QString& path, const QString& failure);
    // The status bar and the clients' state marks, brought up to date.
    void showStatus();
    void showClientStates();
    // The client list takes what the window gains over its design size.
    void layoutClientList();
    // The consoles open at the end of the last run: the own console at
    // once, the clients' once the client list is built, each by its check
    // mark as the user would open it.
    void reopenConsoles();
    // Hands the window memory the windows' places and the open consoles.
    void keepWindows();

    std::unique_ptr<vesper::VesperServer> server_;
    // What the own log took this run, for the own console's opening.
    std::unique_ptr<vesper::OwnLogOfRun> ownLogOfRun_;
    // Before the placement, which refers to it.
    std::unique_ptr<vesper::WindowMemory> windowMemory_;
    std::vector<std::int32_t> consolesToReopen_;
    ConsolePlacement consolePlacement_;
    std::unique_ptr<vesper::ClientConsoleViews> clientViews_;
    // A window of its own (it is placed and moved apart from this one), so
    // owned here rather than by a parent.
    std::unique_ptr<TSimpleDebugForm> ownConsole_;
    vesper::ConsoleFeed ownFeed_;
    bool destroyed_ = false;
    // FormShow has run: the status bar has something to say.
    bool formShown_ = false;
};
