#include "LogLineBuffer.h"

#include "LineSplit.h"

#include <algorithm>
#include <cstring>
#include <mutex>

namespace vesper {

namespace {

// A quiet file (the server's own log) holds one small chunk; a busy one works
// in 64 KiB chunks: few allocations and writes per flush, little spare room
// per file, and chunks of one size that a flushed file frees for the others.
constexpr std::size_t kFirstChunkSize = 4096;
constexpr std::size_t kChunkSize = 64 * 1024;
constexpr std::string_view kLineBreak = "\r\n";

// Full-size chunks that flushed buffers gave back, for the next rows of any
// file. Freed instead, the memory would go back to the system at the heap's
// top and the next rows would fault it in again page by page, which cost more
// than copying the rows. The pool keeps what a buffer flushed at its early
// flush size holds (8 MiB) twice over: spare memory stays bounded for the
// whole process, beside the budget of unwritten bytes, while two busy files
// flushing in turn both reuse their chunks. Never destroyed, so that buffers
// in static objects can give chunks back at exit.
class ChunkPool final {
public:
    static ChunkPool& instance()
    {
        static ChunkPool* const pool = new ChunkPool;
        return *pool;
    }

    std::unique_ptr<char[]> take()
    {
        {
            const std::lock_guard lock(mutex_);
            if (!spare_.empty()) {
                std::unique_ptr<char[]> chunk = std::move(spare_.back());
                spare_.pop_back();
                return chunk;
            }
        }
        return std::make_unique_for_overwrite<char[]>(kChunkSize);
    }

    // Keeps the chunk, or frees it when the pool is full.
    void give(std::unique_ptr<char[]> chunk) noexcept
    {
        const std::lock_guard lock(mutex_);
        if (spare_.size() < spare_.capacity())
            spare_.push_back(std::move(chunk));
    }

private:
    static constexpr std::size_t kMaxSpare = (std::size_t { 16 } << 20) / kChunkSize;

    ChunkPool() { spare_.reserve(kMaxSpare); }

    std::mutex mutex_;
    std::vector<std::unique_ptr<char[]>> spare_;
};

} // namespace

LogLineBuffer::~LogLineBuffer()
{
    releaseChunks(chunks_.size());
}

void LogLineBuffer::releaseChunks(std::size_t n)
{
    for (std::size_t i = 0; i < n; ++i) {
        if (chunks_[i].capacity == kChunkSize)
            ChunkPool::instance().give(std::move(chunks_[i].bytes));
    }
    chunks_.erase(chunks_.begin(), chunks_.begin() + static_cast<std::ptrdiff_t>(n));
}

std::size_t LogLineBuffer::capacity() const
{
    std::size_t total = 0;
    for (const Chunk& c : chunks_)
        total += c.capacity;
    return total;
}

void LogLineBuffer::appendLine(std::string_view line)
{
    const std::string_view one[] = { line };
    appendLines(one);
}

void LogLineBuffer::appendLines(std::span<const std::string_view> lines)
{
    if (lines.empty())
        return;
    std::size_t n = 0;
    for (const std::string_view line : lines)
        n += kLineBreak.size() + line.size();
    std::size_t target = makeRoom(n);
    if (Chunk& c = chunks_[target]; c.capacity - c.size >= n) {
        // The usual case, the whole row in one chunk: a row costs its copy.
        char* out = c.bytes.get() + c.size;
        for (const std::string_view line : lines) {
            out[0] = kLineBreak[0];
            out[1] = kLineBreak[1];
            if (!line.empty()) // an empty line's data may be null
                std::memcpy(out + 2, line.data(), line.size());
            out += 2 + line.size();
        }
        c.size += n;
    } else {
        for (const std::string_view line : lines) {
            fill(target, kLineBreak);
            fill(target, line);
        }
    }
    pendingBytes_ += n;
    lineCount_ += lines.size();
}

std::size_t LogLineBuffer::appendText(std::string_view text)
{
    return forEachLine(text, [this](std::string_view line) { appendLine(line); });
}

std::size_t LogLineBuffer::makeRoom(std::size_t n)
{
    const std::size_t room = chunks_.empty() ? 0 : chunks_.back().capacity - chunks_.back().size;
    const std::size_t target = room > 0 ? chunks_.size() - 1 : chunks_.size();
    if (n > room) {
        // One new chunk takes whatever the last one has no room for.
        std::size_t size
            = chunks_.empty() ? kFirstChunkSize : std::min(chunks_.back().capacity * 2, kChunkSize);
        size = std::max(size, n - room);
        if (chunks_.size() == chunks_.capacity())
            chunks_.reserve(std::max<std::size_t>(8, chunks_.size() * 2));
        std::unique_ptr<char[]> bytes = size == kChunkSize ? ChunkPool::instance().take()
                                                           : std::make_unique_for_overwrite<char[]>(size);
        chunks_.push_back(Chunk { std::move(bytes), size, 0 }); // the room is there: cannot throw
    }
    return target;
}

void LogLineBuffer::fill(std::size_t& target, std::string_view bytes)
{
    while (!bytes.empty()) {
        Chunk& c = chunks_[target];
        const std::size_t k = std::min(bytes.size(), c.capacity - c.size);
        std::memcpy(c.bytes.get() + c.size, bytes.data(), k);
        c.size += k;
        bytes.remove_prefix(k);
        if (c.size == c.capacity && !bytes.empty())
            ++target;
    }
}

void LogLineBuffer::clear()
{
    releaseChunks(chunks_.size());
    head_ = 0;
    pendingBytes_ = 0;
    lineCount_ = 0;
}

void LogLineBuffer::swap(LogLineBuffer& other) noexcept
{
    chunks_.swap(other.chunks_);
    std::swap(head_, other.head_);
    std::swap(pendingBytes_, other.pendingBytes_);
    std::swap(lineCount_, other.lineCount_);
}

void LogLineBuffer::prepend(LogLineBuffer&& older)
{
    if (older.empty()) {
        older.clear();
        return;
    }
    if (empty()) {
        clear();
        swap(older);
        return;
    }
    // Reserved first: the moves cannot fail halfway.
    older.chunks_.reserve(older.chunks_.size() + chunks_.size());
    for (Chunk& c : chunks_)
        older.chunks_.push_back(std::move(c));
    older.pendingBytes_ += pendingBytes_;
    older.lineCount_ += lineCount_;
    chunks_.clear();
    head_ = 0;
    pendingBytes_ = 0;
    lineCount_ = 0;
    swap(older);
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
    releaseChunks(dropped);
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
