// The main window: defaults, start-up from the property file, the own log,
// the cycle without a TCP server, and the stop.
#include "ServerWindowFixture.h"

#include "ServerMain.h"

#include <QKeySequence>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTest>

#include <csignal>
#include <functional>
#include <regex>

namespace vesper::test {
namespace {

using namespace std::chrono_literals;

TEST_F(ServerWindowTest, FreshWindowHoldsTheDefaults)
{
    // The form is built here and not shown, so no property file has been read. These values come
    // from construction alone, and the null pointers further down show that the property list, the
    // TCP server and the client list come only with start-up.
    TtcpVesperSrvMainForm fresh(folder());
    EXPECT_EQ(fresh.windowTitle(), QStringLiteral("Tcp-Vesper-Server"));
    EXPECT_EQ(fresh.pos(), QPoint(530, 248));
    EXPECT_EQ(fresh.size(), QSize(399, 465));
    EXPECT_EQ(fresh.font().pixelSize(), 13);
    EXPECT_EQ(fresh.palette().color(QPalette::Window), fresh.palette().color(QPalette::Button));
    EXPECT_EQ(fresh.instructLabel->text(), QStringLiteral("instructLabel"));
    EXPECT_EQ(fresh.viewLogFile->text(), QStringLiteral("view LogFile"));
    EXPECT_EQ(fresh.server().theExePath, folder());
    EXPECT_FALSE(fresh.server().selfLog);
    EXPECT_EQ(fresh.server().selfLogFileName, "blaLog.log");
    EXPECT_EQ(fresh.server().selfLogLevel, 10);
    EXPECT_EQ(fresh.server().selfLogMaxLineNb, 10000);
    EXPECT_EQ(fresh.server().selfLogToCutLines, 100);
    // This default and the date pattern after it last only until a property file is read. A file
    // without these two keys leaves the program folder and an empty pattern instead, as
    // MissingKeysGiveProgramFolderAndEmptyPattern checks.
    EXPECT_EQ(fresh.server().logDirectory, "log");
    EXPECT_EQ(fresh.server().dateTimeFormatStr, "yy-mm-dd hh:nn:ss");
    EXPECT_FALSE(fresh.inMainCycle);
    EXPECT_TRUE(fresh.server().ownConsoleBuffer().empty());
    EXPECT_EQ(fresh.server().theConfigPropertiesList, nullptr);
    EXPECT_EQ(fresh.server().theIcsTcpServer, nullptr);
    EXPECT_EQ(fresh.server().theClientAdminList, nullptr);
    // The timer runs from construction on, before any start-up, so a cycle can reach a window that
    // has no server and no client list and must cope with that.
    EXPECT_TRUE(fresh.MainTimer->isActive());
    EXPECT_EQ(fresh.MainTimer->interval(), 100);
    // File holds DebugConsole before Exit; About stands beside it. Each
    // has its Alt letter; the captions read as they always have.
    const auto visible = [](const QString& text) { return QString(text).remove(QLatin1Char('&')); };
    const auto fileActions = fresh.MnFile->actions();
    // Stops the test here if an entry is missing, because the checks below index both actions.
    ASSERT_EQ(fileActions.size(), 2);
    // The raw captions are compared with their & marks first, since the marks fix the Alt letters.
    // The Keyboard tests press F and D and depend on them.
    EXPECT_EQ(fresh.MnFile->title(), QStringLiteral("&File"));
    EXPECT_EQ(fileActions[0]->text(), QStringLiteral("&DebugConsole"));
    EXPECT_EQ(fileActions[1]->text(), QStringLiteral("E&xit"));
    EXPECT_EQ(fresh.MnAbout->text(), QStringLiteral("&About"));
    EXPECT_EQ(visible(fresh.MnFile->title()), QStringLiteral("File"));
    EXPECT_EQ(visible(fileActions[0]->text()), QStringLiteral("DebugConsole"));
    EXPECT_EQ(visible(fileActions[1]->text()), QStringLiteral("Exit"));
    EXPECT_EQ(visible(fresh.MnAbout->text()), QStringLiteral("About"));
    EXPECT_EQ(fresh.MnExit->shortcut(), QKeySequence(QStringLiteral("Ctrl+Q")));
}

// ---- the keyboard ------------------------------------------------------

class Keyboard : public ServerWindowTest {
public:
    // The questions the form has asked, in order. An empty list after an exit means that the form
    // closed without asking.
    std::vector<QString> questions;
    // The reply to the next question. It is read when the question comes, so a test can change it
    // between two attempts to quit.
    bool answer = false;

