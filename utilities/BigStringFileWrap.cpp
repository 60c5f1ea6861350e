#include "BigStringFileWrap.h"

#include "CrLfCounter.h"
#include "ExceptionReportList.h"
#include "ExclusiveFile.h"
#include "SeparatorFinder.h"

#include <algorithm>
#include <exception>
#include <limits>
#include <memory>
#include <system_error>
#include <vector>

namespace {

// Lines go out in blocks of about this size: few system calls, bounded memory.
constexpr std::size_t flushBlockSize = std::size_t { 1 } << 20;
// The scan holds no more of the file than this at once (the bound is 50000
// bytes): 16 KiB stays in the first-level cache between the copy out of the
// page cache and the search, which measured a few per cent faster.
constexpr std::size_t scanChunkSize = 16384;
constexpr std::uint32_t maxCount = std::numeric_limits<std::uint32_t>::max();

void report(const char* operation, const std::exception& e)
{
    reportException(std::string(">!exception TBigStringFileWrap.") + operation + "> " + e.what());
}

} // namespace

TBigStringFileWrap::TBigStringFileWrap(std::string name, std::int32_t interval)
    : flushIntervalSec(interval)
    , lastFlushTime(vesper::now())
    , fileName(std::move(name))
    , supervisedFile(fileName)
{
    containedStrCount = GetActualStrCount();
}

TBigStringFileWrap::~TBigStringFileWrap()
{
    BufferFlushed();
}

bool TBigStringFileWrap::StringAppended(const std::string& text)
{
    try {
        const int before = buffer.count();
        if (text.empty())
            buffer.append(std::string());
        else
            buffer.appendText(text); // the whole-text rules, at the cost of text alone
        const auto gained = static_cast<std::uint32_t>(buffer.count() - before);
        if (gained > maxCount - containedStrCount) {
            // The lines are buffered all the same; only the count stops.
            containedStrCount = maxCount;
            reportException(
                ">!exception TBigStringFileWrap.StringAppended> containedStrCount held at 4294967295");
        } else {
            containedStrCount += gained;
        }
        return true;
    } catch (const std::exception& e) {
        report("StringAppended", e);
        return false;
    }
}

bool TBigStringFileWrap::writeBuffered(vesper::ExclusiveFile& file)
{
    std::int64_t position = file.seekEnd();
    std::vector<std::string>& lines = buffer.lines();
    // Bytes left by a stopped flush come first, exactly as they were built.
    std::string block = std::move(unwritten_);
    unwritten_.clear();
    std::size_t prefixSize = block.size();
    std::size_t blockFirst = 0; // first line whose bytes are in block
    std::vector<std::size_t> segmentEnds; // where each of those lines' bytes end in block
    std::size_t next = 0; // next line to go into block

    // After a write stopped at `written` bytes of block: a line wholly written
    // leaves the buffer, the rest of a line partly written (its CR LF counts)
    // stays as raw bytes, and lines not started stay lines.
    const auto keepUnwritten = [&](std::size_t written) {
        std::size_t done = blockFirst;
        if (written < prefixSize) {
            unwritten_.assign(block, written, prefixSize - written);
        } else {
            std::size_t k = 0;
            while (k < segmentEnds.size() && segmentEnds[k] <= written)
                ++k;
            done += k;
            if (k < segmentEnds.size() && (k == 0 ? prefixSize : segmentEnds[k - 1]) < written) {
                unwritten_.assign(block, written, segmentEnds[k] - written);
                ++done;
            }
        }
        lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(done));
    };
    const auto writeBlock = [&] {
        const std::size_t written = file.write(block);
        position += static_cast<std::int64_t>(written);
        if (written < block.size()) {
            keepUnwritten(written);
            return false;
        }
        block.clear();
        segmentEnds.clear();
        prefixSize = 0;
        blockFirst = next;
        return true;
    };

    try {
        block.reserve(flushBlockSize + 4096);
        while (next < lines.size()) {
            // The first line that reaches an empty file has no CR LF before
            // it, so an empty first line writes nothing at all.
            if (position + static_cast<std::int64_t>(block.size()) != 0)
                block += "\r\n";
            block += lines[next];
            ++next;
            segmentEnds.push_back(block.size());
            if (block.size() >= flushBlockSize && !writeBlock())
                return false;
        }
        if (!block.empty() && !writeBlock())
            return false;
    } catch (...) {
        // Out of memory while building a block: nothing taken may be lost.
        keepUnwritten(0);
        throw;
    }
    lines.clear();
    return true;
}

bool TBigStringFileWrap::BufferFlushed()
{
    try {
        if (buffer.empty() && unwritten_.empty())
            return true;
        vesper::ExclusiveFile file;
        file.open(fileName, vesper::ExclusiveFile::Mode::ReadWriteCreate); // a failed open keeps every line
        const bool complete = writeBuffered(file);
        const int writeErrno = file.lastWriteErrno();
        file.close();
        supervisedFile.CheckFile();
        if (!complete)
            throw std::system_error(writeErrno, std::generic_category(), "cannot write " + fileName);
        lastFlushTime = vesper::now();
        return true;
    } catch (const std::exception& e) {
        report("BufferFlushed", e);
        return false;
    }
}

void TBigStringFileWrap::FileCheckHandler()
{
    try {
        if (flushIntervalSec <= 0)
            return;
        const vesper::DateTime now = vesper::now();
        if (vesper::wholeSecondsBetween(lastFlushTime, now) >= flushIntervalSec) {
            lastFlushTime = now;
            BufferFlushed();
        }
    } catch (const std::exception& e) {
        report("FileCheckHandler", e);
    }
}

bool TBigStringFileWrap::scanFile(
    const std::string& separator, const SeparatorCallback* callback, vesper::CrLfCounter* counter)
{
    parsing = true;
    bool scanned = false;
    try {
        if (!buffer.empty() || !unwritten_.empty()) {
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
            reportException(">!exception TBigStringFileWrap.GetActualStrCount> " + fileName + " holds "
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
