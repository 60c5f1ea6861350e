#pragma once
// A table held as a string list: each entry is a row whose cells are joined
// by separatorChar (TAB). The string list's whole-text rules apply to rows.
// No operation lets an error out: each reports it to reports
// and gives what it has at that point.
#include "ReportSink.h"
#include "StringList.h"

#include <cstdint>
#include <string>

class TTsvDb final : public vesper::StringList {
public:
    // The one separator of every table and every peer.
    static constexpr char separatorChar = '\t';
    // Where the operations report what they caught.
    vesper::ReportSink* reports = &vesper::standardErrorReports();

    // These three work on the row text handed in, not on the table's rows.
    // Number of separators in row, that is cells less one.
    std::int32_t GetMaxField(const std::string& row);
    // Cell index of row; empty when the row has no such cell.
    std::string GetFieldValue(std::int32_t index, const std::string& row);
    // Keeps cells 0..index-1 (missing ones made empty), sets cell index to
    // value and drops every later cell. index < 0 empties the row.
    void PutFieldValue(std::int32_t index, const std::string& value, std::string& row);

    // cells gets the cells of row rowIndex (GetMaxField + 1 of them); empty
    // when rowIndex is at or past the end, or below 0 (reported).
    void GetRowData(std::int32_t rowIndex, vesper::StringList& cells);
    // The same, where cells == nullptr makes a new list that is handed back
    // through cells and owned by the caller (wrap it in a std::unique_ptr).
    void GetRowData(std::int32_t rowIndex, vesper::StringList*& cells);
    // Appends empty rows up to rowIndex, then PutFieldValue on that row.
    void PutDataToCell(std::int32_t column, std::int32_t rowIndex, const std::string& value);
};
