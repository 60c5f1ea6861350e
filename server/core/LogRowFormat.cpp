/*
 * Writes a log row as one tab-separated line or one JSON object, and maps the names of the row
 * forms to their enum values and back. appendLogRow adds to the caller's string and keeps nothing
 * itself; cells pass through appendEscapedCell for the line form and appendJsonString for JSON, so
 * a cell's own line breaks cannot split a row.
 */
#include "LogRowFormat.h"

#include "JsonString.h"
#include "ServerText.h"

#include <algorithm>
#include <cctype>

namespace vesper {
namespace {

void appendEscapedCell(std::string& out, std::string_view cell)
{
    // Most cells need no escape: they go in as one piece.
    std::size_t start = 0;
    for (std::size_t i = 0; i < cell.size(); ++i) {
        const char c = cell[i];
        char letter = 0;
        switch (c) {
        case '\t':
            letter = 't';
            break;
        case '\r':
            letter = 'r';
            break;
        case '\n':
            letter = 'n';
            break;
        case '\\':
            letter = '\\';
            break;
        default:
            // Goes on with the for loop, so an ordinary character only lengthens the stretch
            // waiting to be copied.
            continue;
        }
        // start is the first character not yet copied: for "a", TAB, "b" this adds "a", then the
        // escape, and the "b" follows after the loop.
        out.append(cell.substr(start, i - start));
        out.push_back('\\');
        out.push_back(letter);
        start = i + 1;
    }
    // When the last character was escaped, start equals the size, which substr allows and answers
    // with an empty piece.
    out.append(cell.substr(start));
}

// Cells of the entry: number, header, date-time, then the text cells.
constexpr std::size_t headerLine = 1;
constexpr std::size_t sentLine = 2;
constexpr std::size_t firstTextLine = 3;

// A cell the row does not have reads as empty, so a short row still gets its "header" and "sent"
// keys.
std::string_view entryLine(std::span<const std::string_view> lines, std::size_t i)
{
    return i < lines.size() ? lines[i] : std::string_view();
}

} // namespace

std::optional<LogRowFormat> parseLogRowFormat(std::string_view text)
{
    std::string name = trimmedBlanks(text);
    // The parameter is unsigned char because tolower is undefined for the negative values a plain
    // char can have.
    std::transform(name.begin(), name.end(), name.begin(),
        [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (name == "cells")
        return LogRowFormat::Cells;
    if (name == "line")
        return LogRowFormat::Line;
    if (name == "json")
        return LogRowFormat::Json;
    return std::nullopt;
}

std::string_view logRowFormatName(LogRowFormat format)
{
    switch (format) {
    case LogRowFormat::Line:
        return "line";
    case LogRowFormat::Json:
        return "json";
    case LogRowFormat::Cells:
        break;
    }
    return "cells";
}

void appendLogRow(std::string& out, LogRowFormat format, std::string_view receivedAt, std::int32_t client,
    std::span<const std::string_view> entryLines)
{
    if (format == LogRowFormat::Line) {
        out.append(receivedAt);
        for (const std::string_view cell : entryLines) {
            out.push_back('\t');
            appendEscapedCell(out, cell);
        }
        return;
    }
    // The cells form is not written here: out stays as it was.
    if (format != LogRowFormat::Json)
        return;
    out += "{\"t\":\"";
    // Goes in without escaping, which suits ISO 8601 text as it holds no quote or backslash.
    out.append(receivedAt);
    out += "\",\"client\":";
    out += std::to_string(client);
    out += ",\"header\":";
    appendJsonString(out, entryLine(entryLines, headerLine));
    out += ",\"sent\":";
    appendJsonString(out, entryLine(entryLines, sentLine));
    out += ",\"cells\":[";
    // With three cells or fewer the loop does not run and the array is empty. The first cell, the
    // number, is not written, as "client" carries it.
    for (std::size_t i = firstTextLine; i < entryLines.size(); ++i) {
        if (i > firstTextLine)
            out.push_back(',');
        appendJsonString(out, entryLines[i]);
    }
    out += "]}";
}

} // namespace vesper
