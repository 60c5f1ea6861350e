/*
 * Runs a copy of the server program as a child process in a temporary folder and reads its logs
 * back from there. The constructor prepares what lasts across runs: the program copy, the log
 * folder, the port and the property file. Each start() creates a new QProcess and each stop()
 * collects its output and destroys it, so start and stop can alternate on the same files.
 */
#include "RealServer.h"

#include "Loopback.h"

#include "ClientTestSupport.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QProcessEnvironment>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace vesper::test {

RealServer::RealServer() : port_(freeLoopbackPort())
{
    const std::string base = folder();
    if (!QFile::copy(QString::fromStdString(binPath("VesperSrv")), QString::fromStdString(base + "VesperSrv")))
        throw std::runtime_error("cannot copy " + binPath("VesperSrv"));
    QDir(dir_.path()).mkdir(QStringLiteral("logs"));
    writeFile(base + "VesperProperties.txt",
              "VesperServer.LogYourself=yes\r\n"
              "VesperServer.LogFileName=own.log\r\n"
              "VesperServer.CurrentLogLevel=10\r\n"
              "VesperServer.LogDirectory=logs\r\n"
              "VesperServer.HostTcpIpPortNb=" +
                  std::to_string(port_) +
                  "\r\n"
                  "VesperClient[3].PresentOnName=Three\r\n"
                  "VesperClient[3].LogFileName=cli3.log\r\n"
                  "VesperClient[5].PresentOnName=Five\r\n"
                  "VesperClient[5].LogFileName=cli5.log\r\n");
}

RealServer::~RealServer()
{
    if (process_ && process_->state() != QProcess::NotRunning) {
        process_->kill();
        process_->waitForFinished(10'000);
    }
}

// Ends with a slash, so that callers append file names directly.
std::string RealServer::folder() const
{
    return dir_.path().toStdString() + "/";
}

bool RealServer::start()
{
    process_ = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The offscreen platform lets a Qt program run without a display; the runtime directory is
    // also moved into the temporary folder, away from the user's own.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir_.path() + QStringLiteral("/xdg"));
    process_->setProcessEnvironment(env);
    process_->setWorkingDirectory(dir_.path());
    process_->setProcessChannelMode(QProcess::MergedChannels);
    process_->start(QString::fromStdString(folder() + "VesperSrv"), {});
    if (!process_->waitForStarted(10'000))
        return false;
    // The process state is checked along with the port, so that a listener on that port does not
    // count once the server has died.
    return waitUntil([&] { return process_->state() == QProcess::Running && loopbackAccepts(port_); },
                     std::chrono::seconds(20));
}

// Gives -1 when no process exists, when it has not ended within 30 seconds or when it crashed.
// Output is appended here, so output() spans several runs but does not yet hold that of a running
// server.
int RealServer::stop()
{
    if (!process_)
        return -1;
    process_->terminate();
    const bool ended = process_->waitForFinished(30'000);
    output_ += process_->readAll().toStdString();
    const int status =
        ended && process_->exitStatus() == QProcess::NormalExit ? process_->exitCode() : -1;
    // Destroying the QProcess also kills a server that ignored the request to end.
    process_.reset();
    return status;
}

std::string RealServer::output() const
{
    return output_;
}

// A closing CR LF yields a last empty line: "a\r\nb\r\n" gives "a", "b" and "". Empty text gives
// no lines at all.
std::vector<std::string> RealServer::logLines(const std::string& name) const
{
    const std::string text = readFile(folder() + "logs/" + name);
    std::vector<std::string> lines;
    if (text.empty())
        return lines;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find("\r\n", start);
        lines.push_back(text.substr(start, end - start));
        if (end == std::string::npos)
            return lines;
        start = end + 2;
    }
}

// Takes indexes 3, 7, 11 and so on. An empty line after the last full row, or a row cut short, has
// no fourth cell and adds nothing.
std::vector<std::string> rowTexts(const std::vector<std::string>& logLines)
{
    std::vector<std::string> texts;
    for (std::size_t i = 3; i < logLines.size(); i += 4)
        texts.push_back(logLines[i]);
    return texts;
}

} // namespace vesper::test
