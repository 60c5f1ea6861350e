#include "OsWrp.h"

#include "LocalText.h"
#include "ReportSink.h"

#include <QProcess>
#include <QString>
#include <QStringList>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <string_view>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// What the helper processes tell the caller through the start pipe.
struct StartNote {
    enum Kind : int { started = 1, forkFailed = 2, execFailed = 3 };
    int kind = 0;
    int value = 0; // the process id for started, errno otherwise
};

std::string failureOf(const std::string& program, int error)
{
    return program + ": " + std::strerror(error);
}

bool isExecutableFile(const std::string& path)
{
    struct stat st { };
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// Where the program is, found as execvp would find it but before the fork, so
// that the child runs only calls that are safe there and a missing program is
// known at once. A name with "/" stands as it is; exec reports what is wrong
// with it. Empty result: not found, error says why.
std::string locateProgram(const std::string& program, int& error)
{
    if (program.find('/') != std::string::npos)
        return program;
    const char* pathVariable = std::getenv("PATH");
    const std::string_view searchPath = pathVariable != nullptr ? pathVariable : "/bin:/usr/bin";
    error = ENOENT;
    std::size_t from = 0;
    while (from <= searchPath.size()) {
        std::size_t to = searchPath.find(':', from);
        if (to == std::string_view::npos)
            to = searchPath.size();
        // An empty entry is the current folder.
        const std::string folder(searchPath.substr(from, to - from));
        const std::string candidate = folder.empty() ? program : folder + "/" + program;
        if (isExecutableFile(candidate))
            return candidate;
        if (::access(candidate.c_str(), F_OK) == 0)
            error = EACCES;
        from = to + 1;
    }
    return {};
}

// Closes every descriptor from 3 on except keep. Only calls that are safe
// between fork and exec: the caller may have other threads.
void closeInheritedDescriptors(int keep, int highestPossible)
{
    const auto closeSpan = [highestPossible](unsigned first, unsigned last) {
        if (first > last)
            return;
        if (::close_range(first, last, 0) == 0)
            return;
        // Kernels before 5.9: one by one, up to the descriptor limit.
        const unsigned end = last < static_cast<unsigned>(highestPossible) ? last : highestPossible;
        for (unsigned fd = first; fd <= end; ++fd)
            ::close(static_cast<int>(fd));
    };
    if (keep >= 3) {
        closeSpan(3, static_cast<unsigned>(keep) - 1);
        closeSpan(static_cast<unsigned>(keep) + 1, ~0U);
    } else {
        closeSpan(3, ~0U);
    }
}

void writeNote(int fd, StartNote note)
{
    // Smaller than PIPE_BUF: written whole or not at all.
    while (::write(fd, &note, sizeof note) < 0 && errno == EINTR) { }
}

int highestDescriptor()
{
    rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY
        || limit.rlim_cur > 1 << 20)
        return 1 << 20;
    return static_cast<int>(limit.rlim_cur) - 1;
}

} // namespace

bool TOsWrp::RunProgram(const std::string& commandLine, std::uint32_t& processId)
{
    std::string ignored;
    return RunProgram(commandLine, processId, ignored);
}

bool TOsWrp::RunProgram(const std::string& commandLine, std::uint32_t& processId, std::string& failure)
{
    processId = 0;
    failure.clear();
    try {
        const QStringList words = QProcess::splitCommand(vesper::fromLocal8Bit(commandLine));
        if (words.isEmpty()) {
            failure = "empty command line";
            return false;
        }
        std::vector<std::string> arguments;
        arguments.reserve(static_cast<std::size_t>(words.size()));
        for (const QString& word : words)
            arguments.push_back(vesper::toLocal8Bit(word));
        return RunProgram(arguments, processId, failure);
    } catch (const std::exception& e) {
        processId = 0;
        failure = e.what();
        reports->report(std::string(">!exception TOsWrp.RunProgram> ") + e.what());
        return false;
    }
}

bool TOsWrp::RunProgram(
    const std::vector<std::string>& arguments, std::uint32_t& processId, std::string& failure)
{
    processId = 0;
    failure.clear();
    try {
        if (arguments.empty()) {
            failure = "empty command line";
            return false;
        }
        const std::string& program = arguments.front();
        if (program.empty()) {
            failure = "empty program name";
            return false;
        }
        int error = 0;
        const std::string path = locateProgram(program, error);
        if (path.empty()) {
            failure = failureOf(program, error);
            return false;
        }

        // Everything the children need is made here: after the fork only
        // async-signal-safe calls are allowed.
        std::vector<char*> argv;
        argv.reserve(arguments.size() + 1);
        for (const std::string& argument : arguments)
            argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        const int highest = highestDescriptor();

        int notes[2];
        if (::pipe2(notes, O_CLOEXEC) != 0) {
            failure = failureOf(program, errno);
            return false;
        }
        // Two forks: the helper in the middle ends at once and is reaped
        // here, so the program is init's child and never our zombie. The
        // pipe's write end closes at the program's exec (close-on-exec), so
        // its end of file tells that the start is over.
        const pid_t helper = ::fork();
        if (helper < 0) {
            const int forkError = errno;
            ::close(notes[0]);
            ::close(notes[1]);
            failure = failureOf(program, forkError);
            return false;
        }
        if (helper == 0) {
            ::setsid();
            const pid_t child = ::fork();
            if (child == 0) {
                struct sigaction defaultAction { };
                defaultAction.sa_handler = SIG_DFL;
                ::sigaction(SIGPIPE, &defaultAction, nullptr);
                sigset_t none;
                ::sigemptyset(&none);
                ::sigprocmask(SIG_SETMASK, &none, nullptr);
                closeInheritedDescriptors(notes[1], highest);
                ::execv(path.c_str(), argv.data());
                writeNote(notes[1], { StartNote::execFailed, errno });
                ::_exit(127);
            }
            writeNote(notes[1],
                child < 0 ? StartNote { StartNote::forkFailed, errno }
                          : StartNote { StartNote::started, static_cast<int>(child) });
            ::_exit(0);
        }

        ::close(notes[1]);
        StartNote received[2];
        std::size_t bytes = 0;
        auto* buffer = reinterpret_cast<char*>(received);
        while (bytes < sizeof received) {
            const ssize_t n = ::read(notes[0], buffer + bytes, sizeof received - bytes);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            bytes += static_cast<std::size_t>(n);
        }
        ::close(notes[0]);
        while (::waitpid(helper, nullptr, 0) < 0 && errno == EINTR) { }

        // Started: the helper's note alone. An exec that failed adds its own.
        pid_t started = 0;
        int startError = EIO;
        const std::size_t notesReceived = bytes / sizeof(StartNote);
        for (std::size_t i = 0; i < notesReceived; ++i) {
            if (received[i].kind == StartNote::started)
                started = static_cast<pid_t>(received[i].value);
            else
                startError = received[i].value;
        }
        if (notesReceived != 1 || started <= 0) {
            failure = failureOf(program, startError);
            return false;
        }
        processId = static_cast<std::uint32_t>(started);
        return true;
    } catch (const std::exception& e) {
        processId = 0;
        failure = e.what();
        reports->report(std::string(">!exception TOsWrp.RunProgram> ") + e.what());
        return false;
    }
}
