/*
 * Builds the server's recurring texts and paths from the arguments alone: no state is kept, and
 * the caller hands in the time.
 */
#include "ServerText.h"

#include "DateTimeFormat.h"

namespace vesper {

std::string ownLogLine(
    std::int32_t level, std::string_view dateTimePattern, DateTime at, std::string_view message)
{
    std::string line = "selfLog(" + std::to_string(level) + ")\t";
    line += formatDateTime(dateTimePattern, at);
    line += '\t';
    line += message;
    return line;
}

std::string joinLogPath(std::string_view folder, std::string_view name)
{
    std::string path(folder);
    // An empty folder gets the slash too: "" and "a.log" give "/a.log", while "log/" and "a.log"
    // give "log/a.log".
    if (path.empty() || path.back() != '/')
        path += '/';
    path += name;
    return path;
}

std::string exceptionReport(
    std::string_view className, std::string_view operation, std::string_view description)
{
    std::string line = ">!exception ";
    line += className;
    line += '.';
    line += operation;
    line += "> ";
    line += description;
    return line;
}

std::string connectedMark(DateTime at)
{
    return "\u2014 connected " + formatDateTime("hh:nn:ss", at) + " \u2014";
}

std::string disconnectedMark(DateTime at)
{
    return "\u2014 client disconnected " + formatDateTime("hh:nn:ss", at) + " \u2014";
}

std::string absoluteLogDirectory(std::string_view exePath, std::string_view configured)
{
    if (!configured.empty() && configured.front() == '/')
        return std::string(configured);
    // Joined without a separator, so exePath must bring its own trailing slash: "/opt/v/" and
    // "log" give "/opt/v/log".
    return std::string(exePath) + std::string(configured);
}

std::string trimmedBlanks(std::string_view text)
{
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos)
        return {};
    // The second search cannot fail once the first has found a character. For "  ab " first is 2
    // and the last is 3, so 3 - 2 + 1 = 2 characters are kept.
    return std::string(text.substr(first, text.find_last_not_of(" \t") - first + 1));
}

} // namespace vesper
