#include "ReceiveBuffer.h"

#include "BacklogLimits.h"
#include "ProtocolWords.h"

#include <algorithm>

namespace vesper {

namespace {

constexpr std::string_view kTerminator = protocol::messageEnd;
// Below this the consumed front is not worth moving the rest for.
constexpr std::size_t kCompactThreshold = 64 * 1024;
// Ceilings for geometric growth. A connection held back at the pause mark
// holds the mark plus one read; half the mark again leaves room for the
// consumed front, so that compaction (once a quarter is consumed) comes before
// growth and 50 held-back connections do not each keep double the mark. Past
// the pause mark only a message without CR LF grows the buffer, up to the hard
// limit plus one large read; doubling beyond that would only waste.
constexpr std::size_t kPausedCeiling = kBacklogPauseMark + kBacklogPauseMark / 2;
constexpr std::size_t kGrowthCeiling = kBacklogHardLimit + 128 * 1024;
// A buffer that held more than a held-back connection does (a burst, a long
// message) gives that memory back once it is empty, or once it is drained to
// a small part of what it holds. Up to that much it keeps: a busy connection
// fills and empties it every cycle, and giving it back each time had every
// read fault fresh pages in.
constexpr std::size_t kKeepCapacity = kPausedCeiling;

} // namespace

void ReceiveBuffer::append(std::string_view bytes)
{
    if (bytes.empty())
        return;
    if (bytes_.size() + bytes.size() > bytes_.capacity()) {
        const std::size_t needed = size() + bytes.size();
        // Moving the rest costs at most four times what was consumed.
        if (offset_ > 0 && offset_ * 4 >= size() && needed <= bytes_.capacity()) {
            compact();
        } else {
            // Growth always raises the capacity, so the copies stay linear.
            std::size_t grown = std::max<std::size_t>(bytes_.capacity() * 2, 4096);
            for (const std::size_t ceiling : { kPausedCeiling, kGrowthCeiling }) {
                if (grown > ceiling && needed <= ceiling && ceiling > bytes_.capacity()) {
                    grown = ceiling;
                    break;
                }
            }
            reallocate(std::max(grown, needed));
        }
    }
    bytes_.append(bytes);
}

std::size_t ReceiveBuffer::findTerminator()
{
    const std::size_t start = std::max(offset_, searchFrom_);
    const std::size_t pos = bytes_.find(kTerminator, start);
    if (pos != std::string::npos) {
        searchFrom_ = pos;
        return pos;
    }
    // The last byte may be a CR whose LF is still on its way.
    searchFrom_ = bytes_.size() > offset_ ? bytes_.size() - 1 : offset_;
    return std::string::npos;
}

bool ReceiveBuffer::hasTerminator()
{
    return findTerminator() != std::string::npos;
}

std::optional<std::string> ReceiveBuffer::takeMessage()
{
    auto view = peekMessage();
    if (!view)
        return std::nullopt;
    std::string message(*view);
    dropMessage();
    return message;
}

std::optional<std::string_view> ReceiveBuffer::peekMessage()
{
    const std::size_t pos = findTerminator();
    if (pos == std::string::npos)
        return std::nullopt;
    return std::string_view(bytes_).substr(offset_, pos - offset_);
}

void ReceiveBuffer::dropMessage()
{
    // findTerminator gives the CR LF peekMessage found without a new search.
    const std::size_t pos = findTerminator();
    if (pos == std::string::npos)
        return;
    offset_ = pos + kTerminator.size();
    searchFrom_ = offset_;
    if (offset_ == bytes_.size())
        clear();
    else if (offset_ >= kCompactThreshold && offset_ >= size())
        compact();
}

void ReceiveBuffer::compact()
{
    // Moves at most as many bytes as were consumed since the last compaction
    // (or appended), so the total work stays linear.
    bytes_.erase(0, offset_);
    searchFrom_ = searchFrom_ > offset_ ? searchFrom_ - offset_ : 0;
    offset_ = 0;
    // Drained to under a quarter of what a burst made it hold: give the rest
    // back, keeping half as much again as room (the copy costs no more than
    // the erase did).
    if (bytes_.capacity() > kKeepCapacity && bytes_.size() * 4 < bytes_.capacity())
        reallocate(std::max(bytes_.size() + bytes_.size() / 2, kKeepCapacity));
}

void ReceiveBuffer::reallocate(std::size_t capacity)
{
    // A new string gets exactly the capacity asked for (reserve on a grown
    // one would at least double it), and only the untaken bytes move.
    std::string fresh;
    fresh.reserve(capacity);
    fresh.append(bytes_, offset_, std::string::npos);
    bytes_.swap(fresh);
    searchFrom_ = searchFrom_ > offset_ ? searchFrom_ - offset_ : 0;
    offset_ = 0;
}

void ReceiveBuffer::clear()
{
    if (bytes_.capacity() > kKeepCapacity)
        std::string().swap(bytes_);
    else
        bytes_.clear();
    offset_ = 0;
    searchFrom_ = 0;
}

} // namespace vesper
