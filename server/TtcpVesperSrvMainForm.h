#pragma once
// The server's main window and root object: it holds the settings, owns
// every object of the server and is where every part of the server reports
// to. FormShow builds the server from the property file (beside the program
// unless propertyFileCandidates say otherwise);
// the 100 ms MainTimer then runs MainCycle; closing the window (or a stop
// signal) runs FormDestroy, which dispatches what the connections still hold,
// writes the closing line and flushes every log file.
#include "ClientHost.h"
#include "ConsolePlacement.h"
#include "StringList.h"

#include <QMainWindow>
#include <QPointer>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QAction;
class QLabel;
class QListWidget;
class QMenu;
class QMenuBar;
class QTimer;
class QWidget;

class TBigStringFileWrapList;
class TClientAdminList;
class TIcsTcpServer;
class TPropList;
class TSimpleAboutForm;
class TSimpleDebugForm;
class TSimpleDebugFormList;
namespace vesper::forward {
class SyslogForwarder;
}

class TtcpVesperSrvMainForm final : public QMainWindow, public vesper::ClientHost {
    Q_OBJECT

public:
    // exePath stands in for the program's folder (tests run the window from
    // a temporary folder); empty means the folder of the running program.
    explicit TtcpVesperSrvMainForm(std::string exePath = {}, QWidget* parent = nullptr);
    ~TtcpVesperSrvMainForm() override;
    TtcpVesperSrvMainForm(const TtcpVesperSrvMainForm&) = delete;
    TtcpVesperSrvMainForm& operator=(const TtcpVesperSrvMainForm&) = delete;

    // Parts of the window, owned by it; each carries its name as objectName.
    QMenuBar* MainMenu = nullptr;
    QListWidget* theCheckListBox = nullptr;
    QMenu* MnFile = nullptr;
    QAction* MnExit = nullptr;
    QAction* MnAbout = nullptr;
    QLabel* instructLabel = nullptr;
    QTimer* MainTimer = nullptr;
    QAction* DebugConsole = nullptr;
    QMenu* thePopupMenu = nullptr;
    QAction* viewLogFile = nullptr;
    // In the status bar: the listening port, the clients connected and the
    // rows received today, or the start error in full ("serverStatusLabel").
    QLabel* serverStatusLabel = nullptr;

    std::string theExePath;
    // Where FormShow looks for the property file, in order; the first that is
    // a file is read. Left empty, only the file beside the program counts.
    std::vector<std::string> propertyFileCandidates;
    // The property file that FormShow found (empty when none was found).
    std::string propertyFilePath;
    bool selfLog = false;
    std::string selfLogFileName;
    std::int32_t selfLogLevel = 0;
    std::int32_t selfLogMaxLineNb = 0;
    std::int32_t selfLogToCutLines = 0;
    bool inMainCycle = false;
    std::string logDirectory;
    std::string dateTimeFormatStr;
    // Where lines for the server's own console go: the window's own list
    // while that console is closed (emptied every tick), the console's
    // pendingLines while it is open. Never null.
    vesper::StringList* ownConsoleLines = nullptr;
    // A child window: it goes with this one.
    QPointer<TSimpleAboutForm> theAboutForm;
    std::unique_ptr<TPropList> theConfigPropertiesList;
    std::unique_ptr<TClientAdminList> theClientAdminList;
    std::unique_ptr<TIcsTcpServer> theIcsTcpServer;
    std::unique_ptr<TSimpleDebugFormList> theClientDebugFormList;
    std::unique_ptr<TBigStringFileWrapList> theBigStringLogFileWrapList;
    // Hands logged rows to a log collector; only with VesperServer.ForwardTo.
    std::unique_ptr<vesper::forward::SyslogForwarder> theSyslogForwarder;
    // Bound of the forwarding queue in bytes; 0 is the forwarder's own.
    std::size_t forwardQueueLimitBytes = 0;

    // Appends one own log line when the level is at most selfLogLevel; once
    // the log file list exists, the log folder exists and the name is not blank.
    void WriteToOwnLog(std::int32_t level, const std::string& message);
    // The server's own console while it is open, else null.
    TSimpleDebugForm* ownDebugForm() const { return ownConsole_.get(); }

    void FormShow();
    void MainTimerTimer();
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
    void MnExitClick();
    void MnAboutClick();

    // Whether the folder logDirectory exists. Within one main cycle (and the
    // dispatch at stop) the answer is looked up once: a cycle can log
    // thousands of rows.
    bool logFolderExists() override;

    // The text that start-up put into instructLabel, 8-bit.
    std::string instructText() const;

    // The status bar's text as the last cycle left it, 8-bit.
    std::string statusText() const;
    // One row of a configured client was received (for "rows today").
    void countRow() override;

    // Places a console before it is shown (key: the client number, -1 for
    // the own console), and keeps its place before it goes.
    void placeConsole(QWidget& console, std::int32_t key) override;
    void rememberConsole(const QWidget& console, std::int32_t key) override;

    // Seam for measurements: called after every MainCycle with its duration.
    std::function<void(std::chrono::nanoseconds)> cycleObserver;

Q_SIGNALS:
    // The window has closed and FormDestroy has run: the program may end.
    void closed();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // What the client records see of the window.
    TIcsTcpServer* tcpServer() override { return theIcsTcpServer.get(); }
    TSimpleDebugFormList& clientConsoles() override { return *theClientDebugFormList; }
    TBigStringFileWrapList& logFiles() override { return *theBigStringLogFileWrapList; }
    const std::string& logFolder() const override { return logDirectory; }
    QListWidget& clientCheckList() override { return *theCheckListBox; }
    vesper::StringList& ownConsole() override { return *ownConsoleLines; }
    void writeToOwnLog(std::int32_t level, const std::string& message) override
    {
        WriteToOwnLog(level, message);
    }
    vesper::forward::SyslogForwarder* forwarder() override { return theSyslogForwarder.get(); }
    const std::string& dateTimeFormat() const override { return dateTimeFormatStr; }
    vesper::ReportSink& reports() override;

    void FormCreate();
    void buildWindow();
    void ownConsoleStep();
    void aboutStep();
    void showPopupMenu(const QPoint& globalPos);
    void setInstructText(const std::string& text);
    // A start error that reaches no file goes to standard error as well.
    void startError(const std::string& message);
    // A likely mistake in the property file: standard error and the own console.
    void configWarning(const std::string& message);
    // The status bar and the clients' state marks, brought up to date.
    void showStatus();
    void showClientStates();
    // The client list takes what the window gains over its design size.
    void layoutClientList();

    // The window's own list of console lines, while the own console is closed.
    std::unique_ptr<vesper::StringList> ownLines_;
    // Failures the server's objects caught: the own console and the own log.
    class OwnReports;
    std::unique_ptr<OwnReports> reports_;
    // A window of its own (it is placed and moved apart from this one), so
    // owned here rather than by a parent.
    std::unique_ptr<TSimpleDebugForm> ownConsole_;
    std::optional<bool> logFolderInCycle_;
    // FormDestroy dispatches what the connections hold.
    bool dispatchingAtStop_ = false;
    bool writingOwnLog_ = false;
    bool destroyed_ = false;
    ConsolePlacement consolePlacement_;
    // FormShow has run: the status bar has something to say.
    bool formShown_ = false;
    // Why the start went wrong, beyond what instructLabel says (status bar).
    std::string startProblem_;
    std::int64_t rowsToday_ = 0;
    // The local day rowsToday_ counts (year * 1000 + day of the year).
    int rowsDay_ = -1;
};
