#pragma once
// The run of the server's main window: shown, the message loop until the
// window closes, by the user, the menu "Exit" or a stop signal (SIGTERM,
// SIGINT, SIGHUP), all on one road through FormDestroy.
#include <string>

class TtcpVesperSrvMainForm;

namespace vesper {

struct ServerRunOptions {
    // A start that cannot serve (no property file, one that cannot be read,
    // no listening) ends the program with status 1 instead of waiting for a
    // user who is not there.
    bool headless = false;
};

// Shows the window and runs the message loop until it has closed; returns
// the program's exit status (0, or 1 for a headless start that cannot
// serve). Once the server listens, the listening line goes to standard
// output. Open consoles and the About window do not hold the program: they
// go with the main window.
int runServerWindow(TtcpVesperSrvMainForm& mainForm, const ServerRunOptions& options = {});

// "VesperSrv listening on <address>:<port> (config <file>, logs <folder>)".
std::string listeningLine(const TtcpVesperSrvMainForm& mainForm);

} // namespace vesper
