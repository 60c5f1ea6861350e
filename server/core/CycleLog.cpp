/*
 * Writes one line per reported cycle to a file and ties the log's life to a callback:
 * attachCycleLog puts a shared CycleLog into the observer, so the file is flushed and closed when
 * the last copy of that observer goes.
 */
#include "CycleLog.h"

#include <cerrno>
#include <cstring>
#include <memory>

namespace vesper {

CycleLog::CycleLog(const std::string& path)
    : file_(std::fopen(path.c_str(), "w"))
{
}

CycleLog::~CycleLog()
{
    if (file_ != nullptr)
        std::fclose(file_);
}

void CycleLog::record(std::chrono::steady_clock::time_point end, std::chrono::nanoseconds duration)
{
    if (file_ == nullptr)
        return;
    std::fprintf(file_, "%lld %lld\n",
        static_cast<long long>(
            std::chrono::duration_cast<std::chrono::nanoseconds>(end.time_since_epoch()).count()),
        static_cast<long long>(duration.count()));
}

bool attachCycleLog(std::function<void(std::chrono::nanoseconds)>& observer, const char* path)
{
    if (path == nullptr || *path == '\0')
        return false;
    // Shared because std::function needs a callable it can copy, and a CycleLog cannot be copied.
    auto log = std::make_shared<CycleLog>(path);
    if (!log->isOpen()) {
        std::fprintf(stderr, "VesperSrv: cannot write the cycle log %s: %s\n", path, std::strerror(errno));
        return false;
    }
    observer = [log](std::chrono::nanoseconds duration) {
        log->record(std::chrono::steady_clock::now(), duration);
    };
    return true;
}

} // namespace vesper
