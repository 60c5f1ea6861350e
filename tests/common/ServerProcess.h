#pragma once
// The real VesperSrv started as a process, as a user starts it: copied into a
// temporary folder of its own (it reads the property file beside its resolved
// path, so a link would not do), with the log folder "logs" made there. Its
// runtime and configuration folders ($XDG_RUNTIME_DIR, $XDG_CONFIG_HOME) are
// inside that folder too, so that nothing of the machine's user is found.
// It may be started and stopped as often as a test likes, in the same folder;
// what it prints goes to stdout.txt and stderr.txt there, kept across runs.
#include <QProcess>
#include <QTemporaryDir>

#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace vesper::test {

class ServerProcess final {
public:
    ServerProcess();
    ~ServerProcess();
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    std::string folder() const; // ends with "/"
    std::string logPath(const std::string& name) const { return folder() + "logs/" + name; }
    // The lines of a file in the log folder (CR LF between lines); none when
    // the file is missing or empty.
    std::vector<std::string> logLines(const std::string& name) const;
    void writeProperties(const std::string& text);

    // Starts the program; with waitForPort, returns once it listens on that
    // port (seen in the kernel's table, so no probe connection reaches it).
    bool start(int waitForPort = -1);
    // Starts the program with these arguments and environment variables set
    // (an empty value unsets the variable).
    bool start(const std::vector<std::string>& arguments,
        const std::vector<std::pair<std::string, std::string>>& environment = {});
    bool running() const;
    // Sends the signal and waits for the end; the exit code, or -1 when the
    // program did not end normally in time.
    int stop(int signalNumber);
    // Waits for the program to end by itself; the exit code, or -1 when it
    // did not end normally in time.
    int waitForExit();
    std::string standardError() const;
    std::string standardOutput() const;
    // The most memory the running program has held so far (VmHWM), in bytes;
    // 0 when it does not run.
    std::size_t peakResidentBytes() const;

private:
    QTemporaryDir dir_;
    std::unique_ptr<QProcess> process_;
};

} // namespace vesper::test
