#include "ServerMain.h"

#include "CycleLog.h"
#include "PropertyFileSearch.h"
#include "ServerCommandLine.h"
#include "StopSignals.h"
#include "TtcpVesperSrvMainForm.h"

#include "PathKind.h"
#include "TcpIcsSocketWrp.h"

#include <QApplication>

#include <cstdio>
#include <cstdlib>

namespace vesper {

std::string listeningLine(const TtcpVesperSrvMainForm& mainForm)
{
    const TIcsTcpServer& server = *mainForm.theIcsTcpServer;
    return "VesperSrv listening on " + addressAndPort(server.tcpAddress(), server.listeningPort())
        + " (config " + mainForm.propertyFilePath + ", logs " + mainForm.logDirectory + ")";
}

int runServerWindow(TtcpVesperSrvMainForm& mainForm, const ServerRunOptions& options)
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
    attachCycleLog(mainForm, std::getenv("VESPER_CYCLE_LOG"));
    // Showing the window starts the server (FormShow).
    mainForm.show();
    // A service that discards every row must not look healthy: headless, a
    // log folder missing at the start ends it (the window shows the problem
    // and goes on, so the folder can still be made).
    const bool cannotLog = mainForm.theIcsTcpServer != nullptr && !folderExists(mainForm.logDirectory);
    if (mainForm.theIcsTcpServer == nullptr || (options.headless && cannotLog)) {
        if (options.headless) {
            std::fprintf(stderr, "VesperSrv: cannot serve; ending with status %d\n", exitCannotServe);
            std::fflush(stderr);
            // The closing line and the flush, as at every end.
            mainForm.close();
            return exitCannotServe;
        }
    } else {
        // Flushed at once: a service manager or a script waits for this line.
        std::printf("%s\n", listeningLine(mainForm).c_str());
        std::fflush(stdout);
    }
    QApplication::exec();
    return 0;
}

} // namespace vesper
