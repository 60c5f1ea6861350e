#include "TtcpVesperSrvMainForm.h"

#include "ClientStateMark.h"
#include "ConsoleColor.h"
#include "ForwardSetup.h"
#include "OwnConsoleCommands.h"
#include "PropertyFileSearch.h"
#include "ServerText.h"
#include "TClientAdmin.h"
#include "TClientAdminList.h"
#include "TcpVesperBase.h"

#include "BlankText.h"
#include "FixedHeightDelegate.h"
#include "FormFont.h"
#include "IntText.h"
#include "LocalText.h"
#include "PathKind.h"
#include "ProgramPath.h"
#include "PropertyEtcUtils.h"
#include "ScopeExit.h"
#include "ServerAbout.h"
#include "SimpleAboutFrm.h"
#include "SimpleDebugFrm.h"
#include "SyslogForwarder.h"
#include "TcpIcsSocketWrp.h"

#include <QCloseEvent>
#include <QDesktopServices>
#include <QFileInfo>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QStatusBar>
#include <QTimer>
#include <QUrl>

#include <cstdio>
#include <ctime>
#include <exception>

namespace {

const std::string serverSection(vesper::serverSection);
const std::string clientSection(vesper::clientSection);
// What instructLabel says after a start without problems.
const std::string instruction = "open debug-console(s) or rihgt click to open logFile:";

// Design size of the window and its client list; the list takes what the
// window gains over it.
constexpr QSize designSize(399, 465);
constexpr QRect designListGeometry(8, 48, 377, 353);

// The local day of a date-time, as year * 1000 + day of the year.
int localDay(vesper::DateTime at)
{
    const std::time_t seconds = std::chrono::system_clock::to_time_t(at);
    std::tm local {};
    localtime_r(&seconds, &local);
    return local.tm_year * 1000 + local.tm_yday;
}

// How long the status bar says that no viewer could open a log file.
constexpr int noViewerMessageMs = 15000;

} // namespace

class TtcpVesperSrvMainForm::OwnReports final : public vesper::ReportSink {
public:
    explicit OwnReports(TtcpVesperSrvMainForm& form)
        : form_(form)
    {
    }

    void report(const std::string& line) override
    {
        form_.ownConsoleLines->append(line);
        // Once the window stops, its console is gone and its own log may be
        // what failed: standard error hears of it as well.
        if (form_.destroyed_)
            vesper::standardErrorReports().report(line);
        form_.WriteToOwnLog(1, line);
    }

private:
    TtcpVesperSrvMainForm& form_;
};

TtcpVesperSrvMainForm::TtcpVesperSrvMainForm(std::string exePath, QWidget* parent)
    : QMainWindow(parent)
    , reports_(std::make_unique<OwnReports>(*this))
{
    buildWindow();
    FormCreate();
    if (!exePath.empty())
        theExePath = exePath.back() == '/' ? exePath : exePath + '/';
}

TtcpVesperSrvMainForm::~TtcpVesperSrvMainForm()
{
    FormDestroy();
    // Lines for the own console must stop going to a list that is about to
    // go; then the server's objects go while the window's own list is there
    // for anything they might still report.
    if (!ownLines_)
        ownLines_ = std::make_unique<vesper::StringList>();
    ownConsoleLines = ownLines_.get();
    ownConsole_.reset();
    theSyslogForwarder.reset();
    // The About window is a child window: it goes with this one.
    theClientAdminList.reset();
    theClientDebugFormList.reset();
    theIcsTcpServer.reset();
    theBigStringLogFileWrapList.reset();
    theConfigPropertiesList.reset();
}

