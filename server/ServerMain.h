#pragma once
// The run of the server's main window: shown, the message loop until the
// window closes, by the user, the menu "Exit" or a stop signal (SIGTERM,
// SIGINT, SIGHUP), all on one road through FormDestroy.
class TtcpVesperSrvMainForm;

namespace vesper {

// Shows the window and runs the message loop until it has closed; returns
// the program's exit status (0). Open consoles and the About window do not
// hold the program: they go with the main window.
int runServerWindow(TtcpVesperSrvMainForm& mainForm);

} // namespace vesper
