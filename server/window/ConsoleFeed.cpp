#include "ConsoleFeed.h"

#include "ConsoleBuffer.h"

#include "TSimpleDebugForm.h"

#include <algorithm>
#include <chrono>

namespace vesper {

void ConsoleFeed::open(const ConsoleBuffer& buffer, TSimpleDebugForm& window, std::uint64_t maxLines)
{
    // Everything the core kept while no window showed it, up to what the
    // window keeps.
    const std::uint64_t limit = static_cast<std::uint64_t>(window.lineLimit());
    next_ = buffer.endNumber() - std::min<std::uint64_t>(buffer.size(), limit);
    feed(buffer, window, maxLines);
}

void ConsoleFeed::feed(const ConsoleBuffer& buffer, TSimpleDebugForm& window, std::uint64_t maxLines)
{
    if (next_ >= buffer.endNumber()) {
        // Cleared meanwhile: lines to come start at the buffer's end.
        next_ = buffer.endNumber();
        return;
    }
    next_ = std::max(next_, buffer.firstNumber());
    const std::uint64_t end = buffer.endNumber() - next_ <= maxLines ? buffer.endNumber() : next_ + maxLines;
    window.pendingEntries.reserve(window.pendingEntries.size() + (end - next_));
    for (; next_ < end; ++next_) {
        const ConsoleLine& line = buffer.at(next_);
        window.pendingEntries.push_back({ line.text,
            std::chrono::duration_cast<std::chrono::milliseconds>(line.received.time_since_epoch()).count(),
            line.kind == ConsoleLineKind::Mark });
    }
    window.pendingContinues = next_ < buffer.endNumber();
}

} // namespace vesper
