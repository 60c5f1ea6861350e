/*
 * Keeps a set of log buffers under one shared budget of unwritten bytes and decides which of them
 * is written when. Add ties a wrap to that budget and to the writer, if there is one. A wrap that
 * finds no room then calls back into makeRoom, which flushes the fullest ones first. CheckNext and
 * CheckAll drive the timed flushes from two separate cursors, and once a writer exists CheckAll
 * also collects finished writes before handing over new ones.
 */
#include "BigStringFileWrapList.h"

#include "ScopeExit.h"

#include <algorithm>

namespace {

// Upper case for a to z only, as file names are matched.
char upperAscii(char c)
{
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

// Bytes outside a to z must match exactly, so "Log.txt" equals "LOG.TXT" but accented letters keep
// their case.
bool sameIgnoringAsciiCase(const std::string& a, const std::string& b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (upperAscii(a[i]) != upperAscii(b[i]))
            return false;
    return true;
}

} // namespace

TBigStringFileWrapList::TBigStringFileWrapList()
{
    budget_.makeRoom = [this](std::size_t bytes) { makeRoom(bytes); };
}

void TBigStringFileWrapList::makeRoom(std::size_t bytes)
{
    // A flush below may report a failure that comes back as a row and asks for room again; that
    // nested call must not start a second pass.
    if (makingRoom_)
        return;
    makingRoom_ = true;
    const vesper::ScopeExit done([this] { makingRoom_ = false; });
    std::vector<TBigStringFileWrap*> holders;
    // Clear leaves null entries behind while the later wraps still flush, hence the test of wrap.
    for (const auto& wrap : wraps_)
        if (wrap && !wrap->buffer.empty() && !wrap->writeFailedLately())
            holders.push_back(wrap.get());
    std::sort(holders.begin(), holders.end(), [](const TBigStringFileWrap* a, const TBigStringFileWrap* b) {
        return a->buffer.pendingBytes() > b->buffer.pendingBytes();
    });
    for (TBigStringFileWrap* wrap : holders) {
        // Checked before each flush, so no more files are written than needed: with 63 of 64 MiB
        // held and 2 MiB asked, freeing 1 MiB is enough.
        if (budget_.held + bytes <= budget_.limit)
            return;
        wrap->BufferFlushed();
    }
}

TBigStringFileWrapList::~TBigStringFileWrapList()
{
    Clear();
}

TBigStringFileWrap* TBigStringFileWrapList::Add(std::unique_ptr<TBigStringFileWrap> wrap)
{
    wraps_.push_back(std::move(wrap));
    wraps_.back()->setBudget(&budget_);
    wraps_.back()->setWriter(writer_.get());
    wraps_.back()->reports = reports;
    return wraps_.back().get();
}

TBigStringFileWrap* TBigStringFileWrapList::FindByFileName(const std::string& fileName) const
{
    for (const auto& wrap : wraps_)
        if (sameIgnoringAsciiCase(wrap->fileName, fileName))
            return wrap.get();
    return nullptr;
}

void TBigStringFileWrapList::CheckNext()
{
    // The call that finds the index past the end only rewinds it, which also covers an index left
    // over from before Clear.
    if (nextCheckIndex < 0 || nextCheckIndex >= count()) {
        nextCheckIndex = 0;
        return;
    }
    wraps_[static_cast<std::size_t>(nextCheckIndex)]->FileCheckHandler();
    ++nextCheckIndex;
}

void TBigStringFileWrapList::writeInBackground()
{
    // The wraps hold plain pointers to the writer, so an existing one is never replaced.
    if (writer_ != nullptr)
        return;
    writer_ = std::make_unique<vesper::LogWriter>();
    for (const auto& wrap : wraps_)
        wrap->setWriter(writer_.get());
}

bool TBigStringFileWrapList::behind() const
{
    std::size_t held = 0;
    for (const auto& wrap : wraps_) {
        if (wrap->lastWriteFailed() || wrap->droppedTexts() > 0)
            continue;
        const std::size_t bytes = wrap->heldBytes();
        // Over 16 MiB in one file is enough; otherwise the sum decides, so three files of 11 MiB
        // pass the 32 MiB mark together.
        if (bytes > TBigStringFileWrap::holdLimitBytes / 2)
            return true;
        held += bytes;
    }
    return held > budget_.limit / 2;
}

bool TBigStringFileWrapList::writesUnderway() const
{
    return std::any_of(wraps_.begin(), wraps_.end(), [](const auto& wrap) { return wrap->writeUnderway(); });
}

void TBigStringFileWrapList::waitForAWrite(std::chrono::milliseconds timeout)
{
    if (writer_ != nullptr && writesUnderway())
        writer_->waitForAny(timeout);
}

void TBigStringFileWrapList::waitForWrites()
{
    while (writer_ != nullptr && writesUnderway())
        writer_->waitForAny(std::chrono::milliseconds(100));
}

bool TBigStringFileWrapList::CheckAll(std::chrono::nanoseconds flushBudget)
{
    if (writer_ != nullptr) {
        // Handing over costs nothing here, so every file gets its turn.
        for (std::size_t i = 0; i < wraps_.size(); ++i) {
            TBigStringFileWrap& wrap = *wraps_[i];
            // Collected first, since a wrap hands over nothing while an earlier write is still
            // outstanding.
            wrap.collectWrite(false);
            if (wrap.buffer.pendingBytes() >= writeBehindBytes)
                wrap.flushInBackground();
        }
    }
    const auto start = std::chrono::steady_clock::now();
    // By index: a check's report may add a file (it is checked next time).
    const std::size_t count = wraps_.size();
    for (std::size_t k = 0; k < count; ++k) {
        // With 5 files and a start at 3 the order is 3, 4, 0, 1, 2; stopping after 4 makes the
        // next call begin at 0.
        const std::size_t i = (nextFullCheck + k) % count;
        // Time is looked at only after a flush that was due, and a stop at the last file counts as
        // a full pass.
        if (wraps_[i]->FileCheckHandler() && std::chrono::steady_clock::now() - start >= flushBudget
            && k + 1 < count) {
            nextFullCheck = (i + 1) % count;
            return false;
        }
    }
    nextFullCheck = 0;
    return true;
}

void TBigStringFileWrapList::FlushAll()
{
    // BufferFlushed catches its own errors; one that still escapes (its
    // report failing for want of memory) ends the pass unreported, since the
    // window is being destroyed when this runs.
    try {
        // By index: a failure is reported, and the report may add a file.
        for (std::size_t i = 0; i < wraps_.size(); ++i)
            wraps_[i]->BufferFlushed();
    } catch (...) {
    }
}

void TBigStringFileWrapList::Clear()
{
    // First wrap first; each flushes as it goes.
    for (auto& wrap : wraps_)
        wrap.reset();
    wraps_.clear();
}

std::string TBigStringFileWrapList::GetContentStr() const
{
    std::string text = ">> content of TBigStringFileWrapList: " + std::to_string(wraps_.size()) + "\r\n";
    for (const auto& wrap : wraps_)
        text += wrap->GetContentStr() + "\r\n";
    return text;
}
