// VesperSrv: the TCP console and log server. Its configuration is a property
// file (beside the program, in the user's or the system's configuration
// folder, or named by --config); the command line only says where it is and
// whether a window is wanted.
#include "DesktopColorScheme.h"
#include "ServerCommandLine.h"
#include "ServerMain.h"
#include "TtcpVesperSrvMainForm.h"
#include "VesperServer.h"
#include "WindowMemory.h"

#include "LocalText.h"
#include "ProgramPath.h"
#include "PropertyFileSearch.h"
#include "VerInfo.h"

#include <QApplication>
#include <QFileInfo>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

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

// A file named on the command line is taken from the folder the program was
// started in; the log folder is then relative to where that file really is.
std::string absolutePath(const std::string& path)
{
    return vesper::toLocal8Bit(QFileInfo(vesper::fromLocal8Bit(path)).absoluteFilePath());
}

} // namespace

int main(int argc, char** argv)
{
    ReadVersionInfo();
    const vesper::ServerCommandLine commandLine
        = vesper::parseServerCommandLine(std::vector<std::string>(argv + 1, argv + argc));
    switch (commandLine.action) {
    case vesper::ServerCommandLine::Action::Help:
        std::fputs(vesper::serverHelpText().c_str(), stdout);
        return 0;
    case vesper::ServerCommandLine::Action::Version:
        std::fputs(vesper::serverVersionText().c_str(), stdout);
        return 0;
    case vesper::ServerCommandLine::Action::Error:
        std::fprintf(stderr, "VesperSrv: %s\nTry 'VesperSrv --help' for more information.\n",
            commandLine.error.c_str());
        return vesper::exitUsage;
    case vesper::ServerCommandLine::Action::Run:
        break;
    }
    const auto candidates = [&commandLine] {
        if (commandLine.configFile.empty())
            return vesper::propertyFileCandidates(
                vesper::configPlacesFromEnvironment(vesper::programFolder()));
        // --config may name the folder that holds the file.
        const std::string path = absolutePath(commandLine.configFile);
        return std::vector<std::string> { QFileInfo(QString::fromLocal8Bit(path.c_str())).isDir()
                ? path + "/" + std::string(vesper::propertyFileName)
                : path };
    };
    if (commandLine.headless) {
        // The server core alone: no widget, no platform plugin, no display.
        QCoreApplication app(argc, argv);
        QCoreApplication::setApplicationName(QStringLiteral("VesperSrv"));
        QCoreApplication::setApplicationVersion(QString::fromStdString(VersionInfo.FileVersion));
        vesper::VesperServer server;
        server.propertyFileCandidates = candidates();
        return vesper::runHeadless(server, commandLine.webListen);
    }
    chooseOffscreenWithoutDisplay();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("VesperSrv"));
    QApplication::setApplicationVersion(QString::fromStdString(VersionInfo.FileVersion));
    // Lets the desktop match the window with vesper-server.desktop and its icon.
    QGuiApplication::setDesktopFileName(QStringLiteral("vesper-server"));
    vesper::applyColorScheme(app, vesper::desktopColorScheme());
    TtcpVesperSrvMainForm mainForm;
    mainForm.server().propertyFileCandidates = candidates();
    // The windows' places and the open consoles, kept for the user.
    mainForm.setWindowMemory(vesper::WindowMemory::forUser());
    return vesper::runServerWindow(mainForm, commandLine.webListen);
}
