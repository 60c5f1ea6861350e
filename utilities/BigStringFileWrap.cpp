#include "BigStringFileWrap.h"

#include "CrLfCounter.h"
#include "ExclusiveFile.h"
#include "ReportSink.h"
#include "SeparatorFinder.h"

#include <algorithm>
#include <exception>
#include <limits>
#include <memory>
#include <system_error>

namespace {

// The scan holds no more of the file than this at once (the bound is 50000
// bytes): 16 KiB stays in the first-level cache between the copy out of the
// page cache and the search, which measured a few per cent faster.
constexpr std::size_t scanChunkSize = 16384;
constexpr std::uint32_t maxCount = std::numeric_limits<std::uint32_t>::max();

} // namespace

void TBigStringFileWrap::report(const char* operation, const std::exception& e) const
{
    report(operation, std::string(e.what()));
}

void TBigStringFileWrap::report(const char* operation, const std::string& what) const
{
    reports->report(std::string(">!exception TBigStringFileWrap.") + operation + "> " + what);
}

void TBigStringFileWrap::reportFailedFlush(const std::string& what) const
{
    report("BufferFlushed", what);
    // The line above names our class; the user needs the file, the cause
    // and what to do.
    std::string cause = what;
    if (const auto at = what.find(fileName + ": "); at != std::string::npos)
        cause = what.substr(at + fileName.size() + 2);
    const auto slash = fileName.rfind('/');
    const std::string folder = slash == std::string::npos ? "its folder" : fileName.substr(0, slash + 1);
    reports->report(">!log file " + fileName + " could not be written (" + cause
        + "): its rows wait in memory and go to it once it can be written; when its buffer is full, newer "
          "rows"
          " are dropped and counted. Free space on the disk, or let the server write to "
        + folder);
}

TBigStringFileWrap::TBigStringFileWrap(std::string name, std::int32_t interval, vesper::ReportSink& sink)
    : reports(&sink)
    , flushIntervalSec(interval)
    , lastFlushTime(vesper::now())
    , fileName(std::move(name))
    , supervisedFile(fileName)
    , flushInterval_(std::chrono::seconds(interval))
{
    containedStrCount = GetActualStrCount();
}

TBigStringFileWrap::~TBigStringFileWrap()
{
    BufferFlushed(); // waits for a write under way first
    if (budget_ != nullptr)
        budget_->held -= std::min(budget_->held, accountedBytes_);
}

void TBigStringFileWrap::setBudget(vesper::LogBufferBudget* budget)
{
    budget_ = budget;
    accountedBytes_ = 0;
    accountHeld();
}

std::size_t TBigStringFileWrap::heldBytes() const
{
    return buffer.pendingBytes() + (inFlight_ != nullptr ? inFlight_->bytesHandedOver : 0);
}

void TBigStringFileWrap::accountHeld()
{
    const std::size_t now = heldBytes();
    if (budget_ != nullptr) {
        budget_->held -= std::min(budget_->held, accountedBytes_);
        budget_->held += now;
    }
    accountedBytes_ = now;
}

bool TBigStringFileWrap::roomFor(std::size_t bytes) const
{
    // A line costs its bytes and the CR LF before it.
    const std::size_t after = heldBytes() + bytes + 2;
    if (after > holdLimitBytes)
        return false;
    return budget_ == nullptr || after <= budget_->reservePerFile
        || budget_->held + bytes + 2 <= budget_->limit;
}

void TBigStringFileWrap::noteDropped()
{
    // One line for the whole episode, where the rows went missing; it is
    // taken whatever the bounds say, so that the gap is always marked.
    buffer.appendLine("VesperSrv: " + std::to_string(droppedTexts_)
        + " rows dropped here: the log file could not be written and its buffer was full");
    droppedTexts_ = 0;
    if (containedStrCount < maxCount)
        ++containedStrCount;
    accountHeld();
}

bool TBigStringFileWrap::writeFailedLately() const
{
    return lastFlushFailed_ && vesper::now() < retryAt_;
}

bool TBigStringFileWrap::makeRoom(std::size_t bytes)
{
    if (budget_ != nullptr && budget_->makeRoom && budget_->held + bytes + 2 > budget_->limit)
        budget_->makeRoom(bytes + 2);
    if (roomFor(bytes))
        return true;
    if (!buffer.empty() && !writeFailedLately())
        BufferFlushed();
    if (roomFor(bytes))
        return true;
    // Others hold the shared budget and this file writes: the row goes
    // through its buffer at once rather than being dropped. Only a file
    // whose writes fail drops rows.
    return buffer.empty() && !lastFlushFailed_ && bytes + 2 <= holdLimitBytes;
}

