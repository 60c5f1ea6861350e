#pragma once
// How a face (the window, the headless runner, a web page) hears what the
// server core changed, without the core knowing any of them. Called from
// the thread that runs the core, at the end of the step that made the
// change; a face reads the details from the core then.
#include <cstdint>
#include <string>

namespace vesper {

class ServerObserver {
public:
    virtual ~ServerObserver() = default;
    // Lines were added to a console, or it was cleared (client -1: the own
    // console).
    virtual void consoleChanged(std::int32_t client) { (void)client; }
    // A configured client gained or lost the connection its commands go to.
    virtual void clientConnectionChanged(std::int32_t client, bool connected)
    {
        (void)client;
        (void)connected;
    }
    // The status text changed (listening, clients connected, rows today).
    virtual void statusChanged() { }
    // A line went to the own log, as the file gets it (what the level lets
    // through). Told at once, from within the step that logs it: a face that
    // shows the own log keeps the line and shows it later. inOwnConsole: the
    // line is a report that the own console buffer holds as well.
    virtual void ownLogWritten(const std::string& line, bool inOwnConsole)
    {
        (void)line;
        (void)inOwnConsole;
    }

protected:
    ServerObserver() = default;
    ServerObserver(const ServerObserver&) = default;
    ServerObserver& operator=(const ServerObserver&) = default;
};

} // namespace vesper
