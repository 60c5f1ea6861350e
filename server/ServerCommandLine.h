#pragma once
// VesperSrv's command line. Read before the application object exists, so
// that --help, --version and a wrong option need no display, and --headless
// can choose the platform. Qt's own window options (-platform, -style, ...)
// are let through for the application object, as they always were.
#include <string>
#include <vector>

namespace vesper {

struct ServerCommandLine {
    enum class Action { Run, Help, Version, Error };
    Action action = Action::Run;
    // --config FILE as given (empty: search the usual places).
    std::string configFile;
    // --headless: the offscreen platform, and a start that cannot serve ends
    // the program with status 1.
    bool headless = false;
    // --web ADDR:PORT: where the web console listens, over the property file.
    std::string webListen;
    // For Action::Error: what was wrong, one line without the program name.
    std::string error;
};

// arguments holds argv[1] onward, as 8-bit text.
ServerCommandLine parseServerCommandLine(const std::vector<std::string>& arguments);

// What --help prints (the README's "Command line" section shows the same).
std::string serverHelpText();

// What --version prints: the program's name and the file version of its
// version record, "VesperSrv 1.0.0.0"; without a readable record, the name
// and "(no version information)".
std::string serverVersionText();

// Exit statuses of the program.
inline constexpr int exitCannotServe = 1;
inline constexpr int exitUsage = 2;

} // namespace vesper