void TtcpVesperSrvMainForm::buildWindow()
{
    setObjectName(QStringLiteral("TtcpVesperSrvMainForm"));
    setWindowTitle(QStringLiteral("Tcp-Vesper-Server"));
    move(530, 248);
    resize(designSize);
    setMinimumSize(260, 220);
    setFont(vesper::formFont());
    QPalette background = palette();
    background.setColor(QPalette::Window, background.color(QPalette::Button));
    setPalette(background);
    setAutoFillBackground(true);

    MainMenu = menuBar();
    MainMenu->setObjectName(QStringLiteral("MainMenu"));
    MnFile = MainMenu->addMenu(QStringLiteral("File"));
    MnFile->setObjectName(QStringLiteral("MnFile"));
    DebugConsole = MnFile->addAction(QStringLiteral("DebugConsole"));
    DebugConsole->setObjectName(QStringLiteral("DebugConsole"));
    MnExit = MnFile->addAction(QStringLiteral("Exit"));
    MnExit->setObjectName(QStringLiteral("MnExit"));
    MnAbout = MainMenu->addAction(QStringLiteral("About"));
    MnAbout->setObjectName(QStringLiteral("MnAbout"));
    connect(DebugConsole, &QAction::triggered, this, &TtcpVesperSrvMainForm::DebugConsoleClick);
    connect(MnExit, &QAction::triggered, this, &TtcpVesperSrvMainForm::MnExitClick);
    connect(MnAbout, &QAction::triggered, this, &TtcpVesperSrvMainForm::MnAboutClick);

    auto* client = new QWidget(this);
    client->setObjectName(QStringLiteral("clientArea"));
    setCentralWidget(client);

    instructLabel = new QLabel(QStringLiteral("instructLabel"), client);
    instructLabel->setObjectName(QStringLiteral("instructLabel"));
    instructLabel->move(8, 16);
    instructLabel->adjustSize();

    theCheckListBox = new QListWidget(client);
    theCheckListBox->setObjectName(QStringLiteral("theCheckListBox"));
    theCheckListBox->setGeometry(designListGeometry);
    theCheckListBox->setItemDelegate(new vesper::FixedHeightDelegate(theCheckListBox));
    theCheckListBox->setIconSize(QSize(vesper::clientMarkWidth, vesper::clientMarkHeight));
    client->installEventFilter(this);

    serverStatusLabel = new QLabel(this);
    serverStatusLabel->setObjectName(QStringLiteral("serverStatusLabel"));
    serverStatusLabel->setTextFormat(Qt::PlainText);
    // A start error is shown whole, over as many lines as it takes.
    serverStatusLabel->setWordWrap(true);
    serverStatusLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    statusBar()->addWidget(serverStatusLabel, 1);

    thePopupMenu = new QMenu(this);
    thePopupMenu->setObjectName(QStringLiteral("thePopupMenu"));
    viewLogFile = thePopupMenu->addAction(QStringLiteral("view LogFile"));
    viewLogFile->setObjectName(QStringLiteral("viewLogFile"));
    connect(thePopupMenu, &QMenu::aboutToShow, this, &TtcpVesperSrvMainForm::thePopupMenuPopup);
    connect(viewLogFile, &QAction::triggered, this, &TtcpVesperSrvMainForm::viewLogFileClick);

    // The list and the window's background both offer the context menu; a
    // press on the background first clears the selection (FormMouseDown), so
    // the menu then names the server's own log.
    theCheckListBox->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(theCheckListBox, &QWidget::customContextMenuRequested, this,
        [this](const QPoint& pos) { showPopupMenu(theCheckListBox->viewport()->mapToGlobal(pos)); });
    client->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(client, &QWidget::customContextMenuRequested, this,
        [this, client](const QPoint& pos) { showPopupMenu(client->mapToGlobal(pos)); });

    MainTimer = new QTimer(this);
    MainTimer->setObjectName(QStringLiteral("MainTimer"));
    MainTimer->setInterval(100);
    connect(MainTimer, &QTimer::timeout, this, &TtcpVesperSrvMainForm::MainTimerTimer);
}

