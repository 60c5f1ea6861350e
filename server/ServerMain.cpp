#include "ServerMain.h"

#include "ServerCommandLine.h"
#include "StopSignals.h"

#include "CycleLog.h"
#include "PathKind.h"
#include "TtcpVesperSrvMainForm.h"
#include "VesperServer.h"
#include "WebConsole.h"

#include <QApplication>
#include <QTimer>

#include <cstdio>
#include <cstdlib>

namespace vesper {
namespace {

// Flushed at once: a service manager or a script waits for this line.
void sayListening(const VesperServer& server, const web::WebConsole* webConsole)
{
    std::printf(
        "%s\n", listeningLine(server, webConsole != nullptr ? webConsole->url() : std::string()).c_str());
    std::fflush(stdout);
}

// Says why the web console did not start, on standard error and in the own
// console; the rest of the server serves on.
std::unique_ptr<web::WebConsole> startWeb(VesperServer& server, const std::string& webListen, bool& refused)
{
    web::WebStart web = web::startWebConsole(server, webListen);
    refused = web.refused;
    if (!web.problem.empty()) {
        std::fprintf(stderr, "VesperSrv: %s\n", web.problem.c_str());
        std::fflush(stderr);
        server.ownConsoleBuffer().append(">!" + web.problem);
        server.WriteToOwnLog(1, "TcpVesperSrv start-error " + web.problem);
    }
    return std::move(web.console);
}

} // namespace

std::string listeningLine(const VesperServer& server, const std::string& webUrl)
{
    return "VesperSrv listening on " + server.listeningAddress() + server.tlsText() + " (config "
        + server.propertyFilePath + ", logs " + server.logDirectory
        + (webUrl.empty() ? std::string() : ", web console " + webUrl) + ")";
}

int runServerWindow(TtcpVesperSrvMainForm& mainForm, const std::string& webListen)
{
    // The consoles are windows of their own; the program ends with its main window.
    QApplication::setQuitOnLastWindowClosed(false);
    StopSignals stopSignals;
    QObject::connect(&stopSignals, &StopSignals::stopRequested, &mainForm, &QWidget::close);
    // exit(), not quit(): quit() first asks every window to close and gives up
    // when one refuses, and a console refuses its close by design.
    QObject::connect(
        &mainForm, &TtcpVesperSrvMainForm::closed, qApp, [] { QCoreApplication::exit(0); },
        Qt::QueuedConnection);
    // For measurements only; nothing changes without the variable.
    attachCycleLog(mainForm.cycleObserver, std::getenv("VESPER_CYCLE_LOG"));
    // Showing the window starts the server (FormShow). A start that cannot
    // serve is shown in the window, and the log folder can still be made.
    mainForm.show();
    // Beside the window, on the same buffers; the window shows a refusal
    // in the own console and goes on without the web console.
    bool refused = false;
    std::unique_ptr<web::WebConsole> webConsole;
    if (mainForm.server().started())
        webConsole = startWeb(mainForm.server(), webListen, refused);
    if (mainForm.server().theIcsTcpServer != nullptr)
        sayListening(mainForm.server(), webConsole.get());
    QApplication::exec();
    return 0;
}

int runHeadless(VesperServer& server, const std::string& webListen)
{
    StopSignals stopSignals;
    attachCycleLog(server.cycleObserver, std::getenv("VESPER_CYCLE_LOG"));
    server.start();
    bool refused = false;
    std::unique_ptr<web::WebConsole> webConsole;
    if (server.started())
        webConsole = startWeb(server, webListen, refused);
    // Forwarding asked to be private cannot go on in the clear, and nobody
    // watches a headless server's console to see that it stopped.
    if (server.theIcsTcpServer == nullptr || !folderExists(server.logDirectory) || refused
        || server.forwardRefused()) {
        std::fprintf(stderr, "VesperSrv: cannot serve; ending with status %d\n", exitCannotServe);
        std::fflush(stderr);
        // The closing line and the flush, as at every end.
        server.stop();
        return exitCannotServe;
    }
    sayListening(server, webConsole.get());
    if (webConsole != nullptr)
        attachCycleLog(webConsole->tickObserver, std::getenv("VESPER_WEB_TICK_LOG"));
    QTimer mainTimer;
    mainTimer.setInterval(100);
    // While work waits, cycles run back to back, the event loop turning
    // between; the 100 ms tick goes on for everything else.
    QTimer burst;
    burst.setSingleShot(true);
    burst.setInterval(0);
    const auto runCycle = [&server, &burst] {
        server.cycle();
        if (server.workWaiting())
            burst.start();
    };
    QObject::connect(&mainTimer, &QTimer::timeout, &mainTimer, runCycle);
    QObject::connect(&burst, &QTimer::timeout, &burst, runCycle);
    QObject::connect(&stopSignals, &StopSignals::stopRequested, &mainTimer, [&server, &webConsole] {
        if (webConsole != nullptr)
            webConsole->stop();
        server.stop();
        QCoreApplication::exit(0);
    });
    mainTimer.start();
    QCoreApplication::exec();
    if (webConsole != nullptr)
        webConsole->stop();
    server.stop();
    return 0;
}

} // namespace vesper
