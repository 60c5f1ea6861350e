/*
 * Runs the server program as a child process inside a temporary folder and reads back what it
 * logs, prints and holds in memory. The constructor puts the binary and the log folder in place
 * once; start() then makes a new QProcess on the same folder, so logs, properties and captured
 * output carry over from one run to the next. Stopping, waiting and measuring work on the latest
 * process, and -1 stands for an end without a normal exit code.
 */
#include "ServerProcess.h"

#include "Loopback.h"
#include "TestSupport.h"

#include <QProcessEnvironment>

#include <csignal>
#include <filesystem>
#include <fstream>

namespace vesper::test {

ServerProcess::ServerProcess()
{
    // Both calls throw std::filesystem::filesystem_error on failure, so a program that was not
    // built shows up here and not as a failed start().
    std::filesystem::copy_file(binPath("VesperSrv"), folder() + "VesperSrv");
    std::filesystem::create_directory(folder() + "logs");
}

ServerProcess::~ServerProcess()
{
    // The program is killed while its folder still exists; dir_ removes the folder only after this
    // body has run.
    if (running()) {
        process_->kill();
        process_->waitForFinished(5000);
    }
}

std::string ServerProcess::folder() const
{
    return dir_.path().toStdString() + "/";
}

std::vector<std::string> ServerProcess::logLines(const std::string& name) const
{
    const std::string text = readFile(logPath(name));
    std::vector<std::string> lines;
    if (text.empty())
        return lines;
    std::size_t start = 0;
    // "a\r\nb" gives "a" and "b"; "a\r\n" gives "a" and an empty last line. With end at npos the
    // length is more than what is left, so substr() takes the tail.
    for (;;) {
        const std::size_t end = text.find("\r\n", start);
        lines.push_back(text.substr(start, end - start));
        if (end == std::string::npos)
            return lines;
        start = end + 2;
    }
}

void ServerProcess::writeProperties(const std::string& text)
{
    writeFile(folder() + "VesperProperties.txt", text);
}

bool ServerProcess::start(const std::vector<std::string>& arguments,
    const std::vector<std::pair<std::string, std::string>>& environment)
{
    // Destroying the QProcess of an earlier run kills that program if it is still running.
    process_ = std::make_unique<QProcess>();
    process_->setWorkingDirectory(dir_.path());
    process_->setProgram(QString::fromStdString(folder() + "VesperSrv"));
    QStringList args;
    for (const std::string& a : arguments)
        args.append(QString::fromStdString(a));
    process_->setArguments(args);
    process_->setStandardErrorFile(dir_.path() + QStringLiteral("/stderr.txt"), QIODevice::Append);
    process_->setStandardOutputFile(dir_.path() + QStringLiteral("/stdout.txt"), QIODevice::Append);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir_.path() + QStringLiteral("/xdg-runtime"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir_.path() + QStringLiteral("/xdg-config"));
    // The caller's pairs come last, so they can override or remove the values set above.
    for (const auto& [name, value] : environment) {
        if (value.empty())
            env.remove(QString::fromStdString(name));
        else
            env.insert(QString::fromStdString(name), QString::fromStdString(value));
    }
    process_->setProcessEnvironment(env);
    process_->start();
    return process_->waitForStarted(10000);
}

bool ServerProcess::start(int waitForPort)
{
    // The explicit vector type selects the overload with arguments; a bare start() would call this
    // one again.
    if (!start(std::vector<std::string> {}))
        return false;
    if (waitForPort < 0)
        return true;
    // Watching the kernel's table instead of connecting keeps the server's
    // connection list free of probes.
    return waitUntil([&] { return isListening(waitForPort) || !running(); }, std::chrono::seconds(20))
        && running();
}

bool ServerProcess::running() const
{
    return process_ && process_->state() != QProcess::NotRunning;
}

int ServerProcess::stop(int signalNumber)
{
    if (!running())
        return -1;
    ::kill(static_cast<pid_t>(process_->processId()), signalNumber);
    if (!process_->waitForFinished(30000))
        return -1;
    // A program killed by the signal itself counts as CrashExit, so an exit code is returned only
    // when it handled the signal and left normally.
    if (process_->exitStatus() != QProcess::NormalExit)
        return -1;
    return process_->exitCode();
}

int ServerProcess::waitForExit()
{
    if (!process_)
        return -1;
    // waitForFinished() answers false for a process already seen to end.
    if (process_->state() != QProcess::NotRunning && !process_->waitForFinished(20000))
        return -1;
    if (process_->exitStatus() != QProcess::NormalExit)
        return -1;
    return process_->exitCode();
}

std::string ServerProcess::standardError() const
{
    return readFile(folder() + "stderr.txt");
}

std::string ServerProcess::standardOutput() const
{
    return readFile(folder() + "stdout.txt");
}

std::size_t ServerProcess::peakResidentBytes() const
{
    if (!running())
        return 0;
    std::ifstream status("/proc/" + std::to_string(process_->processId()) + "/status");
    std::string line;
    // The kernel writes this value in kB after some blanks; stoull() skips the blanks and stops
    // before the unit. 2048 kB gives 2097152.
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return static_cast<std::size_t>(std::stoull(line.substr(6))) * 1024;
    return 0;
}

} // namespace vesper::test