void TtcpVesperSrvMainForm::FormCreate()
{
    theExePath = vesper::programFolder();
    inMainCycle = false;
    ownLines_ = std::make_unique<vesper::StringList>();
    ownConsoleLines = ownLines_.get();
    theAboutForm = nullptr;
    selfLog = false;
    selfLogFileName = "blaLog.log";
    selfLogLevel = 10;
    selfLogMaxLineNb = 10000;
    selfLogToCutLines = 100;
    logDirectory = "log";
    dateTimeFormatStr = "yy-mm-dd hh:nn:ss";
    MainTimer->start();
}

void TtcpVesperSrvMainForm::WriteToOwnLog(std::int32_t level, const std::string& message)
{
    // A failure of the own log is reported, and the report comes back here:
    // it must neither be written into that log nor make a second file object.
    if (writingOwnLog_)
        return;
    writingOwnLog_ = true;
    // Every way out clears the guard, early returns included: a guard left
    // set would silence the own log for the rest of the run.
    const vesper::ScopeExit clearGuard([this] { writingOwnLog_ = false; });
    try {
        if (vesper::isBlank(selfLogFileName) || !logFolderExists() || theBigStringLogFileWrapList == nullptr)
            return;
        const std::string path = vesper::joinLogPath(logDirectory, selfLogFileName);
        TBigStringFileWrap* file = theBigStringLogFileWrapList->FindByFileName(path);
        if (file == nullptr) {
            selfLog = true;
            file = theBigStringLogFileWrapList->Add(
                std::make_unique<TBigStringFileWrap>(path, vesper::logFlushIntervalSec, *reports_));
            file->maxLineNb = selfLogMaxLineNb;
            file->toCutLines = selfLogToCutLines;
        }
        if (level <= selfLogLevel)
            file->StringAppended(vesper::ownLogLine(level, dateTimeFormatStr, vesper::now(), message));
    } catch (const std::exception& e) {
        ownConsoleLines->append(vesper::exceptionReport("TtcpVesperSrvMainForm", "WriteToOwnLog", e.what()));
    }
}

void TtcpVesperSrvMainForm::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    if (theConfigPropertiesList == nullptr)
        FormShow();
    showStatus();
}

