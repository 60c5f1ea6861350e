#pragma once
// The log server itself, without any window: it reads the property file,
// listens, keeps the client records and their connections, dispatches the
// rows into the log files and the consoles, forwards them when asked, keeps
// its own log and answers its own console's commands. Faces sit on it: the
// main window shows it, the headless runner only drives it.
//
// Life: start() once (it reads the property file and says what went wrong
// in instructText() and startProblem()); cycle() every 100 ms from the
// face's timer, and back to back while workWaiting(); stop() once (it
// dispatches what the connections still hold, writes the closing line and
// flushes every log file; the destructor runs it when nobody did). Everything
// runs on the thread that made the server, except the writes of busy log
// files, which a thread of their own does (LogWriter.h).
#include "ClientHost.h"
#include "ClientSummary.h"
#include "CommandOutcome.h"
#include "ConsoleBuffer.h"
#include "RefusedPeers.h"
#include "TcpVesperBase.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class TBigStringFileWrapList;
class TClientAdminList;
class TIcsTcpServer;
class TPropList;

namespace vesper {

class ServerObserver;
struct ServerConfig;
namespace tls {
class Context;
}
namespace forward {
class SyslogForwarder;
}

class VesperServer final : private ClientHost {
public:
    // What instructText() says after a start without problems.
    static constexpr const char* instruction = "open debug-console(s) or rihgt click to open logFile:";

    // exePath stands in for the program's folder (tests run the server from
    // a temporary folder); empty means the folder of the running program.
    explicit VesperServer(std::string exePath = {});
    ~VesperServer();
    VesperServer(const VesperServer&) = delete;
    VesperServer& operator=(const VesperServer&) = delete;

    std::string theExePath;
    // Where start() looks for the property file, in order; the first that is
    // a file is read. Left empty, only the file beside the program counts.
    std::vector<std::string> propertyFileCandidates;
    // The property file that start() found (empty when none was found).
    std::string propertyFilePath;
    bool selfLog = false;
    std::string selfLogFileName;
    std::int32_t selfLogLevel = 0;
    std::int32_t selfLogMaxLineNb = 0;
    std::int32_t selfLogToCutLines = 0;
    std::string logDirectory;
    std::string dateTimeFormatStr;
    std::unique_ptr<TPropList> theConfigPropertiesList;
    std::unique_ptr<TClientAdminList> theClientAdminList;
    std::unique_ptr<TIcsTcpServer> theIcsTcpServer;
    std::unique_ptr<TBigStringFileWrapList> theBigStringLogFileWrapList;
    // Hands logged rows to a log collector; only with VesperServer.ForwardTo.
    std::unique_ptr<forward::SyslogForwarder> theSyslogForwarder;
    // Bound of the forwarding queue in bytes; 0 is the forwarder's own.
    std::size_t forwardQueueLimitBytes = 0;
    // What the own console's "sdf" lists; unset, the consoles the core keeps.
    // The window lists its console windows.
    // Nothing before a start that read the property file.
    std::function<std::optional<std::string>()> consoleListing;

    // Once a property file was found; without one it may be called again.
    void start();
    bool started() const { return started_; }
    // One main cycle: messages, connections, forwarding, timed flushes.
    void cycle();
    bool inCycle() const { return inCycle_; }
    // A message of connection p handed in from outside the transport (the
    // dispatch benchmark), dispatched as a cycle dispatches it.
    void dispatchMessage(int p, const std::string& message);
    // The timed flushes of one cycle stop once they have taken this long
    // (the files left wait for the next cycle, which comes at once): files
    // that grow together fall due together, and a busy server's files hold
    // up to 8 MiB each.
    static constexpr std::chrono::milliseconds flushBudget { 15 };
    // How long a cycle waits for the log writer while the files are behind.
    static constexpr std::chrono::milliseconds writeWait { 5 };
    // A connection holds a complete message, or log files due for their
    // flush wait, that the last cycle left for want of time: the face runs
    // the next cycle at once (with the event loop turning between), not at
    // its next tick.
    bool workWaiting() const;
    // Runs once, however the program ends.
    void stop();
    bool stopped() const { return stopped_; }

    // Appends one own log line when the level is at most selfLogLevel; once
    // the log file list exists, the log folder exists and the name is not blank.
    void WriteToOwnLog(std::int32_t level, const std::string& message);
    // Answers a command of the own console into the own console.
    void HandleDebugCommand(const std::string& command);
    // Sends a command typed into client's console to the client; what went
    // wrong is said in that console, as the console has always said it.
    CommandOutcome sendCommand(std::int32_t client, const std::string& text);

    ConsoleBuffer& ownConsoleBuffer() { return ownConsole_; }
    // The console of a configured client (after start), else null.
    ConsoleBuffer* consoleOf(std::int32_t client);

