/*
 * Reads and edits tab-joined rows by scanning for separators, with no parsed form kept between
 * calls. The text operations work on a string handed in; the row operations fetch a row from the
 * inherited list and either split it into cells or edit a copy and store it back. Standard
 * exceptions are caught in each method and sent to the report sink, so a caller sees a partial or
 * unchanged result rather than an error.
 */
#include "TsvDb.h"

#include "ReportSink.h"

#include <algorithm>
#include <exception>
#include <memory>
#include <string_view>
#include <vector>

std::int32_t TTsvDb::GetMaxField(const std::string& row)
{
    std::int32_t count = 0;
    try {
        // Adjacent separators count separately: "a", TAB, TAB, "b" gives 2, and an empty row gives
        // 0 although it still has one empty cell.
        for (std::size_t p = row.find(separatorChar); p != std::string::npos;
             p = row.find(separatorChar, p + 1))
            ++count;
    } catch (const std::exception& e) {
        reports->report(">!exception TTsvDb.GetMaxField> " + std::string(e.what()));
    }
    return count;
}

std::string TTsvDb::GetFieldValue(std::int32_t index, const std::string& row)
{
    std::string result;
    try {
        if (index < 0)
            return result;
        // Walk to the start of cell index without copying the cells before it.
        std::size_t start = 0;
        // Each step skips one separator. For index 1 in "a", TAB, "b", TAB, "c", start becomes 2
        // and the next separator is at 3, so the result is "b".
        for (std::int32_t i = 0; i < index; ++i) {
            const auto p = row.find(separatorChar, start);
            if (p == std::string::npos)
                return result;
            start = p + 1;
        }
        const auto end = row.find(separatorChar, start);
        result = row.substr(start, end == std::string::npos ? std::string::npos : end - start);
    } catch (const std::exception& e) {
        reports->report(">!exception TTsvDb.GetFieldValue> " + std::string(e.what()));
    }
    return result;
}

void TTsvDb::PutFieldValue(std::int32_t index, const std::string& value, std::string& row)
{
    try {
        // The new text is built apart because rest is a view into row, and an exception midway
        // then leaves row as it was. Putting "x" at index 3 of "a", TAB, "b" gives "a", TAB, "b",
        // TAB, TAB, "x".
        std::string newText;
        const std::string_view rest = row;
        std::size_t start = 0; // npos once the row's cells are used up
        // 64-bit, so that an index of INT32_MAX ends the loop.
        for (std::int64_t i = 0; i <= index; ++i) {
            std::string_view cell;
            if (start != std::string_view::npos) {
                const auto p = rest.find(separatorChar, start);
                cell = rest.substr(start, p == std::string_view::npos ? std::string_view::npos : p - start);
                start = p == std::string_view::npos ? p : p + 1;
            }
            if (i > 0)
                newText += separatorChar;
            if (i == index)
                newText += value;
            else
                newText += cell;
        }
        row = std::move(newText);
    } catch (const std::exception& e) {
        reports->report(">!exception TTsvDb.PutFieldValue> " + std::string(e.what()));
    }
}

void TTsvDb::GetRowData(std::int32_t rowIndex, vesper::StringList& cells)
{
    try {
        cells.clear();
        if (rowIndex < count()) {
            // One pass over the row: a client decides how many cells a row
            // has, so walking from the start for every cell would let one
            // row of many separators hold the server up for minutes.
            const std::string_view row = get(rowIndex);
            std::vector<std::string>& out = cells.lines();
            out.reserve(static_cast<std::size_t>(std::count(row.begin(), row.end(), separatorChar)) + 1);
            std::size_t start = 0;
            for (;;) {
                const auto p = row.find(separatorChar, start);
                // The last cell has no separator after it, so an empty row yields one empty cell
                // and a trailing separator yields a final empty one.
                if (p == std::string_view::npos) {
                    out.emplace_back(row.substr(start));
                    break;
                }
                out.emplace_back(row.substr(start, p - start));
                start = p + 1;
            }
        }
    } catch (const std::exception& e) {
        reports->report(">!exception TTsvDb.GetRowData> " + std::string(e.what()));
    }
}

void TTsvDb::GetRowData(std::int32_t rowIndex, vesper::StringList*& cells)
{
    // Holds a list made here until the fill is done; a list the caller passed in never enters it,
    // so its ownership stays unchanged.
    std::unique_ptr<vesper::StringList> made;
    try {
        if (!cells) {
            made = std::make_unique<vesper::StringList>();
            cells = made.get();
        }
    } catch (const std::exception& e) {
        reports->report(">!exception TTsvDb.GetRowData> " + std::string(e.what()));
        return;
    }
    GetRowData(rowIndex, *cells);
    if (made)
        cells = made.release(); // from here on the caller owns it
}

void TTsvDb::PutDataToCell(std::int32_t column, std::int32_t rowIndex, const std::string& value)
{
    try {
        // With 2 rows and rowIndex 4, three empty rows are appended. They stay even if a later
        // step fails.
        while (rowIndex > count() - 1)
            append(std::string());
        std::string row = get(rowIndex);
        PutFieldValue(column, value, row);
        set(rowIndex, std::move(row));
    } catch (const std::exception& e) {
        reports->report(">!exception TTsvDb.PutDataToCell> " + std::string(e.what()));
    }
}
