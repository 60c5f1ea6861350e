#include "TtcpVesperSrvMainForm.h"

#include "ClientStateMark.h"
#include "ConsoleColor.h"
#include "ConsoleSaveAs.h"
#include "DesktopOpener.h"
#include "OwnLogOfRun.h"
#include "ServerAbout.h"

#include "ConsoleBuffer.h"
#include "FixedHeightDelegate.h"
#include "FormFont.h"
#include "LocalText.h"
#include "ReportSink.h"
#include "ServerText.h"
#include "SimpleAboutFrm.h"
#include "TClientAdmin.h"
#include "TClientAdminList.h"
#include "TSimpleDebugForm.h"
#include "TSimpleDebugFormList.h"
#include "VesperServer.h"
#include "WindowMemory.h"

#include <QCloseEvent>
#include <QFileInfo>
#include <QKeySequence>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMouseEvent>
#include <QStatusBar>
#include <QTimer>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <ctime>
#include <exception>

namespace {

// Design size of the window and its client list; the list takes what the
// window gains over it.
constexpr QSize designSize(399, 465);
constexpr QRect designListGeometry(8, 48, 377, 353);

// How long the status bar says that no viewer could open a log file.
constexpr int noViewerMessageMs = 15000;

} // namespace

TtcpVesperSrvMainForm::TtcpVesperSrvMainForm(std::string exePath, QWidget* parent)
    : QMainWindow(parent)
    , theClientDebugFormList(std::make_unique<TSimpleDebugFormList>())
    , server_(std::make_unique<vesper::VesperServer>(std::move(exePath)))
    , ownLogOfRun_(std::make_unique<vesper::OwnLogOfRun>(*server_))
{
    buildWindow();
    askYesNo = [this](const QString& question) {
        return QMessageBox::question(
                   this, windowTitle(), question, QMessageBox::Yes | QMessageBox::No, QMessageBox::No)
            == QMessageBox::Yes;
    };
    openFile = [this](const QString& path, std::function<void(const QString&)> done) {
        vesper::openWithDesktop(*this, path, std::move(done));
    };
    clientViews_ = std::make_unique<vesper::ClientConsoleViews>(
        *server_, *theCheckListBox, *theClientDebugFormList, consolePlacement_, *this);
    // The own console's "sdf" lists the console windows, as it always has.
    server_->consoleListing = [this]() -> std::optional<std::string> {
        if (server_->theClientAdminList == nullptr)
            return std::nullopt;
        return theClientDebugFormList->GetContentStr();
    };
    MainTimer->start();
}

TtcpVesperSrvMainForm::~TtcpVesperSrvMainForm()
{
    FormDestroy();
    server_->consoleListing = nullptr;
    // The windows go before the views that feed them, and both before the
    // server whose consoles they show.
    ownConsole_.reset();
    theClientDebugFormList.reset();
    clientViews_.reset();
    ownLogOfRun_.reset();
    server_.reset();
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
    // Alt and the marked letter open each entry; the captions read as they always have.
    MnFile = MainMenu->addMenu(QStringLiteral("&File"));
    MnFile->setObjectName(QStringLiteral("MnFile"));
    DebugConsole = MnFile->addAction(QStringLiteral("&DebugConsole"));
    DebugConsole->setObjectName(QStringLiteral("DebugConsole"));
    MnExit = MnFile->addAction(QStringLiteral("E&xit"));
    MnExit->setObjectName(QStringLiteral("MnExit"));
    MnExit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    // From the consoles and the About window too.
    MnExit->setShortcutContext(Qt::ApplicationShortcut);
    MnAbout = MainMenu->addAction(QStringLiteral("&About"));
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
    burstTimer_ = new QTimer(this);
    burstTimer_->setSingleShot(true);
    burstTimer_->setInterval(0);
    connect(burstTimer_, &QTimer::timeout, this, &TtcpVesperSrvMainForm::burstCycle);
}

void TtcpVesperSrvMainForm::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    if (!server_->started())
        FormShow();
    showStatus();
}

void TtcpVesperSrvMainForm::FormShow()
{
    if (server_->started())
        return;
    formShown_ = true;
    server_->start();
    setInstructText(server_->instructText());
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
        server_->reports().report(vesper::exceptionReport("TtcpVesperSrvMainForm", "MainCycle", e.what()));
    } catch (...) {
        server_->reports().report(
            vesper::exceptionReport("TtcpVesperSrvMainForm", "MainCycle", "unknown failure"));
    }
    inMainCycle = false;
    if (cycleObserver)
        cycleObserver(std::chrono::steady_clock::now() - start);
    if (server_->workWaiting() && MainTimer->isActive())
        burstTimer_->start();
}

