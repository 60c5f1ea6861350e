#pragma once
// The whole-text rule for cutting text into lines, in one place: lines end at
// CR LF, lone CR and lone LF; the text ends at its first NUL; a line break at
// the very end makes no empty last line.
#include <algorithm>
#include <cstddef>
#include <string_view>

namespace vesper {

// Calls onLine(std::string_view) for every line of text, in order; gives the
// number of lines.
template <typename OnLine> std::size_t forEachLine(std::string_view text, OnLine&& onLine)
{
    if (const auto nul = text.find('\0'); nul != std::string_view::npos)
        text = text.substr(0, nul);
    // The next CR and the next LF are each looked for only once the line
    // start has passed the last one found: every byte is looked at once per
    // break byte, however the breaks are mixed.
    constexpr std::size_t unknown = std::string_view::npos;
    std::size_t nextCr = unknown;
    std::size_t nextLf = unknown;
    std::size_t lines = 0;
    for (std::size_t p = 0; p < text.size();) {
        if (nextCr == unknown || nextCr < p) {
            nextCr = text.find('\r', p);
            nextCr = nextCr == unknown ? text.size() : nextCr;
        }
        if (nextLf == unknown || nextLf < p) {
            nextLf = text.find('\n', p);
            nextLf = nextLf == unknown ? text.size() : nextLf;
        }
        std::size_t q = std::min(nextCr, nextLf);
        onLine(text.substr(p, q - p));
        ++lines;
        if (q < text.size() && text[q] == '\r' && q + 1 < text.size() && text[q + 1] == '\n')
            q += 2;
        else if (q < text.size())
            ++q;
        p = q;
    }
    return lines;
}

} // namespace vesper
