#pragma once
// How a "WrToLog" row is written into its client's log file
// (VesperServer.LogRowFormat, VesperClient[n].LogRowFormat):
//   cells  each cell but the command on a line of its own (the file as it
//          has always been);
//   line   one line per row: the receive time, TAB, the row's cells joined
//          by TAB, with TAB, CR, LF and backslash in a cell written as \t,
//          \r, \n and \\;
//   json   one JSON object per row (JSON Lines): {"t": receive time,
//          "client": number, "header": cell 2, "sent": cell 3, "cells":
//          [the text cells]}, bytes that are no UTF-8 as U+FFFD.
// The receive time is ISO 8601, local, with milliseconds and the offset.
// Every line of the file ends in CR LF, whatever the form.
#include "Clock.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vesper {

enum class LogRowFormat { Cells, Line, Json };

// "cells", "line" or "json" (any case, blanks around ignored); nothing for
// any other text.
std::optional<LogRowFormat> parseLogRowFormat(std::string_view text);
std::string_view logRowFormatName(LogRowFormat format);

// A row in the form line or json, without its CR LF, appended to out.
// entryLines are the row's cells as the cells form writes them (number,
// header, date-time, text cells: ClientMessage's logEntryLines); client is
// the number they name. receivedAt is the ISO 8601 receive time.
void appendLogRow(std::string& out, LogRowFormat format, std::string_view receivedAt, std::int32_t client,
    std::span<const std::string_view> entryLines);

} // namespace vesper
