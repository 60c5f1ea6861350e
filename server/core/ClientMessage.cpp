/*
 * Builds the command row sent to a client and turns a received log row into the lines of its
 * entry. splitCells cuts the row, logEntryLines picks the lines from those cells and splits a
 * joined last one further, and logEntryText runs both over a whole row. The views passed along
 * point into the row's own characters, so the row must outlive them.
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
    std::vector<std::string_view> cells;
    // A row of n characters has at most n + 1 cells, so this limit never leaves cells joined.
    splitCells(row, cells, row.size() + 1);
    std::vector<std::string_view> lines;
    logEntryLines(cells, row.size() + 1, lines);
    std::string text;
    for (const std::string_view line : lines) {
        text += line;
        text += "\r\n";
    }
    return text;
}

void logEntryLines(
    std::span<const std::string_view> cells, std::size_t maxCells, std::vector<std::string_view>& lines)
{
    lines.clear();
    if (cells.empty())
        return;
    lines.push_back(cells[0]);
    if (cells.size() < 3)
        return;
    // A full count may also be an exact fit; the last cell then holds no TAB and the loop below
    // adds it once.
    const bool restCut = cells.size() == maxCells;
    const std::size_t whole = restCut ? cells.size() - 1 : cells.size();
    for (std::size_t i = 2; i < whole; ++i)
        lines.push_back(cells[i]);
    if (!restCut)
        return;
    std::string_view rest = cells.back();
    for (;;) {
        const auto tab = rest.find(TTsvDb::separatorChar);
        lines.push_back(rest.substr(0, tab));
        if (tab == std::string_view::npos)
            return;
        rest.remove_prefix(tab + 1);
    }
}

void splitCells(std::string_view row, std::vector<std::string_view>& cells, std::size_t maxCells)
{
    cells.clear();
    std::size_t start = 0;
    // With maxCells 3, the cells 7, WrToLog, a and b come out as 7, WrToLog and "a TAB b".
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