void TtcpVesperSrvMainForm::FormShow()
{
    if (theConfigPropertiesList != nullptr)
        return;
    formShown_ = true;
    std::vector<std::string> candidates = propertyFileCandidates;
    if (candidates.empty())
        candidates.push_back(theExePath + std::string(vesper::propertyFileName));
    propertyFilePath = vesper::firstExistingFile(candidates);
    const std::string& propertyPath = propertyFilePath;
    if (propertyPath.empty()) {
        std::string places;
        for (const std::string& candidate : candidates)
            places += (places.empty() ? "" : ", ") + candidate;
        setInstructText("missing VesperProperties.txt");
        WriteToOwnLog(1, "TcpVesperSrv started missing VesperProperties.txt");
        startError("TcpVesperSrv started missing VesperProperties.txt (" + places + ")");
        return;
    }
    theConfigPropertiesList = std::make_unique<TPropList>("vesperServerProps");
    theConfigPropertiesList->reports = reports_.get();
    std::string loadError;
    try {
        if (!theConfigPropertiesList->LoadFromPropFile(propertyPath))
            loadError = "the file went away";
    } catch (const std::exception& e) {
        loadError = e.what();
    }
    if (!loadError.empty()) {
        // Nothing is served on a configuration that could not be read whole;
        // the reason is in the status bar, the own console and on stderr.
        setInstructText("cannot load VesperProperties.txt");
        startProblem_ = propertyPath + ": " + loadError;
        ownConsoleLines->append(">!VesperProperties.txt: " + startProblem_);
        WriteToOwnLog(1, "TcpVesperSrv start-error cannot load VesperProperties.txt");
        startError(
            "TcpVesperSrv start-error cannot load VesperProperties.txt (" + propertyPath + "): " + loadError);
        return;
    }
    TPropList& props = *theConfigPropertiesList;
    setInstructText(instruction);
    for (const std::string& key : props.blanksBeforeComment())
        configWarning("the value of " + key
            + " ends in blanks before its ; comment, and the blanks belong to the value");

    if (props.GetDottedStrValue(serverSection, "LogYourself") == "yes") {
        selfLog = true;
        selfLogFileName = props.GetDottedStrValue(serverSection, "LogFileName");
        vesper::assignIfInt32(props.GetDottedStrValue(serverSection, "CurrentLogLevel"), selfLogLevel);
        vesper::assignIfInt32(props.GetDottedStrValue(serverSection, "LogFileMaxLineNb"), selfLogMaxLineNb);
        vesper::assignIfInt32(props.GetDottedStrValue(serverSection, "LogFileToCutLines"), selfLogToCutLines);
    }
    logDirectory = props.GetDottedStrValue(serverSection, "LogDirectory");
    dateTimeFormatStr = props.GetDottedStrValue(serverSection, "DateTimeFormatStr");
    // Relative to the file that was read: the program's folder when it lies there.
    logDirectory
        = vesper::absoluteLogDirectory(vesper::folderOf(propertyPath), vesper::expandStateHome(logDirectory));

    std::string problems;
    if (!vesper::folderExists(logDirectory)) {
        problems = "missing logDirectory: " + logDirectory;
        setInstructText(problems);
        startError(problems);
    }

    // The rest of the server works without listening: the clients' consoles
    // and the own console stay usable, and the reason is there to be seen.
    const std::string port = props.GetDottedStrValue(serverSection, "HostTcpIpPortNb");
    std::string listenError;
    const std::string address
        = vesper::listenAddressOf(props.GetDottedStrValue(serverSection, "ListenAddress"));
    // Blanks around the number are no part of a port ("4800 " is 4800).
    theIcsTcpServer = TIcsTcpServer::Create(
        address, vesper::trimmedBlanks(port), vesper::maxServerConnections, listenError);
    if (theIcsTcpServer == nullptr) {
        listenError = "cannot listen on port \"" + port + "\": " + listenError;
        setInstructText(problems.empty() ? listenError : problems + "\n" + listenError);
        startError(listenError);
    } else {
        theIcsTcpServer->setReportHandler([this](const std::string& line) { ownConsoleLines->append(line); });
    }

    theClientDebugFormList = std::make_unique<TSimpleDebugFormList>();
    theBigStringLogFileWrapList = std::make_unique<TBigStringFileWrapList>();
    theBigStringLogFileWrapList->reports = reports_.get();
    vesper::ClientHost& host = *this;
    theClientAdminList = std::make_unique<TClientAdminList>(host);
    for (std::int32_t n = 0; n < vesper::maxClients; ++n)
        if (!props.GetArrayedDottedStrValue(clientSection, "PresentOnName", std::to_string(n)).empty())
            theClientAdminList->append(std::make_unique<TClientAdmin>(n, props, host));
    WriteToOwnLog(2, "TcpVesperSrv started in " + theExePath + " (config " + propertyPath + ")");
    if (!listenError.empty())
        WriteToOwnLog(1, "TcpVesperSrv start-error " + listenError);
    vesper::startForwarding(*this);
}

void TtcpVesperSrvMainForm::MainTimerTimer()
{
    if (inMainCycle)
        return;
    inMainCycle = true;
    const auto start = std::chrono::steady_clock::now();
    try {
        MainCycle();
    } catch (const std::exception& e) {
        reports_->report(vesper::exceptionReport("TtcpVesperSrvMainForm", "MainCycle", e.what()));
    } catch (...) {
        reports_->report(vesper::exceptionReport("TtcpVesperSrvMainForm", "MainCycle", "unknown failure"));
    }
    inMainCycle = false;
    logFolderInCycle_.reset();
    if (cycleObserver)
        cycleObserver(std::chrono::steady_clock::now() - start);
}

