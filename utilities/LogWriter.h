#pragma once
// Writes log file buffers on a thread of its own. A disk that falls behind
// makes the kernel hold back whoever writes, for most of a second at times;
// written from here, that holds back this thread, never the main cycle,
// which meanwhile reads on and takes rows into the buffers (within their
// budget). Writes run one at a time, in the order handed over; a file has at
// most one under way (TBigStringFileWrap sees to that), so its rows reach it
// in order. The main thread takes each outcome when it next looks: nothing is
// reported from here.
#include "LogLineBuffer.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace vesper {

// One buffer on its way to its file.
struct LogWrite {
    std::string fileName;
    // What to write; once done, what was not written (the rest of a line a
    // stopped write left included), to go back before the lines buffered since.
    LogLineBuffer bytes;
    // What it held when handed over: it counts as held until its outcome is taken.
    std::size_t bytesHandedOver = 0;
    // The outcome, valid once done: every byte written, or what went wrong.
    bool complete = false;
    std::string failure;
    std::atomic<bool> done { false };
};

class LogWriter final {
public:
    LogWriter();
    // Writes everything handed over, then ends the thread.
    ~LogWriter();
    LogWriter(const LogWriter&) = delete;
    LogWriter& operator=(const LogWriter&) = delete;

    void submit(std::shared_ptr<LogWrite> write);
    // Returns once write is done.
    void wait(const LogWrite& write);
    // Returns once any write finishes, or after timeout.
    void waitForAny(std::chrono::milliseconds timeout);

    // Opens (and locks) the file, appends bytes and records the outcome in
    // write, as a flush on the main thread would; never throws.
    static void perform(LogWrite& write);

private:
    void run();

    std::mutex mutex_;
    std::condition_variable work_;
    std::condition_variable finished_;
    std::deque<std::shared_ptr<LogWrite>> queue_;
    std::uint64_t finishedCount_ = 0;
    bool stopping_ = false;
    std::thread thread_;
};

} // namespace vesper