    // Starts the window with a recorder in place of the yes/no question, so that no modal dialog
    // can hold up the test. The ASSERT makes it a void function, and its failure ends this
    // function but not the test that called it.
    void startActive()
    {
        start(standardProperties());
        form->askYesNo = [this](const QString& question) {
            questions.push_back(question);
            return answer;
        };
        // Shortcuts and mnemonics are matched for the active window, and activation is only a
        // request to the window system. The keys may be pressed only after the wait that follows.
        form->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    }
};

TEST_F(Keyboard, AltLettersOpenTheMenus)
{
    startActive();
    tick();
    QTest::keyClick(form.get(), Qt::Key_F, Qt::AltModifier);
    // D goes to the menu itself, so the menu must be on the screen before the next key is sent.
    ASSERT_TRUE(waitUntil([&] { return form->MnFile->isVisible(); }));
    // D, within the menu, opens the own console.
    QTest::keyClick(form->MnFile, Qt::Key_D);
    EXPECT_TRUE(waitUntil([&] { return form->ownDebugForm() != nullptr; }));
    EXPECT_FALSE(form->MnFile->isVisible());
}

TEST_F(Keyboard, CtrlQQuitsAtOnceWhileNoClientIsConnected)
{
    startActive();
    // The spy counts signals emitted after it was made, so it has to stand before the key press.
    QSignalSpy closedSpy(form.get(), &TtcpVesperSrvMainForm::closed);
    QTest::keyClick(form.get(), Qt::Key_Q, Qt::ControlModifier);
    EXPECT_EQ(closedSpy.count(), 1);
    EXPECT_TRUE(questions.empty());
}

TEST_F(Keyboard, CtrlQAsksFirstWhileClientsAreConnected)
{
    startActive();
    auto alpha = connectClient();
    // A bare connection does not count yet. The row names client 2, and after the next cycle that
    // client is counted as connected.
    sendAndWait(*alpha, 0, row({ "2", "LifeSign", "0", "t" }) + "\r\n");
    tick();
    // Without a connected client the form would quit unasked and the rest of the test would check
    // nothing.
    ASSERT_EQ(form->server().connectedClients(), 1);
    QSignalSpy closedSpy(form.get(), &TtcpVesperSrvMainForm::closed);

    // No: the window stays and serves on.
    answer = false;
    QTest::keyClick(form.get(), Qt::Key_Q, Qt::ControlModifier);
    ASSERT_EQ(questions.size(), 1u);
    // One client has its own wording, while two or more are given as a number. The second question
    // below shows the plural form.
    EXPECT_EQ(questions[0], QStringLiteral("A client is connected. Quit VesperSrv all the same?"));
    EXPECT_EQ(closedSpy.count(), 0);
    EXPECT_TRUE(form->isVisible());
    EXPECT_FALSE(form->server().stopped());

    // Serving goes on after the refused exit: a new connection is accepted and its row for client
    // 5 is taken, which raises the count in the next question to two.
    auto beta = connectClient();
    sendAndWait(*beta, 1, row({ "5", "LifeSign", "0", "t" }) + "\r\n");
    tick();
    // The menu entry asks as well; yes quits.
    answer = true;
    form->MnExit->trigger();
    ASSERT_EQ(questions.size(), 2u);
    EXPECT_EQ(questions[1], QStringLiteral("2 clients are connected. Quit VesperSrv all the same?"));
    EXPECT_EQ(closedSpy.count(), 1);
    EXPECT_TRUE(form->server().stopped());
}

// One property file and what the started window must look like. The name becomes part of the
// test's name.
struct StartCase {
    const char* name;
    std::string properties;
    // Receives the fixture as well as the form, because expected paths depend on the folder of the
    // running test, which does not exist yet when the table is built.
    std::function<void(ServerWindowTest&, TtcpVesperSrvMainForm&)> check;
};

// GoogleTest finds this overload by argument lookup and prints the case by its name. Without it a
// failure would show the raw bytes of the struct.
void PrintTo(const StartCase& c, std::ostream* out)
{
    *out << c.name;
}

class StartUp : public ServerWindowTest, public ::testing::WithParamInterface<StartCase> { };

const std::vector<StartCase>& startCases()
{
    // Built on the first call and kept for the rest of the run, so the reference handed out stays
    // valid.
    static const std::vector<StartCase> cases {
        { "RelativeLogFolderFollowsTheProgram", standardProperties(),
            [](ServerWindowTest& t, TtcpVesperSrvMainForm& f) {
                // The standard file names the folder without a leading slash, so it is put behind
                // the program folder.
                EXPECT_EQ(f.server().logDirectory, t.folder() + "logs");
                EXPECT_TRUE(f.server().selfLog);
                EXPECT_EQ(f.server().selfLogFileName, "own.log");
                EXPECT_EQ(f.instructText(), "open debug-console(s) or rihgt click to open logFile:");
            } },
        { "AbsoluteLogFolderStands",
            "VesperServer.LogDirectory=/nonexistent/vesper-logs\r\nVesperServer.HostTcpIpPortNb=0\r\n",
            [](ServerWindowTest&, TtcpVesperSrvMainForm& f) {
                // A path that starts at the root is kept as it is. That the folder does not exist
                // is shown in the label and does not stop the start.
                EXPECT_EQ(f.server().logDirectory, "/nonexistent/vesper-logs");
                EXPECT_EQ(f.instructText(), "missing logDirectory: /nonexistent/vesper-logs");
                // The server runs all the same.
                EXPECT_NE(f.server().theIcsTcpServer, nullptr);
            } },
        { "MissingKeysGiveProgramFolderAndEmptyPattern", "VesperServer.HostTcpIpPortNb=0\r\n",
            [](ServerWindowTest& t, TtcpVesperSrvMainForm& f) {
                // A missing LogDirectory reads as an empty text. Put behind the program folder as
                // a relative path, it gives the program folder itself.
                EXPECT_EQ(f.server().logDirectory, t.folder());
                EXPECT_EQ(f.server().dateTimeFormatStr, "");
                // The list exists and is empty, unlike the null pointer of a window that found no
                // property file.
                EXPECT_EQ(f.server().theClientAdminList->count(), 0);
            } },
        { "CapitalYesIsNotYes",
            "VesperServer.LogYourself=Yes\r\nVesperServer.LogFileName=x.log\r\nVesperServer.CurrentLogLevel="
            "2\r\n"
            "VesperServer.HostTcpIpPortNb=0\r\n",
            [](ServerWindowTest&, TtcpVesperSrvMainForm& f) {
                // Only the lower-case "yes" turns the own log's keys on. With "Yes" the file's
                // x.log and level 2 are passed over and the defaults stay.
                EXPECT_EQ(f.server().selfLogFileName, "blaLog.log");
                EXPECT_EQ(f.server().selfLogLevel, 10);
                // Still written: the log folder (the program's) exists.
                ASSERT_EQ(f.server().theBigStringLogFileWrapList->count(), 1);
                EXPECT_EQ(f.server().theBigStringLogFileWrapList->at(0)->fileName,
                    f.server().theExePath + "blaLog.log");
            } },
        { "IntegersReplaceDefaultsOnlyWhenIntegers",
            "VesperServer.LogYourself=yes\r\nVesperServer.LogFileName=x.log\r\nVesperServer.CurrentLogLevel="
            "high\r\n"
            "VesperServer.LogFileMaxLineNb=$10\r\nVesperServer.LogFileToCutLines= -7\r\n"
            "VesperServer.HostTcpIpPortNb=0\r\n"
            "VesperClient[4].PresentOnName=D\r\nVesperClient[4].LogFileMaxLineNb=many\r\n"
            "VesperClient[4].LogFileToCutLines=0x20\r\n",
            [](ServerWindowTest&, TtcpVesperSrvMainForm& f) {
                // "high" is no integer, so the default 10 stays. The next two values are integers:
                // $10 is hexadecimal and gives 16, and " -7" is taken with its leading blank and
                // its sign.
                EXPECT_EQ(f.server().selfLogLevel, 10);
                EXPECT_EQ(f.server().selfLogMaxLineNb, 16);
                EXPECT_EQ(f.server().selfLogToCutLines, -7);
                const TClientAdmin& d = *f.server().theClientAdminList->FindByCNb(4);
                // The client's numbers follow the same rule: "many" leaves 10000, and 0x20 is read
                // as hexadecimal 32.
                EXPECT_EQ(d.LogFileMaxLineNb, 10000);
                EXPECT_EQ(d.LogFileToCutLines, 32);
            } },
        { "OnlyNamedClientsZeroToFortyNine",
            "VesperServer.HostTcpIpPortNb=0\r\n"
            "VesperClient[50].PresentOnName=Fifty\r\nVesperClient[07].PresentOnName=Seven\r\n"
            "VesperClient[3].PresentOnColor=red\r\nVesperClient[3].LogFileName=c.log\r\n"
            "VesperClient[6].PresentOnName=\r\n"
            "VesperClient[5].PresentOnName=Five\r\nVesperClient[2].PresentOnName=Two\r\n"
            "VesperClient[0].PresentOnName=Zero\r\nVesperClient[49].PresentOnName=Last\r\n",
            [](ServerWindowTest&, TtcpVesperSrvMainForm& f) {
                const TClientAdminList& list = *f.server().theClientAdminList;
                // Of the eight numbers in the file four remain. 50 is out of range, 07 is not
                // taken as client 7, 3 has no name key and 6 has an empty name.
                ASSERT_EQ(list.count(), 4);
                // The list is ordered by client number and not by place in the file, where 5 comes
                // first, then 2, 0 and 49.
                EXPECT_EQ(list.at(0)->theCNb, 0);
                EXPECT_EQ(list.at(1)->theCNb, 2);
                EXPECT_EQ(list.at(2)->theCNb, 5);
                EXPECT_EQ(list.at(3)->theCNb, 49);
            } },
    };
    return cases;
}

TEST_P(StartUp, ReadsThePropertyFile)
{
    const StartCase& c = GetParam();
    SCOPED_TRACE(c.name);
    start(c.properties);
    c.check(*this, *form);
}

INSTANTIATE_TEST_SUITE_P(ServerStartUp, StartUp, ::testing::ValuesIn(startCases()),
    [](const auto& paramInfo) { return std::string(paramInfo.param.name); });

TEST_F(ServerWindowTest, MissingPropertyFileLeavesAnUnconfiguredWindowThatStillCycles)
{
    // A null argument starts the window without writing a property file.
    start(nullptr);
    EXPECT_EQ(form->instructText(), "missing VesperProperties.txt");
    EXPECT_EQ(form->server().theConfigPropertiesList, nullptr);
    EXPECT_EQ(form->server().theIcsTcpServer, nullptr);
    EXPECT_EQ(form->server().theClientAdminList, nullptr);
    form->server().ownConsoleBuffer().append("said before");
    tick(3);
    EXPECT_TRUE(ownLines().empty());
    // A later showing tries again, and finds the file once it is there.
    writeFile(folder() + "VesperProperties.txt", standardProperties());
    // show() on a visible window does nothing, so the window is hidden first. The new showing is
    // what runs the start-up again.
    form->hide();
    form->show();
    EXPECT_NE(form->server().theIcsTcpServer, nullptr);
}

TEST_F(ServerWindowTest, FolderOfThePropertyFileNameIsNoPropertyFile)
{
    // A folder with the file's name exists at the path, so a plain test for existence would be
    // misled. It is reported like a missing file.
    QDir(dir.path()).mkdir(QStringLiteral("VesperProperties.txt"));
    start(nullptr);
    EXPECT_EQ(form->instructText(), "missing VesperProperties.txt");
    EXPECT_EQ(form->server().theConfigPropertiesList, nullptr);
}

TEST_F(ServerWindowTest, UnreadablePropertyFileKeepsAnEmptyList)
{
    // A file that exists and whose every read fails, also for root.
    ASSERT_TRUE(
        QFile::link(QStringLiteral("/proc/self/mem"), dir.filePath(QStringLiteral("VesperProperties.txt"))));
    start(nullptr);
    EXPECT_EQ(form->instructText(), "cannot load VesperProperties.txt");
    // The list object is kept when loading fails, which sets this case apart from a missing file,
    // where the pointer stays null.
    ASSERT_NE(form->server().theConfigPropertiesList, nullptr);
    EXPECT_EQ(form->server().theConfigPropertiesList->count(), 0);
    EXPECT_EQ(form->server().theIcsTcpServer, nullptr);
    tick(2);
}

TEST_F(ServerWindowTest, OwnLogLevelFilterAndForm)
{
    start(standardProperties("0", "VesperServer.CurrentLogLevel=2\r\n"));
    ASSERT_EQ(form->server().selfLogLevel, 2);
    // The limit is 2: a message of level 3 lies above it and is dropped, while one of level 2 is
    // still written.
    form->server().WriteToOwnLog(3, "AboutForm opened");
    form->server().WriteToOwnLog(2, "level two");
    // Destroying the form runs the stop, which writes the closing line. The log is complete only
    // after that.
    form.reset();
    const std::string log = readFile(logPath("own.log"));
    const std::string pattern = "selfLog\\(2\\)\t\\d\\d-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\t";
    // The whole log has to match, so the pattern also proves that the dropped message is absent.
    // Lines are parted by CR LF, and the last one ends without a break.
    const std::regex expected("^" + pattern + "TcpVesperSrv started in " + folder() + " \\(config " + folder()
        + "VesperProperties\\.txt\\)\r\n" + pattern + "level two\r\n" + pattern + "TcpVesperSrv closed "
        + folder() + "$");
    EXPECT_TRUE(std::regex_match(log, expected)) << log;
}

TEST_F(ServerWindowTest, LevelZeroWritesNothingButMakesTheFileObject)
{
    start(standardProperties("0", "VesperServer.CurrentLogLevel=0\r\n"));
    // Level 0 also holds back the start and closing lines. The file object is there all the same,
    // but no file appears on the disk.
    ASSERT_EQ(form->server().theBigStringLogFileWrapList->count(), 1);
    EXPECT_EQ(form->server().theBigStringLogFileWrapList->at(0)->fileName, logPath("own.log"));
    form.reset();
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(logPath("own.log"))));
}

