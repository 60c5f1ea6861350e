// The server's own console and its commands, the log viewer action of the
// check list's context menu, and the About window's upkeep by the cycle.
#include "ServerWindowFixture.h"

#include "OwnLogOfRun.h"
#include "SimpleAboutFrm.h"
#include "VerInfo.h"

#include <QDir>
#include <QFileInfo>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QStatusBar>
#include <QTest>

#include <regex>

namespace vesper::test {
namespace {

using namespace std::chrono_literals;

const std::vector<std::string> prompt { ">VesperSrv> " };

std::vector<std::string> answer(std::vector<std::string> lines)
{
    lines.push_back(">VesperSrv> ");
    return lines;
}

// What a console will show at its next poll: the core's lines, then the rest.
std::vector<std::string> pendingTexts(const TSimpleDebugForm& console)
{
    std::vector<std::string> texts;
    for (const ConsoleEntry& entry : console.pendingEntries)
        texts.push_back(entry.text);
    for (const std::string& line : console.pendingLines.lines())
        texts.push_back(line);
    return texts;
}

class ServerOwnConsoleTest : public ServerWindowTest {
public:
    TSimpleDebugForm& own() { return *form->ownDebugForm(); }

    void openOwnConsole()
    {
        form->DebugConsole->trigger();
        ASSERT_NE(form->ownDebugForm(), nullptr);
        tick(); // shows the greeting, empties the pending lines
    }
    // Types the command and Enter into the own console; after one tick the
    // answer waits in its pending lines, to be shown at the next poll.
    std::vector<std::string> command(const std::string& text)
    {
        QTest::keyClicks(own().debugMemo, QString::fromStdString(text));
        QTest::keyClick(own().debugMemo, Qt::Key_Return);
        tick();
        return pendingTexts(own());
    }
};

TEST_F(ServerOwnConsoleTest, OpensOnceFromTheMenuAndGreets)
{
    start(standardProperties());
    form->DebugConsole->trigger();
    TSimpleDebugForm* first = form->ownDebugForm();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->caption(), "debug-console of VesperSrv");
    EXPECT_EQ(first->dumpFileName(), logPath("debConsSrv.txt"));
    EXPECT_EQ(first->clientNo, -1);
    EXPECT_TRUE(first->isVisible());
    EXPECT_EQ(pendingTexts(*first).back(), ">VesperSrv> this is VesperSrv own console");
    form->DebugConsole->trigger();
    EXPECT_EQ(form->ownDebugForm(), first);
    EXPECT_EQ(form->theClientDebugFormList->count(), 0);
    tick();
    EXPECT_NE(first->memoText().find(">VesperSrv> this is VesperSrv own console"), std::string::npos);
}

// The dump goes to the log folder; without one, to the folder the server
// was started from.
TEST_F(ServerOwnConsoleTest, DumpFileIsInTheLogFolder)
{
    start(standardProperties(), false);
    form->DebugConsole->trigger();
    EXPECT_EQ(own().dumpFileName(), "./debConsSrv.txt");
    own().closeButtonClick();
    tick();
    ASSERT_EQ(form->ownDebugForm(), nullptr);
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("logs")));
    form->DebugConsole->trigger();
    EXPECT_EQ(own().dumpFileName(), logPath("debConsSrv.txt"));
    // The dump asks where, offering that name; the test takes it.
    ASSERT_TRUE(static_cast<bool>(own().askDumpFile));
    own().askDumpFile = [](const std::string& offered) { return std::optional<std::string>(offered); };
    own().dumpButtonClick();
    EXPECT_TRUE(QFileInfo::exists(QString::fromStdString(logPath("debConsSrv.txt"))));
}

// The start's lines go to the own log alone: the console shows the own log
// of the run when it opens, first, then what it kept, then the greeting.
TEST_F(ServerOwnConsoleTest, OpensWithTheOwnLogOfTheRun)
{
    // Level 2: what the level keeps out of the file stays out of the console.
    start(standardProperties("0", "VesperServer.CurrentLogLevel=2\r\n"));
    form->server().WriteToOwnLog(3, "not in the file");
    form->server().WriteToOwnLog(1, "in the file");
    // A report goes to the own console and the own log: shown once.
    form->server().reports().report(">kept report");
    form->DebugConsole->trigger();
    const std::vector<std::string> shown = pendingTexts(own());
    const std::string logLine = "selfLog\\(\\d\\)\t\\d\\d-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\t";
    ASSERT_EQ(shown.size(), 5u) << ::testing::PrintToString(shown);
    EXPECT_EQ(shown[0], ">VesperSrv> own log of this run (" + logPath("own.log") + "):");
    EXPECT_TRUE(std::regex_match(shown[1],
        std::regex(
            logLine + "TcpVesperSrv started in .* \\(config " + folder() + "VesperProperties\\.txt\\)")))
        << shown[1];
    EXPECT_TRUE(std::regex_match(shown[2], std::regex(logLine + "in the file"))) << shown[2];
    EXPECT_EQ(shown[3], ">kept report");
    EXPECT_EQ(shown[4], ">VesperSrv> this is VesperSrv own console");
    // As the file has them.
    form.reset();
    const std::string file = readFile(logPath("own.log"));
    EXPECT_NE(file.find(shown[1] + "\r\n" + shown[2] + "\r\n"), std::string::npos) << file;
}