    // What start() found: the instruction, or what keeps the server from
    // serving (a missing or unreadable property file or log folder, a port
    // that cannot be listened on), 8-bit.
    const std::string& instructText() const { return instructText_; }
    // Why the start went wrong, beyond instructText (the file's own error).
    const std::string& startProblem() const { return startProblem_; }
    // instructText when it is not the instruction, startProblem, then
    // "listening on :<port> · <n> of <m> clients connected · rows today <r>"
    // while listening; lines joined by LF, UTF-8.
    std::string statusText() const;
    int connectedClients() const;
    std::int64_t rowsToday() const { return rowsToday_; }
    // Rows of one configured client today; 0 for any other number.
    std::int64_t rowsTodayOf(std::int32_t client) const;
    // The configured clients in the order of the property file's numbers.
    std::vector<ClientSummary> clientSummaries() const;
    // "address:port" while listening, else empty.
    std::string listeningAddress() const;
    // " with TLS" (and ", plain on <address:port>") when the port speaks
    // TLS; empty otherwise.
    std::string tlsText() const;
    // The own log's path, empty while the server keeps none.
    std::string ownLogFilePath() const;
    // What the own console's "sfw" says of the forwarding.
    std::string forwardingText() const;
    // The property file asks for forwarding over TLS that cannot be had
    // (reported at start); nothing is forwarded.
    bool forwardRefused() const { return forwardRefused_; }
    // What start() read from the property file (the console windows' colour
    // rules, highlightRules, among it); null before.
    const ServerConfig* config() const { return config_.get(); }

    // Observers hear what changed, at the end of each cycle and command, in
    // the order they were added; each face that wants to hear adds itself
    // and removes itself before it goes.
    void addObserver(ServerObserver& observer) { observers_.push_back(&observer); }
    void removeObserver(ServerObserver& observer) { std::erase(observers_, &observer); }
    // Seam for measurements: called after every cycle with its duration.
    std::function<void(std::chrono::nanoseconds)> cycleObserver;

    // Whether the folder logDirectory exists. Within one cycle (and the
    // dispatch at stop) the answer is looked up once: a cycle can log
    // thousands of rows.
    bool logFolderExists() override;
    // The status reported to the own console and the own log.
    ReportSink& reports() override;

private:
    class OwnReports;

    TIcsTcpServer* tcpServer() override { return theIcsTcpServer.get(); }
    ConsoleBuffer* clientConsole(std::int32_t client) override { return consoleOf(client); }
    TBigStringFileWrapList& logFiles() override { return *theBigStringLogFileWrapList; }
    const std::string& logFolder() const override { return logDirectory; }
    ConsoleBuffer& ownConsole() override { return ownConsole_; }
    void writeToOwnLog(std::int32_t level, const std::string& message) override
    {
        WriteToOwnLog(level, message);
    }
    void countRow(std::int32_t client) override;
    forward::SyslogForwarder* forwarder() override { return theSyslogForwarder.get(); }
    const std::string& dateTimeFormat() const override { return dateTimeFormatStr; }
    std::chrono::milliseconds logFlushInterval() const override;
    const std::string& propertyFile() const override { return propertyFilePath; }
    std::unique_ptr<TClientAdmin> makeUnknownClient(std::int32_t client) override;

    void readConfiguration(const ServerConfig& config, const std::string& propertyPath);
    void listen(const ServerConfig& config);
    void makeClients(const ServerConfig& config);
    // Puts TLS on the listening port, and the plain port beside it when the
    // file names one; the reason when that port cannot be listened on.
    std::string startTls(const ServerConfig& config, std::shared_ptr<tls::Context> context);
    // A connection refused before it carried a byte, as episodes says.
    void reportRefused(RefusedPeers& episodes, const PeerAddress& peer, const std::string& why);
    // A start error that reaches no file goes to standard error as well.
    static void startError(const std::string& message);
    // A likely mistake in the property file: standard error and the own console.
    void configWarning(const std::string& message);
    void notifyObservers();

    std::unique_ptr<OwnReports> reports_;
    ConsoleBuffer ownConsole_;
    std::array<std::unique_ptr<ConsoleBuffer>, maxClients> clientConsoles_ {};
    std::vector<ServerObserver*> observers_;
    // Set while a report goes to the own log: its observers hear that the
    // own console holds the line too.
    bool reportingToConsole_ = false;
    // What observers were last told, to tell only changes.
    // Consoles by client number, the own console last.
    std::array<std::uint64_t, maxClients + 1> toldConsoleEnd_ {};
    std::array<std::uint64_t, maxClients + 1> toldConsoleFirst_ {};
    std::array<bool, maxClients> toldConnected_ {};
    std::string toldStatus_;
    std::string instructText_;
    std::string startProblem_;
    std::optional<bool> logFolderInCycle_;
    bool started_ = false;
    bool forwardRefused_ = false;
    bool stopped_ = false;
    bool inCycle_ = false;
    // The last cycle's flush checks stopped at their time budget.
    bool flushesWaiting_ = false;
    // stop() dispatches what the connections hold.
    bool dispatchingAtStop_ = false;
    bool writingOwnLog_ = false;
    std::int64_t rowsToday_ = 0;
    std::array<std::int64_t, maxClients> clientRowsToday_ {};
    std::unique_ptr<ServerConfig> config_;
    // Connections refused at accept, as the own log hears of them.
    RefusedPeers refusedPeers_;
    RefusedPeers failedHandshakes_;
    // The local day rowsToday_ counts (year * 1000 + day of the year).
    int rowsDay_ = -1;
};

} // namespace vesper
