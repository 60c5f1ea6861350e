#pragma once
// The whole-text rule for cutting text into lines, in one place: lines end at
// CR LF, lone CR and lone LF; the text ends at its first NUL; a line break at
// the very end makes no empty last line.
#include <cstddef>
#include <string_view>

namespace vesper {

// Calls onLine(std::string_view) for every line of text, in order; gives the
// number of lines.
template <typename OnLine> std::size_t forEachLine(std::string_view text, OnLine&& onLine)
{
    if (const auto nul = text.find('\0'); nul != std::string_view::npos)
        text = text.substr(0, nul);
    std::size_t lines = 0;
    const char* p = text.data();
    const char* const end = p + text.size();
    while (p < end) {
        const char* q = p;
        // The two break bytes are rare; a tight scan beats two memchr calls here.
        while (q < end && *q != '\r' && *q != '\n')
            ++q;
        onLine(std::string_view(p, static_cast<std::size_t>(q - p)));
        ++lines;
        if (q < end && *q == '\r' && q + 1 < end && q[1] == '\n')
            q += 2;
        else if (q < end)
            ++q;
        p = q;
    }
    return lines;
}

} // namespace vesper