TEST_F(ServerWindowTest, ListenFailureIsShownAndTheRestStillWorks)
{
    // Something else holds the port.
    const int blocker = ::socket(AF_INET, SOCK_STREAM, 0);
    // The zeroed address leaves the port at 0, so bind picks a free one. getsockname then reads
    // back which one it was.
    sockaddr_in addr {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(blocker, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(blocker, 1), 0);
    socklen_t len = sizeof addr;
    ::getsockname(blocker, reinterpret_cast<sockaddr*>(&addr), &len);
    const std::string taken = std::to_string(ntohs(addr.sin_port));

    // The blocking socket must stay open until start() has tried to listen. After that it can go,
    // because the failure has been recorded.
    start(standardProperties(taken));
    ::close(blocker);
    EXPECT_EQ(form->server().theIcsTcpServer, nullptr);
    // Only the text up to the colon is compared, as the reason behind it is not fixed here.
    EXPECT_NE(form->instructText().find("cannot listen on port \"" + taken + "\": "), std::string::npos)
        << form->instructText();

    // Client list, check list and consoles work without a TCP server.
    tick();
    // Row 0 is the header and the three clients follow, so item(1) is Alpha, client 2.
    ASSERT_EQ(form->theCheckListBox->count(), 4);
    // The check mark takes effect in the next cycle, hence the tick before the console is looked
    // for. Closing the console works the same way, and the cycle after it clears the mark.
    form->theCheckListBox->item(1)->setCheckState(Qt::Checked);
    tick();
    ASSERT_NE(console(2), nullptr);
    EXPECT_EQ(console(2)->caption(), "Alpha  <--  cliOffline  -->  ");
    console(2)->closeButtonClick();
    tick();
    EXPECT_EQ(console(2), nullptr);
    EXPECT_EQ(form->theCheckListBox->item(1)->checkState(), Qt::Unchecked);

    form.reset();
    const std::string log = readFile(logPath("own.log"));
    EXPECT_NE(log.find("selfLog(1)\t"), std::string::npos) << log;
    EXPECT_NE(
        log.find("TcpVesperSrv start-error cannot listen on port \"" + taken + "\": "), std::string::npos);
}

TEST_F(ServerWindowTest, PortTextThatIsNoPortIsAListenFailure)
{
    start(standardProperties("forty-eight hundred"));
    EXPECT_EQ(form->server().theIcsTcpServer, nullptr);
    EXPECT_NE(form->instructText().find("cannot listen on port \"forty-eight hundred\""), std::string::npos);
    // A port text that cannot be used stops only the listening. The clients of the file are still
    // read.
    EXPECT_EQ(form->server().theClientAdminList->count(), 3);
}

// Blanks around the port number are no part of it; a value that ends in
// blanks before its comment is kept as written, with a warning.
TEST_F(ServerWindowTest, BlanksAroundThePortAreIgnoredAndBlanksBeforeACommentWarned)
{
    start(standardProperties(" 0 ", "VesperServer.DateTimeFormatStr=hh:nn   ; time only\r\n"));
    ASSERT_NE(form->server().theIcsTcpServer, nullptr);
    // The text " 0 " counts as port 0, for which the system chooses a free port. port() then
    // returns the chosen one.
    EXPECT_GT(port(), 0);
    EXPECT_TRUE(
        ownLinesHold(">!VesperProperties.txt: the value of VesperServer.DateTimeFormatStr ends in blanks "
                     "before its ; comment, and the blanks belong to the value"));
    // All three blanks before the semicolon stay in the pattern. The warning changes nothing in
    // the value.
    EXPECT_EQ(form->server().dateTimeFormatStr, "hh:nn   ");
}

TEST_F(ServerWindowTest, ClosingTheWindowRunsTheStopOnce)
{
    start(standardProperties());
    QSignalSpy closedSpy(form.get(), &TtcpVesperSrvMainForm::closed);
    // No client is connected, so the menu entry closes the window without a question.
    form->MnExit->trigger();
    EXPECT_EQ(closedSpy.count(), 1);
    EXPECT_FALSE(form->MainTimer->isActive());
    form.reset(); // FormDestroy does not run a second time
    const std::string log = readFile(logPath("own.log"));
    std::size_t closedLines = 0;
    // Each search starts one character behind the last hit, so every closing line is counted once.
    for (std::size_t at = log.find("TcpVesperSrv closed "); at != std::string::npos;
         at = log.find("TcpVesperSrv closed ", at + 1))
        ++closedLines;
    EXPECT_EQ(closedLines, 1u);
}

// Every way of stopping ends the run through FormDestroy, also while consoles
// (which refuse their own close) are open.
class StopRoad : public ServerWindowTest, public ::testing::WithParamInterface<int> { };

TEST_P(StopRoad, EndsTheRunWithConsolesOpen)
{
    // Brings up two consoles before the stop: that of client 2 through the list and a cycle, and
    // the own one through the menu.
    start(standardProperties());
    tick();
    form->theCheckListBox->item(1)->setCheckState(Qt::Checked);
    tick();
    form->DebugConsole->trigger();
    ASSERT_NE(console(2), nullptr);
    bool timedOut = false;
    // A timer of zero length fires once the event loop inside runServerWindow is running, so the
    // stop comes from within the loop as in real use.
    QTimer::singleShot(0, form.get(), [this] {
        // The negative parameters stand for the two ways through the window. Other values are
        // signal numbers and are raised as they are.
        switch (GetParam()) {
        case -1:
            form->close();
            break;
        case -2:
            form->MnExit->trigger();
            break;
        default:
            ::raise(GetParam());
        }
    });
    // Ends the loop with 1 after ten seconds if the stop has not worked, so the test fails instead
    // of hanging.
    QTimer::singleShot(10000, [&timedOut] {
        timedOut = true;
        QCoreApplication::exit(1);
    });
    EXPECT_EQ(runServerWindow(*form), 0);
    EXPECT_FALSE(timedOut);
    EXPECT_FALSE(form->MainTimer->isActive());
    form.reset();
    EXPECT_NE(readFile(logPath("own.log")).find("\tTcpVesperSrv closed "), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    ServerStop, StopRoad, ::testing::Values(-1, -2, SIGTERM, SIGINT, SIGHUP), [](const auto& paramInfo) {
        // The names are chosen by the signal constants and not by their numbers, which belong to
        // the platform. The default covers SIGHUP, the one value left.
        switch (paramInfo.param) {
        case -1:
            return std::string("CloseBox");
        case -2:
            return std::string("ExitMenu");
        case SIGTERM:
            return std::string("SIGTERM");
        case SIGINT:
            return std::string("SIGINT");
        default:
            return std::string("SIGHUP");
        }
    });

TEST_F(ServerWindowTest, CycleThatArrivesDuringACycleDoesNothing)
{
    start(standardProperties());
    // Set by hand, the flag makes the form believe that a cycle is under way, so the ticks that
    // follow must return at once.
    form->inMainCycle = true;
    tick(2);
    // The list was not filled: no cycle ran.
    EXPECT_EQ(form->theCheckListBox->count(), 0);
    form->inMainCycle = false;
    tick();
    EXPECT_EQ(form->theCheckListBox->count(), 4);
}

// ---- status at a glance ----------------------------------------------

std::string listening(int port, int connected, int clients, int rows)
{
    // The parts are joined by a middle dot between blanks. listening(4800, 1, 3, 2) gives
    // "listening on :4800 · 1 of 3 clients connected · rows today 2".
    const std::string dot = " \u00b7 ";
    return "listening on :" + std::to_string(port) + dot + std::to_string(connected) + " of "
        + std::to_string(clients) + " clients connected" + dot + "rows today " + std::to_string(rows);
}

TEST_F(ServerWindowTest, StatusBarCountsConnectedClientsAndTodaysRows)
{
    start(standardProperties());
    EXPECT_EQ(form->statusText(), listening(port(), 0, 3, 0));
    ASSERT_NE(form->findChild<QLabel*>(QStringLiteral("serverStatusLabel")), nullptr);

    LoopbackClient beta(port());
    // The server must have accepted the connection before the rows are sent to it.
    ASSERT_TRUE(waitUntil([&] { return connections().count() == 1; }));
    // Two rows of Beta; a row of an unknown client and a garbage row are no rows.
    sendAndWait(beta, 0,
        row({ "5", "LifeSign", "0", "t" }) + "\n" + row({ "5", "WrToCons", "0", "t", "hi" }) + "\n"
            + row({ "9", "LifeSign", "0", "t" }) + "\n" + "garbage\r\n");
    tick();
    // Four rows were sent. The two of client 5 are counted, the row for the unknown 9 and the
    // garbage are not, and one of three clients is connected.
    EXPECT_EQ(form->statusText(), listening(port(), 1, 3, 2));

    // Midnight starts a new count.
    clock.advance(24h);
    tick();
    EXPECT_EQ(form->statusText(), listening(port(), 1, 3, 0));

    beta.close();
    // The closed state is awaited first, because the next cycle can lower the count only once the
    // end of the connection is known.
    ASSERT_TRUE(waitUntil([&] { return connections().at(0).IcsState() == ICSCLOSED; }));
    tick();
    EXPECT_EQ(form->statusText(), listening(port(), 0, 3, 0));
}

TEST_F(ServerWindowTest, StatusBarShowsTheStartErrorInFull)
{
    struct Case {
        const char* name;
        const char* properties; // null: no property file
        bool makeLogFolder;
        // Where the server listens in spite of the error, the status line with the counts follows
        // the error text on a second line.
        bool listens;
    };
    // The table below keeps only pointers into these strings, so they must live as long as the
    // loop over it.
    const std::string noPort = standardProperties("forty-eight hundred");
    const std::string noFolder = standardProperties();
    const Case cases[] = {
        { "NoPropertyFile", nullptr, true, false },
        { "NotListening", noPort.c_str(), true, false },
        { "NoLogFolder", noFolder.c_str(), false, true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        start(c.properties, c.makeLogFolder);
        tick();
        ASSERT_NE(form->instructText(), "open debug-console(s) or rihgt click to open logFile:");
        // The same words as the label, whole, wrapped in the status bar.
        const std::string expected
            = form->instructText() + (c.listens ? "\n" + listening(port(), 0, 3, 0) : std::string());
        EXPECT_EQ(form->statusText(), expected);
        EXPECT_TRUE(form->serverStatusLabel->wordWrap());
        // Takes the folder away again, or the last case, which asks for none, would find it. rmdir
        // removes a folder only while it is empty.
        QDir(dir.path()).rmdir(QStringLiteral("logs"));
    }
    EXPECT_EQ(
        form->statusText(), "missing logDirectory: " + folder() + "logs\n" + listening(port(), 0, 3, 0));
}

TEST_F(ServerWindowTest, ClientListGrowsWithTheWindow)
{
    std::string properties = "VesperServer.LogDirectory=logs\r\nVesperServer.HostTcpIpPortNb=0\r\n";
    // Fills the whole range of client numbers, 0 to 49, so the list has 51 rows with its header.
    for (int n = 0; n < 50; ++n)
        properties
            += "VesperClient[" + std::to_string(n) + "].PresentOnName=client " + std::to_string(n) + "\r\n";
    start(properties);
    tick();
    QListWidget& box = *form->theCheckListBox;
    EXPECT_EQ(box.geometry(), QRect(8, 48, 377, 353));
    // Finds the row under a point just above the lower edge, which is the last row in view.
    const auto lastShown = [&box] { return box.indexAt(QPoint(5, box.viewport()->height() - 2)).row(); };
    EXPECT_LT(lastShown(), 25);

    form->resize(560, 1000);
    // The window system may apply the new size later, so the size is awaited before the list is
    // measured.
    ASSERT_TRUE(waitUntil([&] { return form->size() == QSize(560, 1000); }));
    // The list grows by what the window gained: 560 - 399 = 161 in width, and 1000 - 465 = 535 in
    // height on the next line.
    EXPECT_EQ(box.width(), 377 + 161);
    EXPECT_EQ(box.height(), 353 + 535);
    EXPECT_LE(box.geometry().bottom(), form->centralWidget()->height());
    // All fifty, and the header.
    EXPECT_LE(box.visualItemRect(box.item(50)).bottom(), box.viewport()->height());
}

} // namespace
} // namespace vesper::test
