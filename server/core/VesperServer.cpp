/*
 * Runs the log server from the reading of its property file to the last flush. start() reads the
 * configuration, opens the port, makes the log file list and then the client records, each step
 * using what the one before it left; cycle() then takes messages, forwards and flushes, and stop()
 * empties what is still held. Reports from the parts pass through one sink into the own console
 * and the own log. Flags for a running cycle, a stopped server and an own log write in progress
 * keep calls from nesting. Observers are told only differences from what they were told last.
 */
#include "VesperServer.h"

#include "ForwardSetup.h"
#include "HighlightRule.h"
#include "OwnConsoleCommands.h"
#include "PropertyFileSearch.h"
#include "ServerConfig.h"
#include "ServerObserver.h"
#include "ServerText.h"
#include "TClientAdmin.h"
#include "TClientAdminList.h"
#include "TlsSetup.h"

#include "BigStringFileWrap.h"
#include "BigStringFileWrapList.h"
#include "BlankText.h"
#include "PathKind.h"
#include "ProgramPath.h"
#include "PropList.h"
#include "ReportSink.h"
#include "ScopeExit.h"
#include "StringList.h"
#include "SyslogForwarder.h"
#include "TIcsTcpServer.h"
#include "TlsContext.h"

#include <cstdio>
#include <ctime>
#include <exception>

namespace vesper {
namespace {

// The local day of a date-time, as year * 1000 + day of the year.
int localDay(DateTime at)
{
    const std::time_t seconds = std::chrono::system_clock::to_time_t(at);
    std::tm local {};
    localtime_r(&seconds, &local);
    // tm_year counts from 1900 and tm_yday from 0, so 1 January 2025 gives 125 * 1000 + 0 = 125000
    // and 31 December 2024 gives 124365. The value only has to differ from day to day; it is not
    // meant to be shown.
    return local.tm_year * 1000 + local.tm_yday;
}

// Clients use the slots 0 to maxClients - 1 of the toldConsole arrays, which have one entry more
// for the own console.
constexpr std::size_t ownConsoleIndex = maxClients;

} // namespace

// The sink behind reports(). A line goes to the own console first, as that needs no disk, and then
// to the own log at level 1. When the report comes out of WriteToOwnLog itself, the guard there
// turns the second step into nothing and the console alone keeps the line.
class VesperServer::OwnReports final : public ReportSink {
public:
    explicit OwnReports(VesperServer& server)
        : server_(server)
    {
    }

