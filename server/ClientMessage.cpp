#include "ClientMessage.h"

#include "DateTimeFormat.h"
#include "StringList.h"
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

std::string logEntryText(const StringList& cells)
{
    std::size_t total = 0;
    for (const auto& cell : cells.lines())
        total += cell.size() + 2;
    std::string text;
    text.reserve(total);
    for (int i = 0; i < cells.count(); ++i) {
        if (i == 1)
            continue;
        text += cells.get(i);
        text += "\r\n";
    }
    return text;
}

} // namespace vesper::msg
