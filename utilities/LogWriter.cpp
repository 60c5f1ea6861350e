/*
 * Runs a queue of log writes on one background thread, first in, first out. submit appends under
 * the mutex and wakes run, which performs the front entry with the mutex released, so callers can
 * go on submitting during a slow write. The outcome fields are filled before done is set, so
 * whoever sees done may read them.
 */
#include "LogWriter.h"

#include "ExclusiveFile.h"

#include <exception>
#include <system_error>

namespace vesper {

LogWriter::LogWriter()
    : thread_([this] { run(); })
{
}

LogWriter::~LogWriter()
{
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    work_.notify_one();
    thread_.join();
}

void LogWriter::submit(std::shared_ptr<LogWrite> write)
{
    {
        const std::lock_guard lock(mutex_);
        queue_.push_back(std::move(write));
    }
    work_.notify_one();
}

void LogWriter::wait(const LogWrite& write)
{
    std::unique_lock lock(mutex_);
    finished_.wait(lock, [&write] { return write.done.load(std::memory_order_acquire); });
}

void LogWriter::waitForAny(std::chrono::milliseconds timeout)
{
    std::unique_lock lock(mutex_);
    const std::uint64_t seen = finishedCount_;
    // With nothing queued this returns at once; otherwise a count going from, say, 4 to 5 ends the
    // wait, while a spurious wakeup does not.
    finished_.wait_for(lock, timeout, [this, seen] { return finishedCount_ != seen || queue_.empty(); });
}

void LogWriter::perform(LogWrite& write)
{
    try {
        ExclusiveFile file;
        file.open(write.fileName, ExclusiveFile::Mode::ReadWriteCreate);
        const bool intoEmptyFile = file.seekEnd() == 0;
        write.complete = write.bytes.writeTo(
            intoEmptyFile, [&file](std::string_view bytes) { return file.write(bytes); });
        const int writeErrno = file.lastWriteErrno();
        file.close();
        if (!write.complete)
            write.failure
                = std::system_error(writeErrno, std::generic_category(), "cannot write " + write.fileName)
                      .what();
    } catch (const std::exception& e) {
        write.complete = false;
        write.failure = e.what();
    }
}

void LogWriter::run()
{
    for (;;) {
        std::shared_ptr<LogWrite> write;
        {
            std::unique_lock lock(mutex_);
            work_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            if (queue_.empty())
                return; // stopping, and everything handed over is written
            // The entry stays queued while it is written, so an empty queue means nothing is
            // waiting or under way, which waitForAny relies on.
            write = queue_.front();
        }
        perform(*write);
        {
            const std::lock_guard lock(mutex_);
            queue_.pop_front();
            // Set under the mutex, so a waiter cannot find done false and then miss the
            // notification before it sleeps.
            write->done.store(true, std::memory_order_release);
            ++finishedCount_;
        }
        finished_.notify_all();
    }
}

} // namespace vesper