void TtcpVesperSrvMainForm::burstCycle()
{
    if (inMainCycle || !MainTimer->isActive())
        return;
    const auto start = std::chrono::steady_clock::now();
    server_->cycle();
    if (cycleObserver)
        cycleObserver(std::chrono::steady_clock::now() - start);
    if (server_->workWaiting())
        burstTimer_->start();
}

void TtcpVesperSrvMainForm::MainCycle()
{
    if (theAboutForm != nullptr)
        aboutStep();
    if (ownConsole_ != nullptr)
        ownConsoleStep();
    clientViews_->UpdateCheckListBox();
    if (!consolesToReopen_.empty() && formShown_)
        reopenConsoles();
    showClientStates();
    server_->cycle();
    clientViews_->step();
    // What the cycle reported waits for the own console's next poll.
    if (ownConsole_ != nullptr)
        ownFeed_.feed(server_->ownConsoleBuffer(), *ownConsole_);
    showStatus();
}

void TtcpVesperSrvMainForm::FormDestroy()
{
    if (destroyed_)
        return;
    destroyed_ = true;
    MainTimer->stop();
    burstTimer_->stop();
    // While the consoles are still there, and the own log to say what failed.
    keepWindows();
    server_->stop();
}

void TtcpVesperSrvMainForm::setWindowMemory(std::unique_ptr<vesper::WindowMemory> memory)
{
    windowMemory_ = std::move(memory);
    consolePlacement_.setMemory(windowMemory_.get());
    consolesToReopen_.clear();
    if (windowMemory_ == nullptr)
        return;
    const QByteArray geometry = windowMemory_->mainWindowGeometry();
    // Qt keeps a kept place that lies on no screen any more on one.
    if (!geometry.isEmpty())
        restoreGeometry(geometry);
    consolesToReopen_ = windowMemory_->openConsoles();
}

void TtcpVesperSrvMainForm::reopenConsoles()
{
    if (std::erase(consolesToReopen_, -1) > 0)
        DebugConsoleClick();
    const TClientAdminList* records = server_->theClientAdminList.get();
    if (records == nullptr)
        return;
    for (const std::int32_t n : consolesToReopen_) {
        // A client no longer in the property file has no console to open.
        const TClientAdmin* record = records->FindByCNb(n);
        if (record == nullptr)
            continue;
        if (QListWidgetItem* item = theCheckListBox->item(records->indexOf(record) + 1))
            item->setCheckState(Qt::Checked);
    }
    consolesToReopen_.clear();
    clientViews_->UpdateCheckListBox();
}

