// VesperSrv: the TCP console and log server. It has no command line of its
// own; the property file beside the program is its whole configuration.
#include "ServerMain.h"
#include "TtcpVesperSrvMainForm.h"

#include "VerInfo.h"

#include <QApplication>

#include <cstdio>
#include <cstdlib>

namespace {

// Without a display the server still serves its clients: it runs on the
// offscreen platform and says so once.
void chooseOffscreenWithoutDisplay()
{
    if (std::getenv("QT_QPA_PLATFORM") != nullptr)
        return;
    const char* x11 = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    if ((x11 != nullptr && *x11 != '\0') || (wayland != nullptr && *wayland != '\0'))
        return;
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    std::fprintf(
        stderr, "VesperSrv: no display found; running on the offscreen platform (no window is shown)\n");
}

} // namespace

int main(int argc, char** argv)
{
    ReadVersionInfo();
    chooseOffscreenWithoutDisplay();

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("VesperSrv"));
    TtcpVesperSrvMainForm mainForm;
    return vesper::runServerWindow(mainForm);
}
