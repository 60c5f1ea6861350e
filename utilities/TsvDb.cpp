#include "TsvDb.h"

#include "ExceptionReportList.h"

#include <exception>
#include <memory>

namespace {

// Takes the next cell off the front of rest: the text before the first
// separator, or all of rest when it holds none (rest then becomes empty).
std::string takeCell(std::string& rest)
{
    const auto p = rest.find(TTsvDb::separatorChar);
    std::string cell;
    if (p == std::string::npos) {
        cell = std::move(rest);
        rest.clear();
    } else {
        cell = rest.substr(0, p);
        rest.erase(0, p + 1);
    }
    return cell;
}

} // namespace

std::int32_t TTsvDb::GetMaxField(const std::string& row)
{
    std::int32_t count = 0;
    try {
        for (std::size_t p = row.find(separatorChar); p != std::string::npos;
             p = row.find(separatorChar, p + 1))
            ++count;
    } catch (const std::exception& e) {
        reportException(">!exception TTsvDb.GetMaxField> " + std::string(e.what()));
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
        for (std::int32_t i = 0; i < index; ++i) {
            const auto p = row.find(separatorChar, start);
            if (p == std::string::npos)
                return result;
            start = p + 1;
        }
        const auto end = row.find(separatorChar, start);
        result = row.substr(start, end == std::string::npos ? std::string::npos : end - start);
    } catch (const std::exception& e) {
        reportException(">!exception TTsvDb.GetFieldValue> " + std::string(e.what()));
    }
    return result;
}

void TTsvDb::PutFieldValue(std::int32_t index, const std::string& value, std::string& row)
{
    try {
        std::string newText;
        std::string rest = row;
        // 64-bit, so that an index of INT32_MAX ends the loop.
        for (std::int64_t i = 0; i <= index; ++i) {
            std::string cell = takeCell(rest);
            if (i == index)
                cell = value;
            if (i > 0)
                newText += separatorChar;
            newText += cell;
        }
        row = std::move(newText);
    } catch (const std::exception& e) {
        reportException(">!exception TTsvDb.PutFieldValue> " + std::string(e.what()));
    }
}

void TTsvDb::GetRowData(std::int32_t rowIndex, vesper::StringList& cells)
{
    try {
        cells.clear();
        if (rowIndex < count()) {
            const std::int32_t n = GetMaxField(get(rowIndex)) + 1;
            for (std::int32_t k = 0; k < n; ++k)
                cells.append(GetFieldValue(k, get(rowIndex)));
        }
    } catch (const std::exception& e) {
        reportException(">!exception TTsvDb.GetRowData> " + std::string(e.what()));
    }
}

void TTsvDb::GetRowData(std::int32_t rowIndex, vesper::StringList*& cells)
{
    std::unique_ptr<vesper::StringList> made;
    try {
        if (!cells) {
            made = std::make_unique<vesper::StringList>();
            cells = made.get();
        }
    } catch (const std::exception& e) {
        reportException(">!exception TTsvDb.GetRowData> " + std::string(e.what()));
        return;
    }
    GetRowData(rowIndex, *cells);
    if (made)
        cells = made.release(); // from here on the caller owns it
}

void TTsvDb::PutDataToCell(std::int32_t column, std::int32_t rowIndex, const std::string& value)
{
    try {
        while (rowIndex > count() - 1)
            append(std::string());
        std::string row = get(rowIndex);
        PutFieldValue(column, value, row);
        set(rowIndex, std::move(row));
    } catch (const std::exception& e) {
        reportException(">!exception TTsvDb.PutDataToCell> " + std::string(e.what()));
    }
}
