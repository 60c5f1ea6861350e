/*
 * Keeps a console's newest lines in a deque and numbers them without storing the numbers: end_
 * counts the lines ever appended, and the oldest one kept has the number end_ minus the deque's
 * size. Appending and changing a limit both finish in trim, which drops lines from the front.
 * bytes_ must follow each line added or removed.
 */
#include "ConsoleBuffer.h"

#include <algorithm>

namespace vesper {

ConsoleBuffer::ConsoleBuffer(std::size_t lineLimit, std::size_t byteLimit)
    : lineLimit_(std::max<std::size_t>(lineLimit, 1))
    , byteLimit_(byteLimit)
{
}

void ConsoleBuffer::append(std::string text)
{
    append(std::move(text), now());
}

void ConsoleBuffer::append(std::string text, DateTime received, ConsoleLineKind kind)
{
    // Counted before the move below, which leaves text unspecified.
    bytes_ += text.size() + lineOverhead;
    lines_.push_back(ConsoleLine { std::move(text), received, kind });
    ++end_;
    trim();
}

void ConsoleBuffer::clear()
{
    // A deque keeps blocks it once needed; a fresh one gives them back.
    std::deque<ConsoleLine>().swap(lines_);
    bytes_ = 0;
}

void ConsoleBuffer::setLineLimit(std::size_t lines)
{
    lineLimit_ = std::max<std::size_t>(lines, 1);
    trim();
}

void ConsoleBuffer::setByteLimit(std::size_t bytes)
{
    byteLimit_ = bytes;
    trim();
}

const ConsoleLine& ConsoleBuffer::at(std::uint64_t n) const
{
    return lines_.at(static_cast<std::size_t>(n - firstNumber()));
}

std::vector<std::string> ConsoleBuffer::textsFrom(std::uint64_t from, std::size_t maxLines) const
{
    std::uint64_t start = std::max(from, firstNumber());
    if (end_ > start && end_ - start > maxLines)
        start = end_ - maxLines;
    std::vector<std::string> texts;
    if (start >= end_)
        return texts;
    texts.reserve(static_cast<std::size_t>(end_ - start));
    for (auto it = lines_.begin() + static_cast<std::ptrdiff_t>(start - firstNumber()); it != lines_.end();
         ++it)
        texts.push_back(it->text);
    return texts;
}

void ConsoleBuffer::trim()
{
    while (lines_.size() > lineLimit_ || (bytes_ > byteLimit_ && lines_.size() > 1)) {
        bytes_ -= lines_.front().text.size() + lineOverhead;
        lines_.pop_front();
    }
}

} // namespace vesper
