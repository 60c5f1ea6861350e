#include "ServerMain.h"

#include "StopSignals.h"
#include "TtcpVesperSrvMainForm.h"

#include <QApplication>

namespace vesper {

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
    mainForm.show();
    QApplication::exec();
    return 0;
}

} // namespace vesper