bool TBigStringFileWrap::StringAppended(std::string_view text)
{
    return appended(text.size(), [this, text] {
        if (text.empty()) {
            buffer.appendLine({});
            return std::size_t { 1 };
        }
        return buffer.appendText(text); // the whole-text rules, at the cost of text alone
    });
}

bool TBigStringFileWrap::LinesAppended(std::span<const std::string_view> lines)
{
    std::size_t textBytes = 0;
    for (const std::string_view line : lines)
        textBytes += line.size() + 2;
    return appended(textBytes, [this, lines] {
        buffer.appendLines(lines);
        return lines.size();
    });
}

template <typename Append> bool TBigStringFileWrap::appended(std::size_t textBytes, Append&& append)
{
    try {
        if (droppedTexts_ > 0) {
            // Dropping: the file is tried again after a short back-off, so
            // that rows are taken again soon after it can be written.
            if (writeFailedLately() || !BufferFlushed()) {
                ++droppedTexts_;
                return false;
            }
        }
        if (!roomFor(textBytes) && !makeRoom(textBytes)) {
            ++droppedTexts_;
            return false;
        }
        const std::size_t gained = append();
        accountHeld();
        if (gained > maxCount - containedStrCount) {
            // The lines are buffered all the same; only the count stops.
            containedStrCount = maxCount;
            reports->report(
                ">!exception TBigStringFileWrap.StringAppended> containedStrCount held at 4294967295");
        } else {
            containedStrCount += static_cast<std::uint32_t>(gained);
        }
        // A row taken past the shared bound (makeRoom) is written at once.
        const bool overBudget = budget_ != nullptr && budget_->held > budget_->limit
            && buffer.pendingBytes() > budget_->reservePerFile && !writeFailedLately();
        if (buffer.pendingBytes() >= nextEarlyFlushAt_ || overBudget) {
            // While a write of this file is under way, a later row hands
            // these over once it has ended. A failing file is not retried for
            // every row: the next early try waits until another flushAtBytes
            // have come in.
            if (flushInBackground())
                nextEarlyFlushAt_ = flushAtBytes;
            else if (!writeUnderway())
                nextEarlyFlushAt_ = BufferFlushed() ? flushAtBytes : buffer.pendingBytes() + flushAtBytes;
        }
        return true;
    } catch (const std::exception& e) {
        report("StringAppended", e);
        return false;
    }
}

bool TBigStringFileWrap::flushInBackground()
{
    if (writer_ == nullptr)
        return false;
    if (inFlight_ != nullptr) {
        if (writeUnderway())
            return false;
        collectWrite(false);
    }
    if (buffer.empty() || droppedTexts_ > 0 || lastFlushFailed_)
        return false;
    auto write = std::make_shared<vesper::LogWrite>();
    write->fileName = fileName;
    write->bytes.swap(buffer);
    write->bytesHandedOver = write->bytes.pendingBytes();
    try {
        writer_->submit(write);
    } catch (...) {
        buffer.swap(write->bytes); // not handed over after all
        throw;
    }
    inFlight_ = std::move(write);
    accountHeld();
    return true;
}

bool TBigStringFileWrap::writeUnderway() const
{
    return inFlight_ != nullptr && !inFlight_->done.load(std::memory_order_acquire);
}

void TBigStringFileWrap::collectWrite(bool wait)
{
    if (inFlight_ == nullptr || (!wait && writeUnderway()))
        return;
    if (writer_ != nullptr)
        writer_->wait(*inFlight_);
    const std::shared_ptr<vesper::LogWrite> write = std::move(inFlight_);
    inFlight_.reset();
    if (!write->complete)
        buffer.prepend(std::move(write->bytes));
    accountHeld();
    supervisedFile.CheckFile();
    if (write->complete) {
        lastFlushFailed_ = false;
        return;
    }
    flushFailed();
    if (droppedTexts_ == 0)
        reportFailedFlush(write->failure);
}

bool TBigStringFileWrap::BufferFlushed()
{
    try {
        collectWrite(true);
        if (buffer.empty() && droppedTexts_ == 0)
            return true;
        vesper::ExclusiveFile file;
        // A failed open keeps every line.
        file.open(fileName, vesper::ExclusiveFile::Mode::ReadWriteCreate);
        const bool intoEmptyFile = file.seekEnd() == 0;
        const auto write = [&](std::string_view bytes) { return file.write(bytes); };
        bool complete = buffer.writeTo(intoEmptyFile, write);
        if (complete && droppedTexts_ > 0) {
            // The file takes writes again: the episode of drops ends with its
            // one line, right after the rows held from before it.
            noteDropped();
            complete = buffer.writeTo(file.seekEnd() == 0, write);
        }
        const int writeErrno = file.lastWriteErrno();
        file.close();
        accountHeld();
        supervisedFile.CheckFile();
        if (!complete)
            throw std::system_error(writeErrno, std::generic_category(), "cannot write " + fileName);
        lastFlushFailed_ = false;
        lastFlushTime = vesper::now();
        return true;
    } catch (const std::exception& e) {
        flushFailed();
        // While rows are dropped, the episode has been said once; its
        // retries that fail again are not said each time.
        if (droppedTexts_ == 0)
            reportFailedFlush(e.what());
        return false;
    }
}