// A day's own log is more than a console shows: the first lines (the
// start's) and the newest stay, with a line for those left out.
TEST_F(ServerOwnConsoleTest, OwnLogOfARunKeepsItsStartAndItsNewestLines)
{
    start(standardProperties());
    OwnLogOfRun kept(form->server(), 2, 3);
    for (int n = 1; n <= 9; ++n)
        form->server().WriteToOwnLog(2, "line " + std::to_string(n));
    std::vector<std::string> messages;
    for (const std::string& line : kept.lines())
        messages.push_back(line.substr(line.rfind('\t') + 1));
    EXPECT_EQ(messages,
        (std::vector<std::string> {
            "line 1", "line 2", "... 4 lines left out ...", "line 7", "line 8", "line 9" }));
}

TEST_F(ServerOwnConsoleTest, ClosingReleasesItAndLaterLinesAreDropped)
{
    start(standardProperties());
    openOwnConsole();
    QPointer<TSimpleDebugForm> console = form->ownDebugForm();
    own().closeButtonClick();
    tick();
    EXPECT_EQ(form->ownDebugForm(), nullptr);
    EXPECT_TRUE(waitUntil([&] { return console.isNull(); }));
    // What the server says while no window shows its console is kept, and
    // shown when the console opens again.
    form->server().ownConsoleBuffer().append("kept");
    tick();
    openOwnConsole();
    EXPECT_NE(own().memoText().find("kept"), std::string::npos);
    form.reset();
    const std::string log = readFile(logPath("own.log"));
    EXPECT_NE(log.find("selfLog(3)\t"), std::string::npos);
    EXPECT_NE(log.find("\town DebugForm opened\r\n"), std::string::npos);
    EXPECT_NE(log.find("\town DebugForm closed\r\n"), std::string::npos);
}

TEST_F(ServerOwnConsoleTest, HelpAndTestCommands)
{
    start(standardProperties());
    openOwnConsole();
    const auto help = answer({ ">> debug-options of TtcpVesperSrvMainForm: ", "   ?     : show this help",
        "   log[,on/off | lvl=<level>] : show/set selfLog | ",
        "   sll   : show theBigStringLogFileWrapList.GetContentStr",
        "   scp   : show theConfigPropertiesList.GetContentStr",
        "   sca   : show theClientAdminList.GetContentStr", "   sis   : show theIcsTcpServer.GetContentStr",
        "   sdf   : show theClientDebugFormList.GetContentStr",
        "   sfw   : show the forwarding to a log collector", "   t00   : show a test line" });
    EXPECT_EQ(command("?"), help);
    EXPECT_EQ(command("?more"), help);
    EXPECT_EQ(command("t00"), answer({ "> test 00 >" }));
    EXPECT_EQ(command("sfw"), answer({ ">> forwarding: off (no VesperServer.ForwardTo)" }));
    // Whatever the help lists is a command that is known.
    for (const std::string& line : help) {
        const std::string name
            = line.rfind("   ", 0) == 0 ? line.substr(3, line.find_first_of(" [", 3) - 3) : "";
        if (!name.empty()) {
            EXPECT_EQ(command(name).front().rfind(">!unknown command", 0), std::string::npos) << name;
        }
    }
    // Anything else is said to be unknown, and how to learn what is known.
    const auto unknown = [](const std::string& typed) {
        return answer({ ">!unknown command: " + typed + " \u2014 ? lists the commands" });
    };
    EXPECT_EQ(command("foo"), unknown("foo"));
    EXPECT_EQ(command("LOG"), unknown("LOG"));
    EXPECT_EQ(command("s ll"), unknown("s ll"));
    // Enter alone hands out an empty command, which is not answered.
    EXPECT_EQ(command(""), std::vector<std::string> {});
}