void TtcpVesperSrvMainForm::MainCycle()
{
    // Rows of this cycle count to the day it runs on.
    if (const int day = localDay(vesper::now()); day != rowsDay_) {
        rowsDay_ = day;
        rowsToday_ = 0;
    }
    if (theAboutForm != nullptr)
        aboutStep();
    if (ownConsole_ != nullptr)
        ownConsoleStep();
    else
        ownConsoleLines->clear();
    if (theClientAdminList != nullptr) {
        theClientAdminList->UpdateCheckListBox();
        showClientStates();
        theClientAdminList->HandleMessages();
    }
    if (theSyslogForwarder != nullptr)
        theSyslogForwarder->tick();
    if (theBigStringLogFileWrapList != nullptr)
        theBigStringLogFileWrapList->CheckNext();
    showStatus();
}

void TtcpVesperSrvMainForm::FormDestroy()
{
    if (destroyed_)
        return;
    destroyed_ = true;
    MainTimer->stop();
    // Each step runs whatever the one before it did; this runs from the
    // destructor too, which must not let anything out.
    const auto step = [this](auto&& work) {
        try {
            work();
        } catch (const std::exception& e) {
            reports_->report(vesper::exceptionReport("TtcpVesperSrvMainForm", "FormDestroy", e.what()));
        } catch (...) {
            reports_->report(
                vesper::exceptionReport("TtcpVesperSrvMainForm", "FormDestroy", "unknown failure"));
        }
    };
    // Rows that reached this machine before the stop still go to their
    // files; the log folder is looked up once for all of them, as in a cycle.
    dispatchingAtStop_ = true;
    step([this] {
        if (theClientAdminList != nullptr)
            theClientAdminList->DispatchAllHeld();
    });
    dispatchingAtStop_ = false;
    logFolderInCycle_.reset();
    step([this] {
        if (theSyslogForwarder != nullptr)
            theSyslogForwarder->drain(vesper::forwardDrainBudget);
    });
    step([this] {
        WriteToOwnLog(2, "TcpVesperSrv closed " + theExePath);
        if (theBigStringLogFileWrapList != nullptr)
            theBigStringLogFileWrapList->FlushAll();
    });
}

void TtcpVesperSrvMainForm::closeEvent(QCloseEvent* event)
{
    FormDestroy();
    event->accept();
    Q_EMIT closed();
}

void TtcpVesperSrvMainForm::mousePressEvent(QMouseEvent* event)
{
    // Presses on the list are the list's own; what reaches the window is a
    // press on its background.
    FormMouseDown(this);
    QMainWindow::mousePressEvent(event);
}

void TtcpVesperSrvMainForm::setInstructText(const std::string& text)
{
    instructLabel->setText(vesper::fromLocal8Bit(text));
    instructLabel->setToolTip(vesper::fromLocal8Bit(text));
    instructLabel->adjustSize();
}

std::string TtcpVesperSrvMainForm::statusText() const
{
    return vesper::toLocal8Bit(serverStatusLabel->text());
}

vesper::ReportSink& TtcpVesperSrvMainForm::reports()
{
    return *reports_;
}

void TtcpVesperSrvMainForm::countRow()
{
    ++rowsToday_;
}

void TtcpVesperSrvMainForm::showStatus()
{
    if (!formShown_)
        return;
    QStringList lines;
    // A start that went wrong says why, in the words of instructLabel.
    const std::string instructed = instructText();
    if (instructed != instruction)
        lines.append(vesper::fromLocal8Bit(instructed));
    if (!startProblem_.empty())
        lines.append(vesper::fromLocal8Bit(startProblem_));
    if (theIcsTcpServer != nullptr) {
        int connected = 0;
        const int clients = theClientAdminList != nullptr ? theClientAdminList->count() : 0;
        for (int k = 0; k < clients; ++k)
            if (theClientAdminList->at(k)->CurrentTcpConnState() == cliConnected)
                ++connected;
        lines.append(QStringLiteral("listening on :%1 \u00b7 %2 of %3 clients connected \u00b7 rows today %4")
                         .arg(theIcsTcpServer->listeningPort())
                         .arg(connected)
                         .arg(clients)
                         .arg(rowsToday_));
    }
    const QString text = lines.join(QLatin1Char('\n'));
    if (serverStatusLabel->text() != text)
        serverStatusLabel->setText(text);
}

