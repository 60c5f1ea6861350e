#pragma once
// One log file: lines are taken into a memory buffer and appended to the
// file now and then (CR LF between lines, none after the last). The file is
// only ever appended to, and it is open (flock'ed) only during one flush or
// one scan. Every operation catches its own errors and reports them to
// reports.
#include "Clock.h"
#include "LogLineBuffer.h"
#include "LogWriter.h"
#include "ReportSink.h"
#include "SupervisedFile.h"

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace vesper {
class CrLfCounter;

// Bytes that all log files together may hold unwritten: the list of open
// files owns one and hands it to each of its files.
struct LogBufferBudget {
    explicit LogBufferBudget(std::size_t bound)
        : limit(bound)
    {
    }
    std::size_t limit;
    std::size_t held = 0;
    // What each file may hold whatever the others hold, so that a healthy
    // file never writes row by row while failing ones hold the budget: 51
    // files hold 51 MiB at the most beyond the limit.
    std::size_t reservePerFile = std::size_t { 1 } << 20;
    // Asked by a file that finds no room: writes other files, those that
    // hold the most first, until this many bytes more fit (or none is left
    // that can be written).
    std::function<void(std::size_t bytes)> makeRoom;
};
} // namespace vesper

class TBigStringFileWrap final {
public:
    // Counts the lines of an existing file (containedStrCount).
    TBigStringFileWrap(std::string fileName, std::int32_t flushIntervalSec,
        vesper::ReportSink& reports = vesper::standardErrorReports());
    // Flushes first.
    ~TBigStringFileWrap();
    TBigStringFileWrap(const TBigStringFileWrap&) = delete;
    TBigStringFileWrap& operator=(const TBigStringFileWrap&) = delete;

    // Memory bounds of the write buffer. A file that is flushed every few
    // seconds holds a few seconds of rows; one that cannot be written (locked
    // by another program, not writable, disk full) would hold them for the
    // whole run. 32 MiB is some 400,000 rows of 80 bytes, an hour of a client
    // writing 100 rows a second; past it rows are dropped and counted.
    static constexpr std::size_t holdLimitBytes = std::size_t { 32 } << 20;
    // A buffer this full is flushed at once rather than at its next timed check,
    // so that a flood between two checks needs no more memory than this.
    static constexpr std::size_t flushAtBytes = std::size_t { 8 } << 20;
    // A file whose write failed is tried again after this long, by the next
    // row or flush that comes: a file that can be written again takes rows
    // again within this time, and one that cannot is not tried per row.
    static constexpr std::chrono::milliseconds dropRetryInterval { 1000 };

    // Takes text into the buffer as lines (cut at CR LF, CR, LF; ends at NUL;
    // no empty line for a break at its very end); the empty text is one empty
    // line. Costs the length of text, whatever the buffer holds.
    // containedStrCount is held at 4294967295 (reported) rather than wrap.
    // At a bound (holdLimitBytes, or the shared budget) it first writes: the
    // other files through the budget, then this one. Only when this file
    // cannot be written is the text dropped and counted (false): an episode
    // of drops, which ends at the first write that succeeds again (tried
    // after dropRetryInterval) with one line saying how many were dropped.
    bool StringAppended(std::string_view text);
    // The same for a text already cut into its lines (none holding CR, LF
    // or NUL): what StringAppended does with the lines joined by CR LF,
    // without cutting them again.
    bool LinesAppended(std::span<const std::string_view> lines);
    // Texts dropped in the episode under way (0: none).
    std::uint64_t droppedTexts() const { return droppedTexts_; }
    // The last write failed and its retry time has not come: flushing it now
    // to make room would fail again.
    bool writeFailedLately() const;
    // The last write failed (whenever that was); the next that succeeds clears it.
    bool lastWriteFailed() const { return lastFlushFailed_; }
    // Called once with the budget all files share; the wrap then keeps the
    // budget's count of held bytes up to date.
    void setBudget(vesper::LogBufferBudget* budget);
    // Appends the buffered lines to the file, creating it. true when all is
    // written (also when nothing was buffered). A failed open keeps every
    // line; a write that stops part-way keeps exactly the bytes not written,
    // which the next flush writes first.
    bool BufferFlushed();