TEST_F(ServerOwnConsoleTest, LogCommandShowsAndSets)
{
    start(standardProperties());
    openOwnConsole();
    const auto line = [](const char* flag, int level) {
        return answer({ std::string(">> selfLog: ") + flag + ", selfLogLevel: " + std::to_string(level) });
    };
    struct Step {
        const char* typed;
        std::vector<std::string> expected;
    };
    const std::vector<Step> steps {
        { "log", line("True", 10) },
        { "log,off", line("False", 10) },
        { "log,lvl=3", line("False", 3) },
        { "log,lvl=12", line("False", 12) },
        { "log,lvl=123", line("False", 12) },
        { "log,lvl=", line("False", 12) },
        { "log,lvl=x", line("False", 12) },
        { "log,lvl=-1", line("False", -1) },
        { "log,once", line("True", -1) },
        { "logbook", line("True", -1) },
        { "log,lvl=3", line("True", 3) },
    };
    for (const auto& step : steps)
        EXPECT_EQ(command(step.typed), step.expected) << step.typed;

    // The flag changes nothing: with it off the own log is still written.
    command("log,off");
    form->server().WriteToOwnLog(2, "still written");
    form.reset();
    EXPECT_NE(readFile(logPath("own.log")).find("\tstill written\r\n"), std::string::npos);
}

// The listings, against a server with known clients, a connection, a console
// and log files; and again after connections came and went.
TEST_F(ServerOwnConsoleTest, ListingsFollowTheServer)
{
    const std::string properties = standardProperties();
    start(properties);
    tick();
    auto beta = connectClient();
    sendAndWait(*beta, 0, row({ "5", "WrToLog", "0", "t", "x" }) + "\r\n");
    tick();
    form->theCheckListBox->item(2)->setCheckState(Qt::Checked);
    tick();
    openOwnConsole();

    // The properties come with the file they were read from.
    const std::string file = "        - file: " + folder() + "VesperProperties.txt\r\n";
    EXPECT_EQ(command("scp"),
        answer({ file
            + "        - nb of props: 13\r\n"
              "            VesperServer.LogYourself=yes\r\n"
              "            VesperServer.LogFileName=own.log\r\n"
              "            VesperServer.CurrentLogLevel=10\r\n"
              "            VesperServer.LogDirectory=logs\r\n"
              "            VesperServer.DateTimeFormatStr=yy-mm-dd hh:nn:ss\r\n"
              "            VesperServer.HostTcpIpPortNb=0\r\n"
              "            VesperClient[2].PresentOnName=Alpha\r\n"
              "            VesperClient[2].PresentOnColor=red\r\n"
              "            VesperClient[2].LogFileName=alpha.log\r\n"
              "            VesperClient[5].PresentOnName=Beta\r\n"
              "            VesperClient[5].PresentOnColor=pink\r\n"
              "            VesperClient[5].LogFileName=beta.log\r\n"
              "            VesperClient[7].PresentOnName=Gamma\r\n" }));
    const std::string alpha
        = "theCNb: 2\r\nPresentOnName: Alpha\r\nPresentOnColor: red\r\nLogFileName: alpha.log\r\n"
          "LogFileMaxLineNb: 10000\r\nLogFileToCutLines: 100\r\ntheTcpClientConnIndex: -1\r\n"
          "actTcpConnState: cliOffline\r\n\r\n";
    const std::string gamma
        = "theCNb: 7\r\nPresentOnName: Gamma\r\nPresentOnColor: \r\nLogFileName: \r\n"
          "LogFileMaxLineNb: 10000\r\nLogFileToCutLines: 100\r\ntheTcpClientConnIndex: -1\r\n"
          "actTcpConnState: cliOffline\r\n\r\n";
    const auto beta5 = [](int index, const char* state) {
        return "theCNb: 5\r\nPresentOnName: Beta\r\nPresentOnColor: pink\r\nLogFileName: beta.log\r\n"
               "LogFileMaxLineNb: 10000\r\nLogFileToCutLines: 100\r\ntheTcpClientConnIndex: "
            + std::to_string(index) + "\r\nactTcpConnState: " + state + "\r\n\r\n";
    };
    EXPECT_EQ(command("sca"),
        answer({ ">Content of TClientAdminList> 3\r\n" + alpha + beta5(0, "cliConnected") + gamma }));
    EXPECT_EQ(command("scax"), command("sca"));
    EXPECT_EQ(command("sdf"),
        answer({ "Content of TSimpleDebugFormList: 1\r\n5 Beta  <--  cliConnected  -->  \r\n" }));
    EXPECT_EQ(command("sll"), answer({ form->server().theBigStringLogFileWrapList->GetContentStr() }));
    EXPECT_EQ(form->server().theBigStringLogFileWrapList->GetContentStr().rfind(
                  ">> content of TBigStringFileWrapList: 2\r\nfileName: " + logPath("own.log") + "\r\n", 0),
        0u);
    std::string sis = command("sis").at(0);
    EXPECT_EQ(sis, form->server().theIcsTcpServer->GetContentStr());
    EXPECT_EQ(sis.rfind("TIcsTcpServer.Content: TIcsTcpPort.Content: \r\n", 0), 0u);
    EXPECT_NE(sis.find("\r\n0: TIcsTcpPort.Content: \r\n"), std::string::npos);
    EXPECT_EQ(sis.find("\r\n1: "), std::string::npos);

    // Connections come and go: a second one arrives, the first leaves.
    auto alphaPeer = connectClient();
    sendAndWait(*alphaPeer, 1, row({ "2", "LifeSign", "0", "t" }) + "\r\n");
    tick();
    sis = command("sis").at(0);
    EXPECT_NE(sis.find("\r\n1: TIcsTcpPort.Content: \r\n"), std::string::npos);
    beta->close();
    ASSERT_TRUE(waitUntil([&] { return connections().at(0).IcsState() == ICSCLOSED; }));
    tick();
    sis = command("sis").at(0);
    EXPECT_NE(sis.find("\r\n0: TIcsTcpPort.Content: \r\n"), std::string::npos);
    EXPECT_EQ(sis.find("\r\n1: "), std::string::npos);
    const std::string alphaOn0
        = "theCNb: 2\r\nPresentOnName: Alpha\r\nPresentOnColor: red\r\nLogFileName: alpha.log\r\n"
          "LogFileMaxLineNb: 10000\r\nLogFileToCutLines: 100\r\ntheTcpClientConnIndex: 0\r\n"
          "actTcpConnState: cliConnected\r\n\r\n";
    EXPECT_EQ(command("sca"),
        answer({ ">Content of TClientAdminList> 3\r\n" + alphaOn0 + beta5(-1, "cliOffline") + gamma }));
    EXPECT_EQ(command("sdf"),
        answer({ "Content of TSimpleDebugFormList: 1\r\n5 Beta  <--  cliOffline  -->  \r\n" }));
}