void TtcpVesperSrvMainForm::showClientStates()
{
    for (int k = 0; k < theClientAdminList->count(); ++k) {
        const TClientAdmin& record = *theClientAdminList->at(k);
        if (QListWidgetItem* item = theCheckListBox->item(k + 1))
            vesper::showClientState(*item, record.CurrentTcpConnState() == cliConnected,
                vesper::consoleColor(record.PresentOnColor));
    }
}

bool TtcpVesperSrvMainForm::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == centralWidget() && event->type() == QEvent::Resize)
        layoutClientList();
    return QMainWindow::eventFilter(watched, event);
}

void TtcpVesperSrvMainForm::layoutClientList()
{
    const QSize gained = size() - designSize;
    const int bottomRoom = centralWidget()->height() - designListGeometry.top() - 4;
    theCheckListBox->setGeometry(designListGeometry.left(), designListGeometry.top(),
        std::max(120, designListGeometry.width() + gained.width()),
        std::max(60, std::min(designListGeometry.height() + gained.height(), bottomRoom)));
}

void TtcpVesperSrvMainForm::placeConsole(QWidget& console, std::int32_t key)
{
    consolePlacement_.place(console, key, *this);
}

void TtcpVesperSrvMainForm::rememberConsole(const QWidget& console, std::int32_t key)
{
    consolePlacement_.remember(console, key);
}

bool TtcpVesperSrvMainForm::logFolderExists()
{
    const bool once = inMainCycle || dispatchingAtStop_;
    if (once && logFolderInCycle_)
        return *logFolderInCycle_;
    const bool exists = vesper::folderExists(logDirectory);
    if (once)
        logFolderInCycle_ = exists;
    return exists;
}

std::string TtcpVesperSrvMainForm::instructText() const
{
    return vesper::toLocal8Bit(instructLabel->text());
}

void TtcpVesperSrvMainForm::startError(const std::string& message)
{
    std::fprintf(stderr, "VesperSrv: %s\n", message.c_str());
    std::fflush(stderr);
}

void TtcpVesperSrvMainForm::configWarning(const std::string& message)
{
    std::fprintf(stderr, "VesperSrv: warning: VesperProperties.txt: %s\n", message.c_str());
    std::fflush(stderr);
    ownConsoleLines->append(">!VesperProperties.txt: " + message);
}

// ---- own console, commands, menus -------------------------------------

void TtcpVesperSrvMainForm::DebugConsoleClick()
{
    if (ownConsole_ != nullptr)
        return;
    ownConsole_ = std::make_unique<TSimpleDebugForm>();
    ownConsole_->setCaption("debug-console of VesperSrv");
    ownConsole_->setDumpFileName("./debConsSrv.txt");
    ownConsoleLines = &ownConsole_->pendingLines;
    ownLines_.reset();
    placeConsole(*ownConsole_, -1);
    ownConsole_->show();
    ownConsoleLines->append(">VesperSrv> this is VesperSrv own console");
    if (!startProblem_.empty())
        ownConsoleLines->append(">!VesperProperties.txt: " + startProblem_);
    WriteToOwnLog(3, "own DebugForm opened");
}

void TtcpVesperSrvMainForm::ownConsoleStep()
{
    std::string command;
    bool closedByUser = false;
    if (!ownConsole_->PollConsole(command, closedByUser))
        return;
    if (!command.empty())
        HandleDebugCommand(command);
    if (closedByUser) {
        rememberConsole(*ownConsole_, -1);
        ownLines_ = std::make_unique<vesper::StringList>();
        ownConsoleLines = ownLines_.get();
        // Called from the main timer, never from within the console's own
        // handlers, so it can go at once.
        ownConsole_.reset();
        WriteToOwnLog(3, "own DebugForm closed");
    }
}

