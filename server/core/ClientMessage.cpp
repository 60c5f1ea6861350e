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

void logEntryTextInto(std::string_view row, std::string& text)
{
    // Every TAB after the command becomes CR LF: stretches between TABs are
    // copied whole, which is what makes a row cost little more than its copy.
    text.clear();
    const auto first = row.find(TTsvDb::separatorChar);
    text.append(row.substr(0, first));
    text += "\r\n";
    if (first == std::string_view::npos)
        return;
    const auto second = row.find(TTsvDb::separatorChar, first + 1);
    if (second == std::string_view::npos)
        return;
    std::string_view rest = row.substr(second + 1);
    text.reserve(text.size() + rest.size() + 2);
    for (;;) {
        const auto tab = rest.find(TTsvDb::separatorChar);
        text.append(rest.substr(0, tab));
        text += "\r\n";
        if (tab == std::string_view::npos)
            return;
        rest.remove_prefix(tab + 1);
    }
}

std::string logEntryText(std::string_view row)
{
    std::string text;
    logEntryTextInto(row, text);
    return text;
}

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