    void report(const std::string& line) override
    {
        server_.ownConsole_.append(line);
        // Once the server stops, no face shows its console any more and its
        // own log may be what failed: standard error hears of it as well.
        if (server_.stopped_)
            standardErrorReports().report(line);
        // Raised only around this call, so that observers of the own log can tell a line the
        // console already holds from one it lacks.
        server_.reportingToConsole_ = true;
        server_.WriteToOwnLog(1, line);
        server_.reportingToConsole_ = false;
    }

private:
    VesperServer& server_;
};

// These values hold until readConfiguration() replaces them. OwnReports only stores the reference
// to the server here, so it may be made before the constructor body runs.
VesperServer::VesperServer(std::string exePath)
    : theExePath(programFolder())
    , selfLogFileName("blaLog.log")
    , selfLogLevel(10)
    , selfLogMaxLineNb(10000)
    , selfLogToCutLines(100)
    , logDirectory("log")
    , dateTimeFormatStr("yy-mm-dd hh:nn:ss")
    , reports_(std::make_unique<OwnReports>(*this))
{
    // Paths are built by plain concatenation with theExePath, so it has to end in a slash:
    // "/tmp/run" becomes "/tmp/run/".
    if (!exePath.empty())
        theExePath = exePath.back() == '/' ? exePath : exePath + '/';
}

// Members are destroyed in reverse order of declaration, and reports_ and ownConsole_ are declared
// after the public pointers. Left to themselves they would be gone before the objects that report
// into them, which is why those are reset by hand here.
VesperServer::~VesperServer()
{
    stop();
    // The objects go while the own console is there for anything they might
    // still report; the forwarder first, as it reports into the rest.
    theSyslogForwarder.reset();
    theClientAdminList.reset();
    theIcsTcpServer.reset();
    theBigStringLogFileWrapList.reset();
    theConfigPropertiesList.reset();
}

// Writes through one file object per path, found in the log file list or made at the first call.
// Failures end in this method and never reach the caller.
void VesperServer::WriteToOwnLog(std::int32_t level, const std::string& message)
{
    // A failure of the own log is reported, and the report comes back here:
    // it must neither be written into that log nor make a second file object.
    if (writingOwnLog_)
        return;
    writingOwnLog_ = true;
    // Every way out clears the guard, early returns included: a guard left
    // set would silence the own log for the rest of the run.
    const ScopeExit clearGuard([this] { writingOwnLog_ = false; });
    try {
        // Until listen() has made the file list, calls end here without a trace, so a start that
        // fails earlier has to speak through startError() and instructText_.
        if (isBlank(selfLogFileName) || !logFolderExists() || theBigStringLogFileWrapList == nullptr)
            return;
        const std::string path = joinLogPath(logDirectory, selfLogFileName);
        TBigStringFileWrap* file = theBigStringLogFileWrapList->FindByFileName(path);
        if (file == nullptr) {
            // selfLog is not asked before writing: the first call that gets this far turns it on,
            // and ownLogFilePath() names the file from then on. This happens before the level is
            // looked at, so even a line too detailed to be written makes the file object.
            selfLog = true;
            file = theBigStringLogFileWrapList->Add(
                std::make_unique<TBigStringFileWrap>(path, logFlushIntervalSec, *reports_));
            file->setFlushInterval(logFlushInterval());
            file->maxLineNb = selfLogMaxLineNb;
            file->toCutLines = selfLogToCutLines;
        }
        // Lower numbers matter more: with selfLogLevel 2, levels 1 and 2 are written and 3 is
        // dropped.
        if (level <= selfLogLevel) {
            const std::string line = ownLogLine(level, dateTimeFormatStr, now(), message);
            file->StringAppended(line);
            // This walks observers_ itself and not a copy, so an observer must not add or remove
            // observers from within ownLogWritten.
            for (ServerObserver* observer : observers_)
                observer->ownLogWritten(line, reportingToConsole_);
        }
    } catch (const std::exception& e) {
        // Straight to the console, because the log that has just failed is no place to tell of it.
        ownConsole_.append(exceptionReport("TtcpVesperSrvMainForm", "WriteToOwnLog", e.what()));
    }
}

// Goes through search, load, configuration, port, clients and forwarding in that order. A missing
// or unreadable property file ends it early; a missing log folder or a port that cannot be had is
// only noted, and the later steps still run.
void VesperServer::start()
{
    if (started_)
        return;
    std::vector<std::string> candidates = propertyFileCandidates;
    if (candidates.empty())
        candidates.push_back(theExePath + std::string(propertyFileName));
    propertyFilePath = firstExistingFile(candidates);
    if (propertyFilePath.empty()) {
        std::string places;
        for (const std::string& candidate : candidates)
            places += (places.empty() ? "" : ", ") + candidate;
        instructText_ = "missing VesperProperties.txt";
        WriteToOwnLog(1, "TcpVesperSrv started missing VesperProperties.txt");
        startError("TcpVesperSrv started missing VesperProperties.txt (" + places
            + "): " + propertyFileHint(theExePath));
        notifyObservers();
        return;
    }
    // Without a file the start can be tried again (the window does at its
    // next showing); with one, it has been made.
    started_ = true;
    theConfigPropertiesList = std::make_unique<TPropList>("vesperServerProps");
    theConfigPropertiesList->reports = reports_.get();
    std::string loadError;
    try {
        if (!theConfigPropertiesList->LoadFromPropFile(propertyFilePath))
            loadError = "the file went away";
    } catch (const std::exception& e) {
        loadError = e.what();
    }
    if (!loadError.empty()) {
        // Nothing is served on a configuration that could not be read whole;
        // the reason is in the status, the own console and on stderr.
        instructText_ = "cannot load VesperProperties.txt";
        startProblem_ = propertyFilePath + ": " + loadError;
        ownConsole_.append(">!VesperProperties.txt: " + startProblem_);
        WriteToOwnLog(1, "TcpVesperSrv start-error cannot load VesperProperties.txt");
        startError("TcpVesperSrv start-error cannot load VesperProperties.txt (" + propertyFilePath
            + "): " + loadError);
        notifyObservers();
        return;
    }
    instructText_ = instruction;
    for (const std::string& key : theConfigPropertiesList->blanksBeforeComment())
        if (!isHighlightKey(key)) // its ";" is no comment
            configWarning("the value of " + key
                + " ends in blanks before its ; comment, and the blanks belong to the value");
    // Kept in a member for the whole run: makeUnknownClient() and logFlushInterval() read it long
    // after the start.
    config_ = std::make_unique<ServerConfig>(readServerConfig(*theConfigPropertiesList));
    const ServerConfig& config = *config_;
    for (const std::string& problem : config.problems)
        configWarning(problem);
    // The order counts. readConfiguration() settles the log folder and the own log's name, which
    // the first own log line in listen() needs; listen() makes the file list that logFiles()
    // dereferences without a check; the client records get this server as their host, so they come
    // after both.
    readConfiguration(config, propertyFilePath);
    listen(config);
    makeClients(config);
    // Remembered so that forwardingText() can tell settings that were refused from forwarding
    // nobody asked for.
    forwardRefused_ = startForwarding(*this) == ForwardStart::Refused;
    notifyObservers();
}

void VesperServer::readConfiguration(const ServerConfig& config, const std::string& propertyPath)
{
    // Without the key the constructor's file name, level and limits stay in force.
    if (config.selfLog) {
        selfLog = true;
        selfLogFileName = config.selfLogFileName;
        selfLogLevel = config.selfLogLevel;
        selfLogMaxLineNb = config.selfLogMaxLineNb;
        selfLogToCutLines = config.selfLogToCutLines;
    }
    dateTimeFormatStr = config.dateTimeFormat;
    // Relative to the file that was read: the program's folder when it lies there.
    logDirectory = absoluteLogDirectory(folderOf(propertyPath), expandStateHome(config.logDirectory));
    ownConsole_.setLineLimit(config.consoleBufferLines);
    ownConsole_.setByteLimit(config.consoleBufferBytes);
    // The numbers serve as array indexes unchecked, so config.clients must hold only values from 0
    // to maxClients - 1.
    for (std::int32_t n : config.clients)
        clientConsoles_[static_cast<std::size_t>(n)]
            = std::make_unique<ConsoleBuffer>(config.consoleBufferLines, config.consoleBufferBytes);
    // Not fatal: the start goes on, and WriteToOwnLog() skips its lines for as long as the folder
    // is missing. As the folder is looked up again later, making it by hand is enough to get the
    // own log going.
    if (!folderExists(logDirectory)) {
        instructText_ = "missing logDirectory: " + logDirectory;
        startError(instructText_);
    }
}

void VesperServer::listen(const ServerConfig& config)
{
    // The rest of the server works without listening: the clients' consoles
    // and the own console stay usable, and the reason is there to be seen.
    std::string listenError;
    const std::shared_ptr<tls::Context> tlsContext
        = serverTlsContext(config, folderOf(propertyFilePath), listenError);
    // A TLS error skips Create altogether, so the port is never opened in plain when TLS was asked
    // for.
    if (listenError.empty()) {
        // Blanks around the number are no part of a port ("4800 " is 4800).
        theIcsTcpServer = TIcsTcpServer::Create(
            config.listenAddress, trimmedBlanks(config.portText), maxServerConnections, listenError);
        if (theIcsTcpServer == nullptr)
            listenError = "cannot listen on port \"" + config.portText + "\": " + listenError
                + "; set VesperServer.HostTcpIpPortNb in " + propertyFilePath
                + " to a free port from 1 to 65535";
    } else {
        listenError += "; correct it in " + propertyFilePath;
    }
    // An error from here comes after the main port is already open. It is treated like any other:
    // the reset below closes that port too, so a plain port that cannot be had leaves the server
    // without either.
    if (theIcsTcpServer != nullptr && tlsContext != nullptr)
        listenError = startTls(config, tlsContext);
    if (!listenError.empty()) {
        theIcsTcpServer.reset();
        // A problem noted earlier is kept, and the new one goes on a line below it: "missing
        // logDirectory: ..." followed by "cannot listen on port ...". Only the plain instruction
        // is replaced.
        instructText_ = instructText_ == instruction ? listenError : instructText_ + "\n" + listenError;
        startError(listenError);
    } else {
        // Handlers are set only on a server that survived the checks above; in the other branch
        // theIcsTcpServer is null.
        theIcsTcpServer->setReportHandler([this](const std::string& line) { ownConsole_.append(line); });
        if (config.allowFrom)
            theIcsTcpServer->setAdmission([this, allowed = *config.allowFrom](const PeerAddress& peer) {
                if (allowed.allows(peer))
                    return true;
                reportRefused(refusedPeers_, peer, "not in VesperServer.AllowFrom");
                return false;
            });
    }
    // Made whether or not the port opened, since the own log needs it. This is also the first
    // moment an own log line can be written, which is why the listen error is logged at the end of
    // this method and not where it arose.
    theBigStringLogFileWrapList = std::make_unique<TBigStringFileWrapList>();
    theBigStringLogFileWrapList->reports = reports_.get();
    // A disk that falls behind then holds back the writer's thread, not the cycle.
    theBigStringLogFileWrapList->writeInBackground();
    WriteToOwnLog(2, "TcpVesperSrv started in " + theExePath + " (config " + propertyFilePath + ")");
    if (theIcsTcpServer == nullptr)
        WriteToOwnLog(1, "TcpVesperSrv start-error " + listenError);
}

// Returns an empty string on success; any other text makes listen() drop the whole TCP server.
std::string VesperServer::startTls(const ServerConfig& config, std::shared_ptr<tls::Context> context)
{
    // An expired certificate only brings a warning. The check has to stand before useTls, which
    // takes the context over by move.
    if (context->certificateExpired())
        configWarning("the certificate of VesperServer.TlsCertificate expired on "
            + context->certificateNotAfter() + ": clients that check it refuse the server");
    theIcsTcpServer->useTls(std::move(context), [this](const PeerAddress& peer, const std::string& why) {
        reportRefused(failedHandshakes_, peer, why);
    });
    if (config.plainPortText.empty())
        return {};
    // listenPlain tells of failure by throwing, unlike Create, so the exception is turned into the
    // text listen() expects.
    try {
        theIcsTcpServer->listenPlain(config.plainPortText);
    } catch (const std::exception& e) {
        return "cannot listen on VesperServer.PlainPort \"" + config.plainPortText + "\": " + e.what()
            + "; set it in " + propertyFilePath + " to a free port, or remove it";
    }
    return {};
}

void VesperServer::reportRefused(RefusedPeers& episodes, const PeerAddress& peer, const std::string& why)
{
    // refused() hands back a line only when one is due, and without one nothing is written.
    // Refusals by address and failed handshakes are kept in separate objects, so one kind does not
    // affect when the other is told.
    if (const auto line = episodes.refused(peer, now(), why)) {
        ownConsole_.append(">!" + *line);
        WriteToOwnLog(1, *line);
    }
}

void VesperServer::makeClients(const ServerConfig& config)
{
    // ClientHost is a private base, so the conversion is allowed only inside this class.
    // make_unique could not do it from *this, hence the reference made beforehand.
    ClientHost& host = *this;
    theClientAdminList = std::make_unique<TClientAdminList>(host);
    for (std::int32_t n : config.clients) {
        auto record = std::make_unique<TClientAdmin>(n, *theConfigPropertiesList, host);
        // A format given for the client itself wins; otherwise the general one applies.
        record->logRowFormat
            = config.clientLogRowFormats[static_cast<std::size_t>(n)].value_or(config.logRowFormat);
        record->tlsClientName = config.tlsClientNames[static_cast<std::size_t>(n)];
        theClientAdminList->append(std::move(record));
    }
}

// Builds a record for a number without one: 7 becomes "client-7" with the log file "client-7.log".
// It returns null when unknown clients are not accepted or the number is outside 0 to maxClients -
// 1. The record is not added to the list here; it belongs to the caller.
std::unique_ptr<TClientAdmin> VesperServer::makeUnknownClient(std::int32_t client)
{
    if (config_ == nullptr || !config_->acceptUnknownClients || client < 0 || client >= maxClients)
        return nullptr;
    const std::string name = "client-" + std::to_string(client);
    auto record
        = std::make_unique<TClientAdmin>(client, name, name + ".log", static_cast<ClientHost&>(*this));
    record->logRowFormat = config_->logRowFormat;
    // A name the file gives a number without a client still guards it.
    record->tlsClientName = config_->tlsClientNames[static_cast<std::size_t>(client)];
    // A console already in this slot is kept with its lines, since pointers from consoleOf() may
    // be in use.
    auto& console = clientConsoles_[static_cast<std::size_t>(client)];
    if (console == nullptr)
        console = std::make_unique<ConsoleBuffer>(config_->consoleBufferLines, config_->consoleBufferBytes);
    const std::string what = "client " + std::to_string(client) + " is not in " + propertyFilePath
        + ": taken as " + name + ", its rows logged to " + joinLogPath(logDirectory, record->LogFileName);
    ownConsole_.append(">" + what);
    WriteToOwnLog(1, what);
    return record;
}

void VesperServer::cycle()
{
    // A call from within a running cycle or dispatch does nothing, and so does every call after
    // stop().
    if (inCycle_ || stopped_)
        return;
    inCycle_ = true;
    const auto start = std::chrono::steady_clock::now();
    {
        // The inner block ends before notifyObservers(), so observers find inCycle() false and a
        // folder lookup that is no longer the cached one. ScopeExit does this on every way out.
        const ScopeExit leave([this] {
            inCycle_ = false;
            logFolderInCycle_.reset();
        });
        try {
            // Rows of this cycle count to the day it runs on.
            if (const int day = localDay(now()); day != rowsDay_) {
                // rowsDay_ starts at -1, which no real day gives, so the first cycle passes here
                // as well. Any change of day resets the counts, also a clock set back.
                rowsDay_ = day;
                rowsToday_ = 0;
                clientRowsToday_.fill(0);
            }
            if (theClientAdminList != nullptr)
                theClientAdminList->HandleMessages();
            if (theSyslogForwarder != nullptr)
                theSyslogForwarder->tick();
            if (theBigStringLogFileWrapList != nullptr) {
                // CheckAll returns false when the budget ran out before all files were looked at;
                // workWaiting() then asks for another cycle at once.
                flushesWaiting_ = !theBigStringLogFileWrapList->CheckAll(flushBudget);
                // While the disk is behind, no message is taken; the cycles
                // wait for the writes a little at a time, so that the event
                // loop turns and the rows come in again as soon as it caught up.
                if (theBigStringLogFileWrapList->behind())
                    theBigStringLogFileWrapList->waitForAWrite(writeWait);
            }
        } catch (const std::exception& e) {
            // An exception skips the remaining steps of this cycle only; the observers are still
            // told and the next cycle starts from the top.
            reports_->report(exceptionReport("TtcpVesperSrvMainForm", "MainCycle", e.what()));
        } catch (...) {
            reports_->report(exceptionReport("TtcpVesperSrvMainForm", "MainCycle", "unknown failure"));
        }
    }
    notifyObservers();
    // The measured time includes telling the observers.
    if (cycleObserver)
        cycleObserver(std::chrono::steady_clock::now() - start);
}

// The message is dropped without a word during a cycle, after stop() or before the client records
// exist. Unlike cycle(), this lets exceptions through to the caller and does not tell the
// observers; they hear of the change at the next notification.
void VesperServer::dispatchMessage(int p, const std::string& message)
{
    if (inCycle_ || stopped_ || theClientAdminList == nullptr)
        return;
    inCycle_ = true;
    const ScopeExit leave([this] {
        inCycle_ = false;
        logFolderInCycle_.reset();
    });
    theClientAdminList->DispatchMessage(p, message);
}

void VesperServer::stop()
{
    if (stopped_)
        return;
    // Set before any work, so that a nested call returns at once and reports from the steps below
    // reach standard error too.
    stopped_ = true;
    // Each step runs whatever the one before it did; this runs from the
    // destructor too, which must not let anything out.
    const auto step = [this](auto&& work) {
        try {
            work();
        } catch (const std::exception& e) {
            reports_->report(exceptionReport("TtcpVesperSrvMainForm", "FormDestroy", e.what()));
        } catch (...) {
            reports_->report(exceptionReport("TtcpVesperSrvMainForm", "FormDestroy", "unknown failure"));
        }
    };
    // Rows that reached this machine before the stop still go to their
    // files; the log folder is looked up once for all of them, as in a cycle.
    dispatchingAtStop_ = true;
    step([this] {
        if (theClientAdminList != nullptr)
            theClientAdminList->DispatchAllHeld();
    });
    dispatchingAtStop_ = false;
    // Forgets the cached answer, so the closing line below asks for the folder afresh.
    logFolderInCycle_.reset();
    // After the dispatch, because the rows dispatched there may have been queued for forwarding;
    // the budget bounds how long a slow collector can hold up the end.
    step([this] {
        if (theSyslogForwarder != nullptr)
            theSyslogForwarder->drain(forwardDrainBudget);
    });
    step([this] {
        // Written before FlushAll so that the closing line is flushed along with the rest.
        WriteToOwnLog(2, "TcpVesperSrv closed " + theExePath);
        if (theBigStringLogFileWrapList != nullptr)
            theBigStringLogFileWrapList->FlushAll();
    });
}

void VesperServer::HandleDebugCommand(const std::string& command)
{
    // Wraps a pointer member into a function that looks at it only when called, so a listing is
    // built only if the command asks for it. The inner lambda refers to the member itself, and a
    // null pointer gives nullopt.
    const auto listing = [](const auto& object) {
        return [&object]() -> std::optional<std::string> {
            if (!object)
                return std::nullopt;
            return object->GetContentStr();
        };
    };
    // The properties are shown with the file they came from.
    const auto properties = [this]() -> std::optional<std::string> {
        if (!theConfigPropertiesList)
            return std::nullopt;
        return "        - file: " + propertyFilePath + "\r\n" + theConfigPropertiesList->GetContentStr();
    };
    // The consoles are the core's buffers: one line each, as the list of
    // console windows once listed its windows by client number.
    const auto consoles = [this]() -> std::optional<std::string> {
        if (consoleListing)
            return consoleListing();
        if (theClientAdminList == nullptr)
            return std::nullopt;
        // The text is gathered first because the heading in front of it carries the count.
        std::string text;
        int count = 0;
        for (std::size_t n = 0; n < clientConsoles_.size(); ++n)
            if (clientConsoles_[n] != nullptr) {
                ++count;
                text += "client " + std::to_string(n) + ": " + std::to_string(clientConsoles_[n]->size())
                    + " lines kept\r\n";
            }
        return ">Content of the client consoles> " + std::to_string(count) + "\r\n" + text;
    };
    DebugCommandTarget target { selfLog, selfLogLevel, listing(theBigStringLogFileWrapList), properties,
        listing(theClientAdminList), listing(theIcsTcpServer), consoles,
        [this]() -> std::optional<std::string> { return forwardingText(); } };
    StringList answer;
    answerDebugCommand(command, target, answer);
    for (std::string& line : answer.lines())
        ownConsole_.append(std::move(line));
    // Commands arrive outside the cycle; without this the answer would show only after the next
    // one.
    notifyObservers();
}

CommandOutcome VesperServer::sendCommand(std::int32_t client, const std::string& text)
{
    // Before the client records exist, any number is answered with NoSuchClient.
    const CommandOutcome outcome = theClientAdminList != nullptr
        ? theClientAdminList->SendCommand(client, text)
        : CommandOutcome::NoSuchClient;
    notifyObservers();
    return outcome;
}

ConsoleBuffer* VesperServer::consoleOf(std::int32_t client)
{
    // Checked before the cast, which would turn -1 into a huge index.
    if (client < 0 || client >= maxClients)
        return nullptr;
    return clientConsoles_[static_cast<std::size_t>(client)].get();
}

// Also the value notifyObservers() compares to find a changed status, so whatever is added here
// decides how often statusChanged is called. While listening, each counted row alters the text.
std::string VesperServer::statusText() const
{
    std::vector<std::string> lines;
    // A start that went wrong says why, in the words of instructText.
    if (!instructText_.empty() && instructText_ != instruction)
        lines.push_back(instructText_);
    if (!startProblem_.empty())
        lines.push_back(startProblem_);
    if (theIcsTcpServer != nullptr) {
        const int clients = theClientAdminList != nullptr ? theClientAdminList->count() : 0;
        lines.push_back("listening on :" + std::to_string(theIcsTcpServer->listeningPort()) + " \u00b7 "
            + std::to_string(connectedClients()) + " of " + std::to_string(clients)
            + " clients connected \u00b7 rows today " + std::to_string(rowsToday_));
    }
    std::string text;
    for (const std::string& line : lines)
        text += (text.empty() ? "" : "\n") + line;
    return text;
}

int VesperServer::connectedClients() const
{
    if (theClientAdminList == nullptr)
        return 0;
    int connected = 0;
    for (int k = 0; k < theClientAdminList->count(); ++k)
        if (theClientAdminList->at(k)->CurrentTcpConnState() == cliConnected)
            ++connected;
    return connected;
}

void VesperServer::countRow(std::int32_t client)
{
    // The total takes in rows with a number outside the range, so it can exceed the sum of the
    // clients' counts.
    ++rowsToday_;
    if (client >= 0 && client < maxClients)
        ++clientRowsToday_[static_cast<std::size_t>(client)];
}

std::int64_t VesperServer::rowsTodayOf(std::int32_t client) const
{
    return client >= 0 && client < maxClients ? clientRowsToday_[static_cast<std::size_t>(client)] : 0;
}

std::vector<ClientSummary> VesperServer::clientSummaries() const
{
    std::vector<ClientSummary> clients;
    // The null check sits in the loop condition: before the records exist the result is simply
    // empty. A client without a log file name gets an empty path, not the bare folder.
    for (int k = 0; theClientAdminList != nullptr && k < theClientAdminList->count(); ++k) {
        const TClientAdmin& record = *theClientAdminList->at(k);
        clients.push_back({ record.theCNb, record.PresentOnName, record.PresentOnColor,
            record.CurrentTcpConnState() == cliConnected, rowsTodayOf(record.theCNb),
            record.LogFileName.empty() ? std::string() : joinLogPath(logDirectory, record.LogFileName) });
    }
    return clients;
}

bool VesperServer::workWaiting() const
{
    // Being behind counts only while a write is underway. Then the next cycle has something to
    // wait for in waitForAWrite; otherwise the face would run cycles back to back for nothing.
    const bool writing = theBigStringLogFileWrapList != nullptr && theBigStringLogFileWrapList->behind()
        && theBigStringLogFileWrapList->writesUnderway();
    return !stopped_
        && (flushesWaiting_ || writing
            || (theClientAdminList != nullptr && theClientAdminList->messagesWaiting()));
}

std::chrono::milliseconds VesperServer::logFlushInterval() const
{
    // Before the configuration is read, the built-in interval in seconds applies, converted to
    // milliseconds.
    return config_ != nullptr ? config_->logFlushInterval
                              : std::chrono::milliseconds(std::chrono::seconds(logFlushIntervalSec));
}

std::string VesperServer::listeningAddress() const
{
    if (theIcsTcpServer == nullptr)
        return {};
    return addressAndPort(theIcsTcpServer->tcpAddress(), theIcsTcpServer->listeningPort());
}

std::string VesperServer::tlsText() const
{
    if (theIcsTcpServer == nullptr || !theIcsTcpServer->usesTls())
        return {};
    // A negative number means that there is no plain port.
    const int plain = theIcsTcpServer->plainListeningPort();
    return plain < 0 ? " with TLS"
                     : " with TLS, plain on " + addressAndPort(theIcsTcpServer->tcpAddress(), plain);
}

std::string VesperServer::ownLogFilePath() const
{
    return selfLog && !selfLogFileName.empty() ? joinLogPath(logDirectory, selfLogFileName) : std::string();
}

std::string VesperServer::forwardingText() const
{
    // Asked first, because with no forwarder the next answer would claim that ForwardTo is not
    // set.
    if (forwardRefused_)
        return ">> forwarding: off (its TLS settings cannot be used, as said at start)";
    if (!theSyslogForwarder)
        return ">> forwarding: off (no VesperServer.ForwardTo)";
    return theSyslogForwarder->GetContentStr();
}

bool VesperServer::logFolderExists()
{
    const bool once = inCycle_ || dispatchingAtStop_;
    // This tests whether an answer is cached, not what it is: a cached "no" is returned as well. A
    // folder made in the middle of a cycle therefore counts from the next one, while calls outside
    // a cycle look every time.
    if (once && logFolderInCycle_)
        return *logFolderInCycle_;
    const bool exists = folderExists(logDirectory);
    if (once)
        logFolderInCycle_ = exists;
    return exists;
}

ReportSink& VesperServer::reports()
{
    return *reports_;
}

void VesperServer::startError(const std::string& message)
{
    std::fprintf(stderr, "VesperSrv: %s\n", message.c_str());
    std::fflush(stderr);
}

void VesperServer::configWarning(const std::string& message)
{
    std::fprintf(stderr, "VesperSrv: warning: VesperProperties.txt: %s\n", message.c_str());
    std::fflush(stderr);
    ownConsole_.append(">!VesperProperties.txt: " + message);
}

// Compares the present state with the told* members and calls the observers for differences only.
// The round works on a copy of the list, so an observer removed during it may still be called and
// has to live until it ends.
void VesperServer::notifyObservers()
{
    // The told* members stay as they are here, so the first observer added later hears at its
    // first round of what had changed until then.
    if (observers_.empty())
        return;
    // Observers may be added or removed while they are told.
    const std::vector<ServerObserver*> observers = observers_;
    const auto tell = [this, &observers](
                          std::size_t index, const ConsoleBuffer& buffer, std::int32_t client) {
        // Both ends are compared, as lines can be added at one and dropped at the other. The new
        // numbers are stored before anyone is called, so an observer that sets off another round
        // does not get the same change twice.
        if (buffer.endNumber() == toldConsoleEnd_[index] && buffer.firstNumber() == toldConsoleFirst_[index])
            return;
        toldConsoleEnd_[index] = buffer.endNumber();
        toldConsoleFirst_[index] = buffer.firstNumber();
        for (ServerObserver* observer : observers)
            observer->consoleChanged(client);
    };
    // Observers know the own console as client -1.
    tell(ownConsoleIndex, ownConsole_, -1);
    for (std::size_t n = 0; n < clientConsoles_.size(); ++n)
        if (clientConsoles_[n] != nullptr)
            tell(n, *clientConsoles_[n], static_cast<std::int32_t>(n));
    if (theClientAdminList != nullptr)
        for (int k = 0; k < theClientAdminList->count(); ++k) {
            const TClientAdmin& record = *theClientAdminList->at(k);
            if (record.theCNb < 0 || record.theCNb >= maxClients)
                continue;
            const bool connected = record.CurrentTcpConnState() == cliConnected;
            // A reference, so that the assignment below updates the array. Entries start as false:
            // a client that has never connected brings no call.
            bool& told = toldConnected_[static_cast<std::size_t>(record.theCNb)];
            if (connected != told) {
                told = connected;
                for (ServerObserver* observer : observers)
                    observer->clientConnectionChanged(record.theCNb, connected);
            }
        }
    if (std::string status = statusText(); status != toldStatus_) {
        toldStatus_ = std::move(status);
        for (ServerObserver* observer : observers)
            observer->statusChanged();
    }
}

} // namespace vesper
