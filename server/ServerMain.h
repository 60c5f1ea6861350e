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
// webListen (--web) places the web console over VesperServer.WebListen.
int runServerWindow(TtcpVesperSrvMainForm& mainForm, const std::string& webListen = {});

// Starts the server and runs it until a stop signal; returns 0, or 1 when
// the start cannot serve (no property file, one that cannot be read, no
// listening, no log folder, a web console that other machines could reach
// on a token nobody chose): a service must not look healthy while it
// discards every row, nor serve a console unsafely. Needs a
// QCoreApplication and no more.
int runHeadless(VesperServer& server, const std::string& webListen = {});

// "VesperSrv listening on <address>:<port> (config <file>, logs <folder>)",
// with ", web console <url>" before the parenthesis closes when there is one.
std::string listeningLine(const VesperServer& server, const std::string& webUrl = {});

} // namespace vesper
