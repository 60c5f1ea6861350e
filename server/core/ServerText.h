#pragma once
// Small pure pieces of text the server builds in several places: the own log
// line, a log file's path inside the log folder, a failure report line.
#include "Clock.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace vesper {

// "selfLog(<level>)" TAB <date-time in pattern> TAB <message>.
std::string ownLogLine(
    std::int32_t level, std::string_view dateTimePattern, DateTime at, std::string_view message);

// The folder, one "/" unless the folder already ends with one, and the name
// as it stands (untrimmed).
std::string joinLogPath(std::string_view folder, std::string_view name);

// text without the blanks and TABs at either end.
std::string trimmedBlanks(std::string_view text);

// ">!exception <className>.<operation>> <description>"
std::string exceptionReport(
    std::string_view className, std::string_view operation, std::string_view description);

// The marks the server writes into a client's console (UTF-8, local time):
// "— connected hh:mm:ss —" when a connection begins to speak for the
// client, "— client disconnected hh:mm:ss —" when that connection ends.
std::string connectedMark(DateTime at);
std::string disconnectedMark(DateTime at);

// A relative log folder is put behind the program's folder; one that starts
// with "/" is used as it stands.
std::string absoluteLogDirectory(std::string_view exePath, std::string_view configured);

} // namespace vesper
