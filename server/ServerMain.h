#pragma once
// The two runs of the server: with its main window (shown, the message loop
// until the window closes, by the user, the menu "Exit" or a stop signal)
// and headless (the core alone under a QCoreApplication, until a stop
// signal). Stop signals are SIGTERM, SIGINT and SIGHUP; every end goes
// through the core's stop.
#include <string>

class TtcpVesperSrvMainForm;

namespace vesper {

class VesperServer;

// Shows the window and runs the message loop until it has closed; returns
// the program's exit status (0). Once the server listens, the listening line
// goes to standard output. Open consoles and the About window do not hold
// the program: they go with the main window.
int runServerWindow(TtcpVesperSrvMainForm& mainForm);

// Starts the server and runs it until a stop signal; returns 0, or 1 when
// the start cannot serve (no property file, one that cannot be read, no
// listening, no log folder): a service must not look healthy while it
// discards every row. Needs a QCoreApplication and no more.
int runHeadless(VesperServer& server);

// "VesperSrv listening on <address>:<port> (config <file>, logs <folder>)".
std::string listeningLine(const VesperServer& server);

} // namespace vesper
