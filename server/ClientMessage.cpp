#include "ClientMessage.h"

#include "DateTimeFormat.h"
#include "TsvDb.h"

namespace vesper::msg {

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

std::string logEntryText(const std::vector<std::string_view>& cells)
{
    std::size_t total = 0;
    for (const auto cell : cells)
        total += cell.size() + 2;
    std::string text;
    text.reserve(total);
    for (std::size_t i = 0; i < cells.size(); ++i) {
        if (i == 1)
            continue;
        text += cells[i];
        text += "\r\n";
    }
    return text;
}

void splitCells(std::string_view row, std::vector<std::string_view>& cells)
{
    cells.clear();
    std::size_t start = 0;
    for (;;) {
        const auto tab = row.find(TTsvDb::separatorChar, start);
        if (tab == std::string_view::npos) {
            cells.push_back(row.substr(start));
            return;
        }
        cells.push_back(row.substr(start, tab - start));
        start = tab + 1;
    }
}

} // namespace vesper::msg
