#include "ServerTestSupport.h"

#include "TestSupport.h"

#include <QProcessEnvironment>

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <poll.h>
#include <sstream>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vesper::test {

LoopbackClient::~LoopbackClient()
{
    close();
}

bool LoopbackClient::connectTo(int port)
{
    close();
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd_);
        fd_ = -1;
        return false;
    }
    received_.clear();
    peerClosed_ = false;
    return true;
}

bool LoopbackClient::send(const std::string& bytes)
{
    std::size_t done = 0;
    while (fd_ >= 0 && done < bytes.size()) {
        const ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return fd_ >= 0;
}

long LoopbackClient::trySend(std::string_view bytes)
{
    if (fd_ < 0)
        return -1;
    const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n >= 0)
        return n;
    return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? 0 : -1;
}

bool LoopbackClient::poll()
{
    if (fd_ < 0 || peerClosed_)
        return false;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n > 0) {
            received_.append(buffer, static_cast<std::size_t>(n));
            continue;
        }
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
            peerClosed_ = true;
            return false;
        }
        return true;
    }
}

int LoopbackClient::unsentBytes() const
{
    int pending = 0;
    if (fd_ < 0 || ::ioctl(fd_, SIOCOUTQ, &pending) != 0)
        return -1;
    return pending;
}

void LoopbackClient::close()
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

void LoopbackClient::reset()
{
    if (fd_ < 0)
        return;
    linger hard { 1, 0 };
    ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    close();
}

std::string row(const std::vector<std::string>& cells)
{
    std::string text;
    for (std::size_t i = 0; i < cells.size(); ++i) {
        if (i > 0)
            text += '\t';
        text += cells[i];
    }
    return text;
}

bool isListening(int port)
{
    std::ifstream table("/proc/net/tcp");
    std::string line;
    char wanted[16];
    std::snprintf(wanted, sizeof wanted, ":%04X ", static_cast<unsigned>(port));
    while (std::getline(table, line)) {
        // "  sl  local_address rem_address   st ..." with st 0A = LISTEN.
        std::istringstream fields(line);
        std::string slot, local, remote, state;
        fields >> slot >> local >> remote >> state;
        if (state == "0A" && (local + " ").find(wanted) != std::string::npos)
            return true;
    }
    return false;
}

ServerProcess::ServerProcess()
{
    // binPath() of the shared test library is built without the bin folder,
    // so this library carries it itself.
    std::filesystem::copy_file(std::string(VESPER_SERVER_BIN_DIR) + "/VesperSrv", folder() + "VesperSrv");
    std::filesystem::create_directory(folder() + "logs");
}

ServerProcess::~ServerProcess()
{
    if (running()) {
        process_->kill();
        process_->waitForFinished(5000);
    }
}

std::string ServerProcess::folder() const
{
    return dir_.path().toStdString() + "/";
}

void ServerProcess::writeProperties(const std::string& text)
{
    writeFile(folder() + "VesperProperties.txt", text);
}

bool ServerProcess::start(const std::vector<std::string>& arguments,
    const std::vector<std::pair<std::string, std::string>>& environment)
{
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
    if (!process_->waitForFinished(20000))
        return -1;
    if (process_->exitStatus() != QProcess::NormalExit)
        return -1;
    return process_->exitCode();
}

std::size_t ServerProcess::peakResidentBytes() const
{
    if (!running())
        return 0;
    std::ifstream status("/proc/" + std::to_string(process_->processId()) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return static_cast<std::size_t>(std::stoull(line.substr(6))) * 1024;
    return 0;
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

std::string ServerProcess::standardError()
{
    return readFile(folder() + "stderr.txt");
}

std::string ServerProcess::standardOutput()
{
    return readFile(folder() + "stdout.txt");
}

} // namespace vesper::test
