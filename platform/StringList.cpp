/*
 * Keeps an ordered list of strings and converts it to and from whole text. Indexed access goes
 * through one bounds check that throws. Both ways of taking in text share one line splitter, which
 * only appends, so replacing the content means clearing first. Files are read completely into
 * memory before they are split.
 */
#include "StringList.h"

#include "LineSplit.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <system_error>
#include <unistd.h>

namespace vesper {

void StringList::checkIndex(int index) const
{
    if (index < 0 || index >= count())
        throw std::out_of_range("List index out of bounds (" + std::to_string(index) + ")");
}

const std::string& StringList::get(int index) const
{
    checkIndex(index);
    return lines_[static_cast<std::size_t>(index)];
}

void StringList::set(int index, std::string value)
{
    checkIndex(index);
    lines_[static_cast<std::size_t>(index)] = std::move(value);
}

void StringList::append(std::string value)
{
    lines_.push_back(std::move(value));
}

void StringList::remove(int index)
{
    checkIndex(index);
    lines_.erase(lines_.begin() + index);
}

std::string StringList::text() const
{
    std::size_t total = 0;
    // The 2 is for CR LF, so the text is built with one allocation.
    for (const auto& line : lines_)
        total += line.size() + 2;
    std::string out;
    out.reserve(total);
    for (const auto& line : lines_) {
        out += line;
        out += "\r\n";
    }
    return out;
}

void StringList::setText(std::string_view text)
{
    // The entries are destroyed before text is read, so text must not point into this list.
    lines_.clear();
    splitLines(text, lines_);
}

void StringList::appendText(std::string_view more)
{
    // Starts a new entry even after an unfinished line: "a" followed by "b" gives two entries, not
    // "ab".
    splitLines(more, lines_);
}

void StringList::splitLines(std::string_view text, std::vector<std::string>& out)
{
    forEachLine(text, [&out](std::string_view line) { out.emplace_back(line); });
}

void StringList::loadFromFile(const std::string& path)
{
    // The read comes first, so a file that fails to load leaves the list as it was.
    setText(readFileBytes(path));
}

std::string StringList::readFileBytes(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw std::system_error(errno, std::generic_category(), "cannot open " + path);
    std::string bytes;
    char chunk[65536];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            // Kept because closing may change errno before the exception is built.
            const int err = errno;
            ::close(fd);
            throw std::system_error(err, std::generic_category(), "cannot read " + path);
        }
        // Only a read of 0 bytes means the end; a short read just continues the loop.
        if (n == 0)
            break;
        bytes.append(chunk, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return bytes;
}

} // namespace vesper
