#include "ServerMain.h"

#include "ServerCommandLine.h"
#include "StopSignals.h"

#include "CycleLog.h"
#include "PathKind.h"
#include "PropertyFileSearch.h"
#include "TIcsTcpServer.h"
#include "TtcpVesperSrvMainForm.h"
#include "VesperServer.h"

#include <QApplication>
#include <QTimer>

#include <cstdio>
#include <cstdlib>

namespace vesper {
namespace {

// Flushed at once: a service manager or a script waits for this line.
void sayListening(const VesperServer& server)
{
    std::printf("%s\n", listeningLine(server).c_str());
    std::fflush(stdout);
}

} // namespace

std::string listeningLine(const VesperServer& server)
{
    const TIcsTcpServer& tcp = *server.theIcsTcpServer;
    return "VesperSrv listening on " + addressAndPort(tcp.tcpAddress(), tcp.listeningPort()) + " (config "
        + server.propertyFilePath + ", logs " + server.logDirectory + ")";
}

int runServerWindow(TtcpVesperSrvMainForm& mainForm)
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
    if (mainForm.server().theIcsTcpServer != nullptr)
        sayListening(mainForm.server());
    QApplication::exec();
    return 0;
}

int runHeadless(VesperServer& server)
{
    StopSignals stopSignals;
    attachCycleLog(server.cycleObserver, std::getenv("VESPER_CYCLE_LOG"));
    server.start();
    if (server.theIcsTcpServer == nullptr || !folderExists(server.logDirectory)) {
        std::fprintf(stderr, "VesperSrv: cannot serve; ending with status %d\n", exitCannotServe);
        std::fflush(stderr);
        // The closing line and the flush, as at every end.
        server.stop();
        return exitCannotServe;
    }
    sayListening(server);
    QTimer mainTimer;
    mainTimer.setInterval(100);
    QObject::connect(&mainTimer, &QTimer::timeout, &mainTimer, [&server] { server.cycle(); });
    QObject::connect(&stopSignals, &StopSignals::stopRequested, &mainTimer, [&server] {
        server.stop();
        QCoreApplication::exit(0);
    });
    mainTimer.start();
    QCoreApplication::exec();
    server.stop();
    return 0;
}

} // namespace vesper
