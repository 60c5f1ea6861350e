#pragma once
// The rows clients and server exchange: TAB-separated cells, one message a
// CR LF-ended line. Cell 0 the client number, cell 1 the command, cells 2
// and 3 a header the server does not interpret, cell 4 and further the text.
#include "Clock.h"
#include "ProtocolWords.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

class TTsvDb;

namespace vesper::msg {

using protocol::cmdOfCons;
using protocol::lifeSign;
using protocol::refused;
using protocol::tellRefused;
using protocol::wrToCons;
using protocol::wrToLog;

// A row with fewer cells is garbage.
inline constexpr int headerCells = 4;
// Index of the text cell of "WrToCons" and "CmdOfCons".
inline constexpr int textCell = 4;

// Empties table and writes the "CmdOfCons" row for a command typed into the
// console of client clientNo: number, "CmdOfCons", "0", the date-time at in
// the server's pattern, the command as typed. The table's text is then that
// row followed by CR LF, ready for the transport (which adds its own CR LF).
void putCmdOfConsRow(TTsvDb& table, std::int32_t clientNo, const std::string& command,
    std::string_view dateTimePattern, DateTime at);

// What a "WrToLog" row appends to the client's log: every cell of row but
// the command, in order, each followed by CR LF.
std::string logEntryText(std::string_view row);

// The first cells of a row (the text between TABs), in one pass over them:
// at most maxCells, the last of which then holds the rest of the row, TABs
// included. cells keeps its capacity from row to row.
void splitCells(std::string_view row, std::vector<std::string_view>& cells, std::size_t maxCells);

// The lines of that log entry from the cells splitCells gave with at most
// maxCells (a last cell holding the rest is cut at its TABs here), so that
// the row is looked through once. lines keeps its capacity from row to row.
void logEntryLines(
    std::span<const std::string_view> cells, std::size_t maxCells, std::vector<std::string_view>& lines);

} // namespace vesper::msg
