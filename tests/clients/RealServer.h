#pragma once
// The real VesperSrv for the client tests: copied into a temporary folder of
// its own (it reads the property file beside its resolved path, so a link
// would not do) with a property file naming clients 3 (cli3.log) and 5
// (cli5.log), its own log own.log, the log folder "logs" and a port that was
// free a moment before. Started and stopped (SIGTERM) as a process, as often
// as a test likes, on the same port and folder.
#include <QProcess>
#include <QTemporaryDir>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vesper::test {

class RealServer final {
public:
    RealServer();
    ~RealServer();
    RealServer(const RealServer&) = delete;
    RealServer& operator=(const RealServer&) = delete;

    // Starts the server and waits until it accepts connections.
    bool start();
    // SIGTERM and wait; the server dispatches what it holds, flushes its logs
    // and ends. Gives its exit status (-1 when it did not end normally).
    int stop();

    std::uint16_t port() const { return port_; }
    std::string folder() const;
    // The lines of a file in the log folder (CR LF between lines).
    std::vector<std::string> logLines(const std::string& name) const;
    // What the server printed so far, for failure messages.
    std::string output() const;

private:
    QTemporaryDir dir_;
    std::uint16_t port_ = 0;
    std::unique_ptr<QProcess> process_;
    std::string output_;
};

// The texts of the log rows of one client: cell 4 of each four-line row
// (client number, "0", date-time, text) as the server writes "WrToLog" rows
// that hold one text.
std::vector<std::string> rowTexts(const std::vector<std::string>& logLines);

} // namespace vesper::test
