/*
 * Builds the text of one row: client number, command, a literal 0 and date-time, then the texts,
 * with kCellSeparator between cells and no line end. Texts go through appendCleanCell, so none can
 * split a row or add a cell, while command and date-time go in as given. truncateRow shortens a
 * finished row.
 */
#include "vesper/client/WireFormat.h"

#include <cstdio>
#include <ctime>

namespace vesper::client {

void appendCleanCell(std::string& out, std::string_view text)
{
    // Only the appended part is scanned: separators already in out must survive.
    const std::size_t start = out.size();
    out.append(text);
    for (std::size_t i = start; i < out.size(); ++i) {
        char& c = out[i];
        if (c == kCellSeparator || c == '\r' || c == '\n' || c == '\0')
            c = ' ';
    }
}

std::string cleanCell(std::string_view text)
{
    std::string out;
    appendCleanCell(out, text);
    return out;
}

std::string buildRow(int clientNo, std::string_view command, std::string_view dateTime,
    std::span<const std::string_view> texts)
{
    std::string row = std::to_string(clientNo);
    // The 4 is three separators and the '0'; each text below adds its own separator, so the row is
    // allocated once.
    std::size_t size = row.size() + command.size() + dateTime.size() + 4;
    for (std::string_view t : texts)
        size += t.size() + 1;
    row.reserve(size);
    row += kCellSeparator;
    row += command;
    row += kCellSeparator;
    row += '0';
    row += kCellSeparator;
    row += dateTime;
    for (std::string_view t : texts) {
        row += kCellSeparator;
        appendCleanCell(row, t);
    }
    return row;
}

bool truncateRow(std::string& row, std::size_t maxBytes)
{
    if (row.size() <= maxBytes)
        return false;
    // row[cut] is the first byte to go. "aé" is 3 bytes: with maxBytes 2, row[2] is a continuation
    // byte, so cut drops to 1 and "a" stays.
    std::size_t cut = maxBytes;
    // Back off over continuation bytes (10xxxxxx) to the start of the character.
    while (cut > 0 && (static_cast<unsigned char>(row[cut]) & 0xC0) == 0x80)
        --cut;
    row.resize(cut);
    return true;
}

std::string formatRowDateTime(std::chrono::system_clock::time_point t)
{
    using namespace std::chrono;
    const auto ms = time_point_cast<milliseconds>(t).time_since_epoch().count();
    std::time_t secs = static_cast<std::time_t>(ms / 1000);
    int millis = static_cast<int>(ms % 1000);
    // Division rounds toward zero, so times before 1970 need a borrow: -1500 ms gives -1 s and
    // -500 ms, which becomes -2 s and 500 ms.
    if (millis < 0) {
        millis += 1000;
        --secs;
    }

    // localtime_r is slow enough to matter at tens of thousands of rows a
    // second; a row's date-time changes its seconds part at most once a second.
    thread_local std::time_t cachedSecs = -1;
    thread_local char cachedPrefix[80] = {};
    if (secs != cachedSecs) {
        std::tm tm {};
        localtime_r(&secs, &tm);
        std::snprintf(cachedPrefix, sizeof cachedPrefix, "%04d-%02d-%02d %02d:%02d:%02d", tm.tm_year + 1900,
            tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
        cachedSecs = secs;
    }
    char out[96];
    std::snprintf(out, sizeof out, "%s.%03d", cachedPrefix, millis);
    return out;
}

} // namespace vesper::client
