#include "ConsoleFeed.h"

#include "ConsoleBuffer.h"

#include "TSimpleDebugForm.h"

#include <algorithm>

namespace vesper {

void ConsoleFeed::open(const ConsoleBuffer& buffer, TSimpleDebugForm& window)
{
    std::size_t characters = 0;
    next_ = buffer.endNumber();
    while (next_ > buffer.firstNumber()) {
        characters += buffer.at(next_ - 1).text.size() + 1;
        // The newest line always: the window keeps what of it fits.
        if (characters > static_cast<std::size_t>(TSimpleDebugForm::maxTextLength)
            && next_ < buffer.endNumber())
            break;
        --next_;
    }
    feed(buffer, window);
}

void ConsoleFeed::feed(const ConsoleBuffer& buffer, TSimpleDebugForm& window)
{
    if (next_ >= buffer.endNumber()) {
        // Cleared meanwhile: lines to come start at the buffer's end.
        next_ = buffer.endNumber();
        return;
    }
    for (std::string& text : buffer.textsFrom(next_))
        window.pendingLines.append(std::move(text));
    next_ = buffer.endNumber();
}

} // namespace vesper