    // Writing on the writer's thread (set by the list of a server; without
    // a writer every flush writes where it is asked for). The timed and the
    // early flushes and the list's write-behind hand the buffer over; any
    // other flush (BufferFlushed) first waits for the write under way.
    void setWriter(vesper::LogWriter* writer) { writer_ = writer; }
    // Hands the buffer over when a writer is set, something is buffered,
    // nothing of this file is being written and its last write went well;
    // true when it did.
    bool flushInBackground();
    // A write handed over whose outcome has not been taken yet.
    bool writing() const { return inFlight_ != nullptr; }
    // A write handed over that has not finished yet.
    bool writeUnderway() const;
    // Takes the outcome of the write handed over once it is done (wait: waits
    // for it): what it could not write goes back before the lines buffered
    // since, and a failure counts and is said as a failed flush.
    void collectWrite(bool wait);
    // Bytes buffered and bytes handed over and not yet written: what the
    // file holds of the budget.
    std::size_t heldBytes() const;
    // Flushes when the flush interval (> 0) has passed since lastFlushTime
    // (read from vesper::now()). The interval is flushIntervalSec whole
    // seconds unless setFlushInterval chose one in milliseconds. True when
    // the interval had passed (a flush was due).
    bool FileCheckHandler();
    void setFlushInterval(std::chrono::milliseconds interval);
    std::chrono::milliseconds flushInterval() const { return flushInterval_; }
    // Lines in the file: CR LF pairs, plus one for text after the last pair.
    // Held at 4294967295 (and reported) should a file ever hold more.
    std::uint32_t GetActualStrCount();
    // Flushes the buffer, then calls callback with the 0-based byte offset of
    // every occurrence of separator in the file, in order, never overlapping.
    // true when the file was scanned to its end.
    using SeparatorCallback = std::function<void(std::uint64_t offset)>;
    bool ParseIteratingDone(const std::string& separator, const SeparatorCallback& callback);
    // "fileName: ", "buffer.Count: ", "containedStrCount: " lines, CR LF each.
    std::string GetContentStr() const;

    // The rest of a line that a stopped flush wrote only in part (its CR LF
    // included); the next flush writes it before the buffered lines.
    std::string unwrittenBytes() const { return buffer.unwrittenBytes(); }

    // Where the operations report what they caught.
    vesper::ReportSink* reports;
    std::int32_t flushIntervalSec;
    // The lines not yet written, held as the bytes they become in the file
    // (count(), empty(), lines(), clear() as a string list has them).
    vesper::LogLineBuffer buffer;
    vesper::DateTime lastFlushTime;
    std::string fileName;
    TSupervisedFile supervisedFile;
    std::uint32_t containedStrCount = 0;
    // Read from the property file and, on purpose, acted on by nothing: cutting a file would throw away rows
    // its clients were told had arrived. Files are rotated from outside (logrotate).
    std::int32_t maxLineNb = 100000;
    std::int32_t toCutLines = 300;
    bool parsing = false;
    std::uint32_t foundCount = 0;
    // 64-bit: offsets past 4 GiB must not wrap.
    std::uint64_t lastFoundPos = 0;

private:
    void report(const char* operation, const std::exception& e) const;
    void report(const char* operation, const std::string& what) const;
    // A flush that failed: the report above, then the same in plain words.
    void reportFailedFlush(const std::string& what) const;
    // The rules of StringAppended for a text of textBytes that append puts
    // into the buffer, giving the number of lines it made.
    template <typename Append> bool appended(std::size_t textBytes, Append&& append);
    // Keeps the shared budget in step with the buffer.
    void accountHeld();
    bool roomFor(std::size_t bytes) const;
    // Writes what it takes to find room for bytes more; true when the text
    // may go into the buffer.
    bool makeRoom(std::size_t bytes);
    // Puts the line about the dropped texts into the buffer, ending the episode.
    void noteDropped();
    void flushFailed();

    vesper::LogBufferBudget* budget_ = nullptr;
    vesper::LogWriter* writer_ = nullptr;
    std::shared_ptr<vesper::LogWrite> inFlight_;
    std::size_t accountedBytes_ = 0;
    std::uint64_t droppedTexts_ = 0;
    // After a failed early flush the next try waits for this many bytes more.
    std::size_t nextEarlyFlushAt_ = flushAtBytes;
    std::chrono::milliseconds flushInterval_;
    bool lastFlushFailed_ = false;
    vesper::DateTime retryAt_ {};

    // The scan behind ParseIteratingDone; the line count tallies CR LF pairs
    // in bulk (counter) instead of one callback per line.
    bool scanFile(
        const std::string& separator, const SeparatorCallback* callback, vesper::CrLfCounter* counter);
};
