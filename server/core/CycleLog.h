#pragma once
// Opt-in record of the main cycle's durations, for measurements of the real
// process. Off unless the environment names a file (VESPER_CYCLE_LOG); then
// every main cycle adds one line "<end> <duration>", both in nanoseconds, the
// end read from CLOCK_MONOTONIC (the clock of std::chrono::steady_clock on
// Linux), so that a benchmark can keep the cycles of its own measuring
// window. Lines are buffered and reach the file at the latest when the
// server is destroyed.
#include <chrono>
#include <cstdio>
#include <string>

#include <functional>

namespace vesper {

class CycleLog final {
public:
    // Creates or empties the file; isOpen() tells whether that worked.
    explicit CycleLog(const std::string& path);
    ~CycleLog();
    CycleLog(const CycleLog&) = delete;
    CycleLog& operator=(const CycleLog&) = delete;

    bool isOpen() const { return file_ != nullptr; }
    void record(std::chrono::steady_clock::time_point end, std::chrono::nanoseconds duration);

private:
    std::FILE* file_ = nullptr;
};

// Feeds a cycle observer (the server's, or the window's, whose cycle also
// shows what the server's did) into a cycle log at path; the log lives as
// long as the observer. Nothing changes when path is null or empty; a file
// that cannot be made is said once on standard error. True when attached.
bool attachCycleLog(std::function<void(std::chrono::nanoseconds)>& observer, const char* path);

} // namespace vesper
