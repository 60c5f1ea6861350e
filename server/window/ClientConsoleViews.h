#pragma once
// The clients in the main window: the check list that names them and their
// console windows, views of the consoles the server core keeps. A check
// mark opens a client's console window, no check mark closes it; the window
// shows the lines of the client's console and hands what the user types to
// the core, which sends it to the client.
#include "ConsoleFeed.h"

#include "TcpVesperBase.h"

#include "ConsoleHighlighter.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class ConsolePlacement;
class QListWidget;
class QWidget;
class TClientAdmin;
class TSimpleDebugFormList;

namespace vesper {

class VesperServer;

class ClientConsoleViews final {
public:
    static constexpr const char* headerItemText = "=================  client-console  =================  ";

    ClientConsoleViews(VesperServer& server, QListWidget& checkList, TSimpleDebugFormList& consoles,
        ConsolePlacement& placement, QWidget& mainWindow);
    ClientConsoleViews(const ClientConsoleViews&) = delete;
    ClientConsoleViews& operator=(const ClientConsoleViews&) = delete;

    // Item texts follow the records; a check mark opens the client's console,
    // no check mark closes it.
    void UpdateCheckListBox();
    // Opens the client's console window if needed and keeps its caption
    // current; true when this call opened it.
    bool DebugConsoleOpened(const TClientAdmin& record);
    // Disposes of the client's console window if it is open; true when it did.
    bool DebugConsoleClosed(const TClientAdmin& record);
    // Once per main cycle, after the core's: the open windows show what their
    // consoles gained, their typed commands go to the core, and a window the
    // user closed goes.
    void step();

private:
    // The colour rules of the property file, as the windows apply them;
    // built once, a rule whose colour no window knows reported then.
    const std::vector<ConsoleColorRule>& colorRules();
    // The list row of a client (0 is the header line), -1 for none.
    int rowOf(const TClientAdmin& record) const;
    void setItemChecked(const TClientAdmin& record, bool checked) const;

    VesperServer& server_;
    QListWidget& checkList_;
    TSimpleDebugFormList& consoles_;
    ConsolePlacement& placement_;
    QWidget& mainWindow_;
    std::array<ConsoleFeed, maxClients> feeds_ {};
    std::optional<std::vector<ConsoleColorRule>> colorRules_;
};

} // namespace vesper
