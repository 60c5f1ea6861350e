#include "StopSignals.h"

#include <QSocketNotifier>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <string>
#include <unistd.h>

namespace vesper {
namespace {

constexpr std::array<int, 3> stopSignals { SIGTERM, SIGINT, SIGHUP };
volatile sig_atomic_t writeFd = -1;

extern "C" void onStopSignal(int signalNumber)
{
    const int savedErrno = errno;
    const auto byte = static_cast<unsigned char>(signalNumber);
    // A full pipe already holds a wake-up; losing this byte changes nothing.
    [[maybe_unused]] const auto n = ::write(writeFd, &byte, 1);
    errno = savedErrno;
}

} // namespace

StopSignals::StopSignals(QObject* parent)
    : QObject(parent)
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
        throw std::runtime_error(std::string("cannot make the signal pipe: ") + std::strerror(errno));
    readFd_ = fds[0];
    writeFd = fds[1];
    notifier_ = std::make_unique<QSocketNotifier>(readFd_, QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this, &StopSignals::readPipe);

    struct sigaction action { };
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int sig : stopSignals)
        ::sigaction(sig, &action, nullptr);
}

StopSignals::~StopSignals()
{
    struct sigaction action { };
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    for (const int sig : stopSignals)
        ::sigaction(sig, &action, nullptr);
    notifier_.reset();
    ::close(writeFd);
    writeFd = -1;
    ::close(readFd_);
}

void StopSignals::readPipe()
{
    unsigned char buffer[16];
    ssize_t n;
    int last = 0;
    while ((n = ::read(readFd_, buffer, sizeof buffer)) > 0)
        last = buffer[n - 1];
    if (last != 0)
        Q_EMIT stopRequested(last);
}

} // namespace vesper

// The meta-object code of the class joins this translation unit: compiled
// on its own it would parse the same Qt headers a second time.
#include "moc_StopSignals.cpp"