void TtcpVesperSrvMainForm::HandleDebugCommand(const std::string& command)
{
    const auto listing = [](const auto& object) {
        return [&object]() -> std::optional<std::string> {
            if (!object)
                return std::nullopt;
            return object->GetContentStr();
        };
    };
    // The properties are shown with the file they came from.
    const auto properties = [this]() -> std::optional<std::string> {
        if (!theConfigPropertiesList)
            return std::nullopt;
        return "        - file: " + propertyFilePath + "\r\n" + theConfigPropertiesList->GetContentStr();
    };
    vesper::DebugCommandTarget target { selfLog, selfLogLevel, listing(theBigStringLogFileWrapList),
        properties, listing(theClientAdminList), listing(theIcsTcpServer), listing(theClientDebugFormList),
        [this]() -> std::optional<std::string> {
            if (!theSyslogForwarder)
                return ">> forwarding: off (no VesperServer.ForwardTo)";
            return theSyslogForwarder->GetContentStr();
        } };
    vesper::answerDebugCommand(command, target, *ownConsoleLines);
}

std::string TtcpVesperSrvMainForm::GetToViewLogFileName()
{
    std::string name;
    try {
        // The selected item, not the current one: a control-click takes the
        // selection away and leaves the current item where it was.
        const QList<QListWidgetItem*> selected = theCheckListBox->selectedItems();
        const int index = selected.isEmpty() ? -1 : theCheckListBox->row(selected.first());
        if (index > 0) {
            if (theClientAdminList == nullptr)
                throw std::runtime_error("no client list");
            name = theClientAdminList->at(index - 1)->LogFileName;
        }
        if (name.empty())
            name = selfLogFileName;
    } catch (const std::exception& e) {
        ownConsoleLines->append(
            vesper::exceptionReport("TtcpVesperSrvMainForm", "GetToViewLogFileName", e.what()));
    }
    return name;
}

void TtcpVesperSrvMainForm::thePopupMenuPopup()
{
    // "&" would mark a shortcut letter in a menu text.
    viewLogFile->setText(vesper::fromLocal8Bit("view logfile: " + GetToViewLogFileName())
                             .replace(QLatin1Char('&'), QStringLiteral("&&")));
}

void TtcpVesperSrvMainForm::viewLogFileClick()
{
    const std::string name = GetToViewLogFileName();
    if (name.empty())
        return;
    const QString path
        = QFileInfo(vesper::fromLocal8Bit(vesper::joinLogPath(logDirectory, name))).absoluteFilePath();
    // A file URL: the opener gets one path, whatever blanks, quotes or
    // leading "-" the name holds, and no shell sees it. A desktop without a
    // viewer would otherwise leave the click without an answer.
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(path))) {
        const QString message = QStringLiteral("view logfile: no viewer could open ") + path;
        ownConsoleLines->append(">!" + vesper::toLocal8Bit(message));
        statusBar()->showMessage(message, noViewerMessageMs);
    }
}

void TtcpVesperSrvMainForm::showPopupMenu(const QPoint& globalPos)
{
    thePopupMenu->popup(globalPos);
}

void TtcpVesperSrvMainForm::FormMouseDown(QObject* sender)
{
    if (sender == theCheckListBox)
        return;
    theCheckListBox->clearSelection();
    theCheckListBox->setCurrentRow(-1);
}

void TtcpVesperSrvMainForm::MnExitClick()
{
    close();
}

void TtcpVesperSrvMainForm::MnAboutClick()
{
    if (vesper::openAboutForm(theAboutForm, this))
        WriteToOwnLog(3, "AboutForm opened");
}

void TtcpVesperSrvMainForm::aboutStep()
{
    if (vesper::releaseHiddenAboutForm(theAboutForm))
        WriteToOwnLog(3, "AboutForm closed");
}
