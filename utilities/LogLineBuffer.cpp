#include "LogLineBuffer.h"

#include "LineSplit.h"

#include <algorithm>
#include <cstring>

namespace vesper {

namespace {

// A quiet file (the server's own log) holds one small chunk; a busy one works
// in 64 KiB chunks: few allocations and writes per flush, little spare room
// per file, and chunks of one size that a flushed file frees for the others.
constexpr std::size_t kFirstChunkSize = 4096;
constexpr std::size_t kChunkSize = 64 * 1024;
constexpr std::string_view kLineBreak = "\r\n";

} // namespace

std::size_t LogLineBuffer::capacity() const
{
    std::size_t total = 0;
    for (const Chunk& c : chunks_)
        total += c.capacity;
    return total;
}

void LogLineBuffer::appendLine(std::string_view line)
{
    appendBytes(kLineBreak, line);
    ++lineCount_;
}

std::size_t LogLineBuffer::appendText(std::string_view text)
{
    return forEachLine(text, [this](std::string_view line) { appendLine(line); });
}

void LogLineBuffer::appendBytes(std::string_view a, std::string_view b)
{
    const std::size_t n = a.size() + b.size();
    const std::size_t room = chunks_.empty() ? 0 : chunks_.back().capacity - chunks_.back().size;
    std::size_t target = room > 0 ? chunks_.size() - 1 : chunks_.size();
    if (n > room) {
        // One new chunk takes whatever the last one has no room for.
        std::size_t size
            = chunks_.empty() ? kFirstChunkSize : std::min(chunks_.back().capacity * 2, kChunkSize);
        size = std::max(size, n - room);
        chunks_.reserve(chunks_.size() + 1);
        chunks_.push_back(Chunk { std::make_unique_for_overwrite<char[]>(size), size, 0 });
    }
    for (std::string_view part : { a, b }) {
        while (!part.empty()) {
            if (chunks_[target].size == chunks_[target].capacity)
                ++target;
            Chunk& c = chunks_[target];
            const std::size_t k = std::min(part.size(), c.capacity - c.size);
            std::memcpy(c.bytes.get() + c.size, part.data(), k);
            c.size += k;
            part.remove_prefix(k);
        }
    }
    pendingBytes_ += n;
}

void LogLineBuffer::clear()
{
    std::vector<Chunk>().swap(chunks_);
    head_ = 0;
    pendingBytes_ = 0;
    lineCount_ = 0;
}

void LogLineBuffer::consume(std::size_t n)
{
    if (n >= pendingBytes_) {
        clear();
        return;
    }
    pendingBytes_ -= n;
    std::size_t dropped = 0;
    while (n > 0) {
        const std::size_t left = chunks_[dropped].size - head_;
        if (n < left) {
            head_ += n;
            break;
        }
        n -= left;
        head_ = 0;
        ++dropped;
    }
    chunks_.erase(chunks_.begin(), chunks_.begin() + static_cast<std::ptrdiff_t>(dropped));
}

template <typename Fn> void LogLineBuffer::forEachPiece(std::size_t skip, Fn&& fn) const
{
    skip += head_;
    for (const Chunk& c : chunks_) {
        if (skip >= c.size) {
            skip -= c.size;
            continue;
        }
        if (!fn(std::string_view(c.bytes.get() + skip, c.size - skip)))
            return;
        skip = 0;
    }
}

std::size_t LogLineBuffer::leadingBreakPairs() const
{
    std::size_t matched = 0;
    forEachPiece(0, [&](std::string_view piece) {
        for (const char ch : piece) {
            if (ch != kLineBreak[matched % 2])
                return false;
            ++matched;
        }
        return true;
    });
    return matched / 2;
}

bool LogLineBuffer::writeTo(bool intoEmptyFile, const Sink& write)
{
    std::size_t skip = 0;
    if (intoEmptyFile) {
        const std::size_t pairs = leadingBreakPairs();
        if (pairs * 2 == pendingBytes_) {
            clear(); // empty lines alone: nothing reaches an empty file
            return true;
        }
        if (pairs > 0) {
            // The empty lines before the first line with bytes write nothing;
            // that line goes without its CR LF. Should none of its bytes be
            // taken, it stays a whole line, to be placed anew next time.
            consume((pairs - 1) * kLineBreak.size());
            lineCount_ -= pairs - 1;
            skip = kLineBreak.size();
        }
    }
    std::size_t taken = 0;
    bool complete = true;
    forEachPiece(skip, [&](std::string_view piece) {
        const std::size_t n = write(piece);
        taken += n;
        complete = n == piece.size();
        return complete;
    });
    if (complete) {
        clear();
        return true;
    }
    if (taken > 0) {
        consume(skip + taken);
        // Every CR left starts a line not begun; what stands before the first
        // is the rest of the line the write stopped in.
        lineCount_ = 0;
        forEachPiece(0, [&](std::string_view piece) {
            lineCount_ += static_cast<std::size_t>(std::count(piece.begin(), piece.end(), '\r'));
            return true;
        });
    }
    return false;
}

std::string LogLineBuffer::collect() const
{
    std::string all;
    all.reserve(pendingBytes_);
    forEachPiece(0, [&](std::string_view piece) {
        all += piece;
        return true;
    });
    return all;
}

std::vector<std::string> LogLineBuffer::lines() const
{
    const std::string all = collect();
    std::vector<std::string> out;
    std::size_t pos = all.find('\r');
    while (pos != std::string::npos) {
        const std::size_t start = pos + kLineBreak.size();
        pos = all.find('\r', start);
        out.push_back(all.substr(start, pos == std::string::npos ? std::string::npos : pos - start));
    }
    return out;
}

std::string LogLineBuffer::unwrittenBytes() const
{
    std::string all = collect();
    all.resize(std::min(all.size(), all.find('\r')));
    return all;
}

} // namespace vesper