TEST_F(ServerOwnConsoleTest, ListingsOfAnUnconfiguredServerAnswerWithThePromptAlone)
{
    start(nullptr);
    openOwnConsole();
    for (const char* c : { "sll", "scp", "sca", "sis", "sdf" })
        EXPECT_EQ(command(c), prompt) << c;
}

// The check list's context menu opens the selected client's log file, or the
// own log; the opener gets its absolute path as one argument, whatever it holds.
TEST_F(ServerOwnConsoleTest, ViewLogFileHandsTheOpenerThePath)
{
    const std::string odd = "-rf \"quoted\" it's a log.txt";
    start(standardProperties("0", "VesperClient[5].LogFileName=" + odd + "\r\n"));
    tick();
    QListWidget& box = *form->theCheckListBox;

    // Right click on Beta's item selects it; the menu names its file.
    QTest::mouseClick(box.viewport(), Qt::RightButton, {}, box.visualItemRect(box.item(2)).center());
    EXPECT_EQ(box.currentRow(), 2);
    form->thePopupMenuPopup();
    EXPECT_EQ(form->viewLogFile->text(), QString::fromStdString("view logfile: " + odd));
    form->thePopupMenu->close();
    form->viewLogFile->trigger();
    EXPECT_EQ(openedFiles, std::vector<std::string> { logPath(odd) });

    // Gamma has no log file, the header is no client: both give the own log.
    for (const int rowIndex : { 3, 0 }) {
        box.setCurrentRow(rowIndex);
        EXPECT_EQ(form->GetToViewLogFileName(), "own.log");
    }
    // What counts is the selection: a control-click takes it away and leaves
    // the current item where it was.
    box.setCurrentRow(2);
    QTest::mouseClick(
        box.viewport(), Qt::LeftButton, Qt::ControlModifier, box.visualItemRect(box.item(2)).center());
    ASSERT_TRUE(box.selectedItems().isEmpty());
    EXPECT_EQ(form->GetToViewLogFileName(), "own.log");
    // A click on the window's background clears the selection.
    box.setCurrentRow(1);
    QTest::mouseClick(form->centralWidget(), Qt::LeftButton, {}, QPoint(300, 5));
    EXPECT_EQ(box.currentRow(), -1);
    form->thePopupMenuPopup();
    EXPECT_EQ(form->viewLogFile->text(), QStringLiteral("view logfile: own.log"));
    form->viewLogFile->trigger();
    ASSERT_EQ(openedFiles.size(), 2u);
    EXPECT_EQ(openedFiles[1], logPath("own.log"));
}