void TBigStringFileWrap::setFlushInterval(std::chrono::milliseconds interval)
{
    flushInterval_ = interval;
    flushIntervalSec
        = static_cast<std::int32_t>(std::chrono::duration_cast<std::chrono::seconds>(interval).count());
}

void TBigStringFileWrap::flushFailed()
{
    lastFlushFailed_ = true;
    retryAt_ = vesper::now() + dropRetryInterval;
}

bool TBigStringFileWrap::FileCheckHandler()
{
    try {
        if (flushInterval_.count() <= 0)
            return false;
        const vesper::DateTime now = vesper::now();
        // Either way: a clock set back must not stop the flushes.
        const auto elapsed = now > lastFlushTime ? now - lastFlushTime : lastFlushTime - now;
        if (elapsed >= flushInterval_) {
            // Due while the last write is still going: the next check, when
            // that one has ended, writes these lines.
            if (writeUnderway())
                return false;
            lastFlushTime = now;
            if (!flushInBackground())
                BufferFlushed();
            return true;
        }
    } catch (const std::exception& e) {
        report("FileCheckHandler", e);
    }
    return false;
}

bool TBigStringFileWrap::scanFile(
    const std::string& separator, const SeparatorCallback* callback, vesper::CrLfCounter* counter)
{
    parsing = true;
    bool scanned = false;
    try {
        collectWrite(true);
        if (!buffer.empty()) {
            BufferFlushed();
            supervisedFile.CheckFile();
        }
        if (supervisedFile.fileExists && !separator.empty()) {
            vesper::ExclusiveFile file;
            file.open(fileName, vesper::ExclusiveFile::Mode::Read);
            const auto chunk = std::make_unique_for_overwrite<char[]>(scanChunkSize);
            std::unique_ptr<vesper::SeparatorFinder> finder;
            if (callback)
                finder = std::make_unique<vesper::SeparatorFinder>(separator);
            for (;;) {
                const std::size_t n = file.read(chunk.get(), scanChunkSize);
                if (n == 0)
                    break;
                if (counter)
                    counter->feed(chunk.get(), n);
                if (finder)
                    finder->feed(std::string_view(chunk.get(), n), *callback);
            }
            file.close();
            scanned = true;
        }
    } catch (const std::exception& e) {
        report("ParseIteratingDone", e);
        scanned = false;
    }
    parsing = false;
    return scanned;
}

bool TBigStringFileWrap::ParseIteratingDone(const std::string& separator, const SeparatorCallback& callback)
{
    return scanFile(separator, &callback, nullptr);
}

std::uint32_t TBigStringFileWrap::GetActualStrCount()
{
    try {
        if (!supervisedFile.fileExists || parsing)
            return 0;
        foundCount = 0;
        lastFoundPos = 0;
        // A scan that fails part-way still counts what it found before.
        vesper::CrLfCounter counter;
        scanFile("\r\n", nullptr, &counter);
        std::uint64_t n = counter.count();
        if (n > 0)
            lastFoundPos = counter.lastOffset();
        foundCount = static_cast<std::uint32_t>(std::min<std::uint64_t>(n, maxCount));
        const auto size = static_cast<std::uint64_t>(std::max<std::int64_t>(supervisedFile.fileSize, 0));
        if (n == 0 && size > 0)
            n = 1;
        else if (n > 0 && lastFoundPos + 2 < size)
            ++n;
        foundCount = 0;
        lastFoundPos = 0;
        if (n > maxCount) {
            reports->report(">!exception TBigStringFileWrap.GetActualStrCount> " + fileName + " holds "
                + std::to_string(n) + " lines, counted as 4294967295");
            return maxCount;
        }
        return static_cast<std::uint32_t>(n);
    } catch (const std::exception& e) {
        report("GetActualStrCount", e);
        foundCount = 0;
        lastFoundPos = 0;
        return 0;
    }
}

std::string TBigStringFileWrap::GetContentStr() const
{
    return "fileName: " + fileName + "\r\nbuffer.Count: " + std::to_string(buffer.count())
        + "\r\ncontainedStrCount: " + std::to_string(containedStrCount) + "\r\n";
}
