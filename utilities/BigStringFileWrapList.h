#pragma once
// The open log files. Owns its wraps; CheckNext lets one wrap per call do
// its timed flush check, so n wraps take n + 1 calls a pass.
#include "BigStringFileWrap.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class TBigStringFileWrapList final {
public:
    TBigStringFileWrapList();
    ~TBigStringFileWrapList(); // Clear: every wrap flushes
    TBigStringFileWrapList(const TBigStringFileWrapList&) = delete;
    TBigStringFileWrapList& operator=(const TBigStringFileWrapList&) = delete;

    // Where the wraps added from now on report what they caught.
    vesper::ReportSink* reports = &vesper::standardErrorReports();

    // Takes ownership; gives the wrap for setting maxLineNb and toCutLines.
    // The wrap reports to reports from then on.
    TBigStringFileWrap* Add(std::unique_ptr<TBigStringFileWrap> wrap);
    TBigStringFileWrap* append(std::unique_ptr<TBigStringFileWrap> wrap) { return Add(std::move(wrap)); }
    int count() const { return static_cast<int>(wraps_.size()); }
    // Wrap i, 0 <= i < count().
    TBigStringFileWrap* at(int i) const { return wraps_.at(static_cast<std::size_t>(i)).get(); }

    // The first wrap whose fileName equals fileName with a-z taken as A-Z;
    // nullptr when none.
    TBigStringFileWrap* FindByFileName(const std::string& fileName) const;
    void CheckNext();
    // Every wrap's timed flush check in turn, from where the last call
    // stopped: a row is in its file within the flush interval and one call,
    // however many files there are. Files that grow at the same pace fall
    // due together, and writing them all at once could hold the caller for
    // a long time: once a flush made the call take flushBudget, the call
    // stops and the next goes on from the following wrap. False then.
    bool CheckAll(std::chrono::nanoseconds flushBudget = std::chrono::nanoseconds::max());
    // BufferFlushed on every wrap, in list order.
    void FlushAll();

    // From now on the files are written on a thread of their own (a server
    // does this; see LogWriter.h): CheckAll then takes the outcomes of the
    // writes that ended and hands over every buffer of writeBehindBytes or
    // more, so that a busy server's files are written while rows come in.
    void writeInBackground();
    static constexpr std::size_t writeBehindBytes = std::size_t { 512 } << 10;
    // The disk is behind: the files that are written hold half the budget,
    // or one of them half of what a file may hold. Whoever takes rows in
    // should wait (the rows wait in the kernel meanwhile) rather than fill
    // the buffers and have to write on its own thread. A file whose writes
    // fail is left out: it drops its own rows and holds up no other file's.
    bool behind() const;
    bool writesUnderway() const;
    // Returns once a write ends, or after timeout.
    void waitForAWrite(std::chrono::milliseconds timeout);
    // Returns once every write handed over has ended (their outcomes are
    // taken by the next CheckAll or flush): what a reader of the files, a
    // test say, waits for after a cycle.
    void waitForWrites();
    // Destroys every wrap, first first (each flushes), and empties the list.
    void Clear();
    std::string GetContentStr() const;

    std::int32_t nextCheckIndex = 0;
    // Where the next CheckAll begins.
    std::size_t nextFullCheck = 0;

    // What all files together may hold unwritten: with the receive bounds of
    // the transport this keeps the server's memory below 200 MB whatever its
    // 50 peers send.
    static constexpr std::size_t heldLimitBytes = std::size_t { 64 } << 20;
    const vesper::LogBufferBudget& budget() const { return budget_; }

private:
    // Writes the files that hold the most, one after another, until bytes
    // more fit within the budget; files whose last write failed just now are
    // left for their retry.
    void makeRoom(std::size_t bytes);

    vesper::LogBufferBudget budget_ { heldLimitBytes };
    // Declared before the wraps: it outlives their last flushes.
    std::unique_ptr<vesper::LogWriter> writer_;
    // A write that fails is reported, and the report may come back as a row.
    bool makingRoom_ = false;
    std::vector<std::unique_ptr<TBigStringFileWrap>> wraps_;
};