// An opener that fails (none installed, or no program for the file): the
// status bar and the own console say why; one that works leaves them be.
TEST_F(ServerOwnConsoleTest, ViewLogFileThatFailsSaysWhy)
{
    start(standardProperties());
    openOwnConsole();
    // Said later, from the event loop, as the real opener says it.
    form->openFile = [](const QString&, std::function<void(const QString&)> done) {
        QTimer::singleShot(0, [done = std::move(done)] {
            done(QStringLiteral("xdg-open ended with status 3: no program for this kind of file"));
        });
    };
    form->theCheckListBox->setCurrentRow(1);
    form->viewLogFile->trigger();
    const std::string message = "view logfile: no viewer could open " + logPath("alpha.log")
        + ": xdg-open ended with status 3: no program for this kind of file";
    ASSERT_TRUE(waitUntil([&] { return !form->statusBar()->currentMessage().isEmpty(); }));
    EXPECT_EQ(form->statusBar()->currentMessage().toStdString(), message);
    EXPECT_EQ(pendingTexts(own()), std::vector<std::string> { ">!" + message });
    tick();
    EXPECT_NE(own().memoText().find(">!" + message), std::string::npos);

    // With a viewer there is nothing to say.
    form->statusBar()->clearMessage();
    openFailure.clear();
    form->openFile = [this](const QString& path, std::function<void(const QString&)> done) {
        openedFiles.push_back(path.toStdString());
        done({});
    };
    form->viewLogFile->trigger();
    EXPECT_EQ(openedFiles.size(), 1u);
    EXPECT_TRUE(form->statusBar()->currentMessage().isEmpty());
    EXPECT_TRUE(pendingTexts(own()).empty());
}

// What the opener says after its window is gone reaches nobody.
TEST_F(ServerOwnConsoleTest, ViewLogFileAnsweredAfterTheWindowWentIsDropped)
{
    start(standardProperties());
    std::function<void(const QString&)> later;
    form->openFile
        = [&later](const QString&, std::function<void(const QString&)> done) { later = std::move(done); };
    form->viewLogFile->trigger();
    ASSERT_TRUE(later);
    form.reset();
    later(QStringLiteral("too late"));
}

TEST_F(ServerOwnConsoleTest, AboutWindowIsHiddenOnCloseAndReleasedByTheCycle)
{
    ReadVersionInfo();
    start(standardProperties());
    for (int round = 0; round < 20; ++round) {
        form->MnAbout->trigger();
        QPointer<TSimpleAboutForm> about = form->theAboutForm;
        ASSERT_FALSE(about.isNull());
        EXPECT_TRUE(about->isVisible());
        form->MnAbout->trigger(); // does nothing while one exists
        EXPECT_EQ(form->theAboutForm, about);
        about->close();
        EXPECT_FALSE(about.isNull());
        form->MnAbout->trigger(); // hidden but not released yet: still nothing
        EXPECT_EQ(form->theAboutForm, about);
        tick();
        EXPECT_TRUE(form->theAboutForm.isNull());
        ASSERT_TRUE(waitUntil([&] { return about.isNull(); }));
    }
    form->MnAbout->trigger();
    TSimpleAboutForm& about = *form->theAboutForm;
    EXPECT_EQ(about.windowTitle(), QStringLiteral("About VesperSrv"));
    ASSERT_EQ(about.verListBox->count(), 9);
    EXPECT_EQ(about.verListBox->item(0)->text(), QStringLiteral("FileVersion: 1.0.0.0 VesperSrv"));
    EXPECT_EQ(about.verListBox->item(1)->text(),
        QStringLiteral("  TcpVesperSrvMainFrm_version: 1.000, 03.02.2006"));
    form.reset();
    const std::string log = readFile(logPath("own.log"));
    std::size_t opened = 0;
    std::size_t closed = 0;
    for (auto at = log.find("selfLog(3)\t"); at != std::string::npos; at = log.find("selfLog(3)\t", at + 1)) {
        const std::string line = log.substr(at, log.find("\r\n", at) - at);
        opened += line.ends_with("\tAboutForm opened");
        closed += line.ends_with("\tAboutForm closed");
    }
    EXPECT_EQ(opened, 21u);
    EXPECT_EQ(closed, 20u);
}

} // namespace
} // namespace vesper::test
