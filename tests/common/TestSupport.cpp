/*
 * Lets a test wait while the Qt event loop turns, and wraps reading and writing whole files,
 * counting descriptors and finding built programs. waitUntil() asks its predicate between turns of
 * the loop in the calling thread, so objects living in that thread make progress meanwhile.
 */
#include "TestSupport.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTimer>

#include <dirent.h>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace vesper::test {

bool waitUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout)
{
    QDeadlineTimer deadline(timeout);
    // A short repeating timer wakes the blocking event wait, so the loop
    // neither spins nor oversleeps a condition that changes outside Qt.
    QTimer wake;
    wake.start(5);
    while (!pred()) {
        if (deadline.hasExpired())
            return pred();
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        // processEvents() leaves deferred deletions alone, so objects given to deleteLater() are
        // destroyed here.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return true;
}

std::string readFile(const std::string& path)
{
    // A file that cannot be opened reads as an empty string.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void writeFile(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

int openDescriptorCount()
{
    int n = 0;
    // The directory's own descriptor and the two dot entries are counted too, so compare two
    // calls.
    if (DIR* d = ::opendir("/proc/self/fd")) {
        while (::readdir(d))
            ++n;
        ::closedir(d);
    }
    return n;
}

std::string binPath(const std::string& program)
{
#ifdef VESPER_BIN_DIR
    return std::string(VESPER_BIN_DIR) + "/" + program;
#else
    return program;
#endif
}

std::string testProgramPath(const std::string& program)
{
    return std::string(VESPER_TEST_BIN_DIR) + "/" + program;
}

} // namespace vesper::test
