#pragma once
// Small helpers shared by the client tests.
#include "TestSupport.h"

#include <string>
#include <string_view>
#include <vector>

namespace vesper::test {

inline std::vector<std::string> cellsOf(std::string_view row)
{
    std::vector<std::string> cells;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = row.find('\t', start);
        cells.emplace_back(row.substr(start, end - start));
        if (end == std::string_view::npos)
            return cells;
        start = end + 1;
    }
}

// Cell 1 and the texts (cells 4 and on) of a row; the date-time is left out.
inline std::vector<std::string> commandAndTexts(std::string_view row)
{
    std::vector<std::string> cells = cellsOf(row);
    if (cells.size() < 4)
        return cells;
    std::vector<std::string> out{cells[1]};
    out.insert(out.end(), cells.begin() + 4, cells.end());
    return out;
}

} // namespace vesper::test