void TtcpVesperSrvMainForm::keepWindows()
{
    // A window never shown has no place of its own to keep.
    if (windowMemory_ == nullptr || !formShown_)
        return;
    windowMemory_->setMainWindowGeometry(saveGeometry());
    std::vector<std::int32_t> open;
    if (ownConsole_ != nullptr) {
        consolePlacement_.remember(*ownConsole_, -1);
        open.push_back(-1);
    }
    for (int i = 0; i < theClientDebugFormList->count(); ++i)
        if (const TSimpleDebugForm* console = theClientDebugFormList->at(i)) {
            consolePlacement_.remember(*console, console->clientNo);
            open.push_back(console->clientNo);
        }
    // Consoles that found no client list this run (a start that went
    // wrong) are still to open at the next.
    for (const std::int32_t n : consolesToReopen_)
        if (std::find(open.begin(), open.end(), n) == open.end())
            open.push_back(n);
    windowMemory_->setOpenConsoles(open);
    if (!windowMemory_->sync())
        server_->reports().report(">!the places of the windows cannot be kept in "
            + vesper::toLocal8Bit(windowMemory_->fileName()));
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

void TtcpVesperSrvMainForm::showStatus()
{
    if (!formShown_)
        return;
    const QString text = QString::fromStdString(server_->statusText());
    if (serverStatusLabel->text() != text)
        serverStatusLabel->setText(text);
}

void TtcpVesperSrvMainForm::showClientStates()
{
    const TClientAdminList* records = server_->theClientAdminList.get();
    if (records == nullptr)
        return;
    for (int k = 0; k < records->count(); ++k) {
        const TClientAdmin& record = *records->at(k);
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

std::string TtcpVesperSrvMainForm::instructText() const
{
    return vesper::toLocal8Bit(instructLabel->text());
}

// ---- own console, commands, menus -------------------------------------

void TtcpVesperSrvMainForm::DebugConsoleClick()
{
    if (ownConsole_ != nullptr)
        return;
    ownConsole_ = std::make_unique<TSimpleDebugForm>();
    ownConsole_->setCaption("debug-console of VesperSrv");
    // Dumped beside the logs; where there is no log folder, into the
    // folder the server was started from, as it always was.
    vesper::offerSaveAs(
        *ownConsole_, server_->logFolderExists() ? server_->logDirectory : std::string(), "debConsSrv.txt");
    vesper::ConsoleBuffer& lines = server_->ownConsoleBuffer();
    connect(ownConsole_.get(), &TSimpleDebugForm::contentCleared, this,
        [this] { server_->ownConsoleBuffer().clear(); });
    // The window keeps as many lines as the core does (and, until its next
    // batch of the oldest goes, up to a sixteenth more).
    ownConsole_->setTextLimits(static_cast<int>(std::min<std::size_t>(lines.lineLimit(), INT_MAX)));
    consolePlacement_.place(*ownConsole_, -1, *this);
    ownConsole_->show();
    // The own log of the run so far comes first (the start's lines went to
    // no console), then what the server said while no window showed it; the
    // greeting and why the start went wrong are the window's, said at every
    // opening and kept nowhere else.
    const std::vector<std::string> logged = ownLogOfRun_->lines();
    if (!logged.empty()) {
        const std::string file = server_->ownLogFilePath();
        // Entries, as the feed's are: they are shown before pendingLines.
        ownConsole_->pendingEntries.push_back(
            { ">VesperSrv> own log of this run" + (file.empty() ? std::string() : " (" + file + ")") + ":" });
        for (const std::string& line : logged)
            ownConsole_->pendingEntries.push_back({ line });
    }
    // All at once, so that the greeting comes after the whole history (the
    // own console's lines are reports, not a client's stream).
    ownFeed_.open(lines, *ownConsole_, UINT64_MAX);
    ownConsole_->pendingLines.append(">VesperSrv> this is VesperSrv own console");
    if (!server_->startProblem().empty())
        ownConsole_->pendingLines.append(">!VesperProperties.txt: " + server_->startProblem());
    server_->WriteToOwnLog(3, "own DebugForm opened");
}

void TtcpVesperSrvMainForm::ownConsoleStep()
{
    vesper::ConsoleBuffer& lines = server_->ownConsoleBuffer();
    ownFeed_.feed(lines, *ownConsole_);
    std::string command;
    bool closedByUser = false;
    if (!ownConsole_->PollConsole(command, closedByUser))
        return;
    if (!command.empty()) {
        HandleDebugCommand(command);
        ownFeed_.feed(lines, *ownConsole_);
    }
    if (closedByUser) {
        consolePlacement_.remember(*ownConsole_, -1);
        // Called from the main timer, never from within the console's own
        // handlers, so it can go at once.
        ownConsole_.reset();
        server_->WriteToOwnLog(3, "own DebugForm closed");
    }
}

void TtcpVesperSrvMainForm::HandleDebugCommand(const std::string& command)
{
    server_->HandleDebugCommand(command);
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
            if (server_->theClientAdminList == nullptr)
                throw std::runtime_error("no client list");
            name = server_->theClientAdminList->at(index - 1)->LogFileName;
        }
        if (name.empty())
            name = server_->selfLogFileName;
    } catch (const std::exception& e) {
        server_->ownConsoleBuffer().append(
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
    const QString path = QFileInfo(vesper::fromLocal8Bit(vesper::joinLogPath(server_->logDirectory, name)))
                             .absoluteFilePath();
    // The opener gets the absolute path as its one argument (a name that
    // begins with "-" is no option), whatever blanks or quotes it holds, and
    // no shell sees it. What it answers comes later; the window may be gone.
    openFile(path, [window = QPointer<TtcpVesperSrvMainForm>(this), path](const QString& failure) {
        if (window != nullptr && !failure.isEmpty())
            window->viewLogFileFailed(path, failure);
    });
}

void TtcpVesperSrvMainForm::viewLogFileFailed(const QString& path, const QString& failure)
{
    const QString message
        = QStringLiteral("view logfile: no viewer could open ") + path + QStringLiteral(": ") + failure;
    server_->ownConsoleBuffer().append(">!" + vesper::toLocal8Bit(message));
    if (ownConsole_ != nullptr)
        ownFeed_.feed(server_->ownConsoleBuffer(), *ownConsole_);
    statusBar()->showMessage(message, noViewerMessageMs);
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
    const int connected = server_->connectedClients();
    if (connected > 0) {
        const QString question = connected == 1
            ? QStringLiteral("A client is connected. Quit VesperSrv all the same?")
            : QStringLiteral("%1 clients are connected. Quit VesperSrv all the same?").arg(connected);
        if (!askYesNo(question))
            return;
    }
    close();
}

void TtcpVesperSrvMainForm::MnAboutClick()
{
    if (vesper::openAboutForm(theAboutForm, this))
        server_->WriteToOwnLog(3, "AboutForm opened");
}

void TtcpVesperSrvMainForm::aboutStep()
{
    if (vesper::releaseHiddenAboutForm(theAboutForm))
        server_->WriteToOwnLog(3, "AboutForm closed");
}

// The meta-object code of the class joins this translation unit: compiled
// on its own it would parse the same Qt headers a second time.
#include "moc_TtcpVesperSrvMainForm.cpp"
