/*
 * Builds command rows in the server's table and takes received rows apart at the cell separator.
 * The readers work on the raw text, without going through a table.
 */
#include "ClientMessage.h"

#include "DateTimeFormat.h"
#include "TsvDb.h"

#include <algorithm>

namespace vesper::msg {

// The server reads and writes rows through its table; its cells are the
// protocol's.
static_assert(TTsvDb::separatorChar == protocol::cellSeparator);

void putCmdOfConsRow(TTsvDb& table, std::int32_t clientNo, const std::string& command,
    std::string_view dateTimePattern, DateTime at)
{
    table.clear();
    table.PutDataToCell(0, 0, std::to_string(clientNo));
    table.PutDataToCell(1, 0, std::string(cmdOfCons));
    table.PutDataToCell(2, 0, "0");
    table.PutDataToCell(3, 0, formatDateTime(dateTimePattern, at));
    table.PutDataToCell(textCell, 0, command);
}

std::string logEntryText(std::string_view row)
{
    // "5\tX\ta\tb" becomes "5", "a" and "b", each ended by CR LF: the second cell is left out.
    // With fewer than two separators only the first cell is written.
    const auto first = row.find(TTsvDb::separatorChar);
    const auto second = first == std::string_view::npos ? first : row.find(TTsvDb::separatorChar, first + 1);
    const std::string_view head = row.substr(0, first);
    const std::string_view rest
        = second == std::string_view::npos ? std::string_view {} : row.substr(second + 1);
    const bool hasRest = second != std::string_view::npos;
    std::string text;
    text.reserve(head.size() + rest.size()
        + 2 * static_cast<std::size_t>(std::count(rest.begin(), rest.end(), '\t')) + 4);
    text += head;
    text += "\r\n";
    if (!hasRest)
        return text;
    for (const char c : rest) {
        if (c == TTsvDb::separatorChar)
            text += "\r\n";
        else
            text += c;
    }
    text += "\r\n";
    return text;
}

// The cells are views into row, so row's text must outlive them. With maxCells 3, "a\tb\tc\td"
// gives "a", "b" and "c\td": the last cell keeps the remaining separators. An empty row gives one
// empty cell, and maxCells 0 acts like 1.
void splitCells(std::string_view row, std::vector<std::string_view>& cells, std::size_t maxCells)
{
    cells.clear();
    std::size_t start = 0;
    while (cells.size() + 1 < maxCells) {
        const auto tab = row.find(TTsvDb::separatorChar, start);
        if (tab == std::string_view::npos)
            break;
        cells.push_back(row.substr(start, tab - start));
        start = tab + 1;
    }
    cells.push_back(row.substr(start));
}

} // namespace vesper::msg
