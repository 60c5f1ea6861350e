/*
 * Checks a list of text lines in which each line is a row of cells divided by one separator
 * character. The tests go from reading and writing a cell in a single row string to splitting
 * stored rows into a StringList and building rows by column and row index. Inputs and expected
 * rows both pass through row(), so the tables can show '|' for the separator. Indexes start at 0;
 * one past the end reads as empty, and a negative row index goes to the report sink.
 */
#include "TsvDb.h"
#include "ReportCapture.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

// Rows are written with '|' for the separator to keep the tables legible.
std::string row(std::string text)
{
    // The loop changes the by-value copy through a reference, so the caller's string keeps its
    // '|'.
    for (char& c : text)
        if (c == '|')
            c = TTsvDb::separatorChar;
    return text;
}

std::vector<std::string> cellsOf(const vesper::StringList& list)
{
    return list.lines();
}

TEST(TTsvDb, GetMaxFieldAndGetFieldValue)
{
    struct Case {
        std::string row;
        // The highest cell index, not the number of cells: "a||b" has two separators, so 2 with
        // three cells. An empty row still has cell 0.
        int maxField;
        std::vector<std::string> cells; // GetFieldValue 0..n-1
    };
    const std::vector<Case> cases = {
        { "", 0, { "" } },
        { "|", 1, { "", "" } },
        { "no separators here", 0, { "no separators here" } },
        { "a||b", 2, { "a", "", "b" } },
        { "a|", 1, { "a", "" } },
        { "|a", 1, { "", "a" } },
        { "7|CmdOfCons|0|x|hello world", 4, { "7", "CmdOfCons", "0", "x", "hello world" } },
    };
    TTsvDb db;
    for (const auto& c : cases) {
        const std::string r = row(c.row);
        EXPECT_EQ(db.GetMaxField(r), c.maxField) << c.row;
        for (std::size_t i = 0; i < c.cells.size(); ++i)
            EXPECT_EQ(db.GetFieldValue(static_cast<int>(i), r), c.cells[i]) << c.row << " cell " << i;
        EXPECT_EQ(db.GetFieldValue(static_cast<int>(c.cells.size()), r), "") << c.row;
        EXPECT_EQ(db.GetFieldValue(-1, r), "") << c.row;
    }
}

TEST(TTsvDb, PutFieldValueKeepsEarlierCellsAndDropsLaterOnes)
{
    struct Case {
        int index;
        std::string value;
        std::string before;
        std::string after;
    };
    // Missing cells are filled in with separators: index 3 on an empty row gives "|||x". An empty
    // value still leaves its separator ("a|"), and index -1 empties the row.
    const std::vector<Case> cases = {
        { 1, "x", "a|b|c", "a|x" },
        { 3, "x", "", "|||x" },
        { 0, "x", "a", "x" },
        { 0, "x", "a|b", "x" },
        { 2, "v", "a", "a||v" },
        { 1, "", "a|b|c", "a|" },
        { -1, "x", "a|b", "" },
    };
    TTsvDb db;
    for (const auto& c : cases) {
        std::string r = row(c.before);
        db.PutFieldValue(c.index, c.value, r);
        EXPECT_EQ(r, row(c.after)) << c.index << " on " << c.before;
    }
}

TEST(TTsvDb, GetRowDataOfAReceivedMessage)
{
    TTsvDb db;
    db.setText(row("3|0|x|WrToLog|line one\r\na||b\r\na|\r\n\r\nno separators"));
    ASSERT_EQ(db.count(), 5);
    // The empty line between two CRLFs is a row with one empty cell, not a row without cells, and
    // the last row counts without a line end.
    const std::vector<std::vector<std::string>> expected = { { "3", "0", "x", "WrToLog", "line one" },
        { "a", "", "b" }, { "a", "" }, { "" }, { "no separators" } };
    vesper::StringList cells;
    // Shows that the list is emptied before it is filled; otherwise this entry would stand before
    // the first row's cells.
    cells.append("stale");
    for (int i = 0; i < db.count(); ++i) {
        db.GetRowData(i, cells);
        EXPECT_EQ(cellsOf(cells), expected[static_cast<std::size_t>(i)]) << "row " << i;
    }
    db.GetRowData(db.count(), cells);
    EXPECT_TRUE(cells.empty());
}

TEST(TTsvDb, GetRowDataWithoutAListHandsANewOneBack)
{
    TTsvDb db;
    db.append(row("a|b"));
    vesper::StringList* cells = nullptr;
    db.GetRowData(0, cells);
    // The new list belongs to the caller. It is taken over before the assertion, so it is freed
    // even when that ends the test.
    const std::unique_ptr<vesper::StringList> owned(cells);
    ASSERT_NE(cells, nullptr);
    EXPECT_EQ(cellsOf(*cells), (std::vector<std::string> { "a", "b" }));

    // A row past the end also hands back a list, an empty one, not null.
    vesper::StringList* past = nullptr;
    db.GetRowData(1, past);
    const std::unique_ptr<vesper::StringList> ownedPast(past);
    ASSERT_NE(past, nullptr);
    EXPECT_TRUE(past->empty());
}

TEST(TTsvDb, PutDataToCellBuildsRows)
{
    TTsvDb db;
    // The column comes first, the row second: these three calls fill one row.
    db.PutDataToCell(0, 0, "7");
    db.PutDataToCell(1, 0, "CmdOfCons");
    db.PutDataToCell(2, 0, "0");
    EXPECT_EQ(db.text(), row("7|CmdOfCons|0\r\n"));

    TTsvDb sparse;
    // Writing to row 2 of an empty list first creates rows 0 and 1 as empty lines.
    sparse.PutDataToCell(0, 2, "v");
    EXPECT_EQ(sparse.lines(), (std::vector<std::string> { "", "", "v" }));
    sparse.PutDataToCell(2, 1, "w");
    EXPECT_EQ(sparse.get(1), row("||w"));
}

TEST(TTsvDb, NegativeRowIndexIsReportedNotThrown)
{
    // Declared before db, so it is destroyed after the object that points to it.
    vesper::test::ReportCapture reports;
    TTsvDb db;
    db.reports = &reports;
    db.append("a");
    vesper::StringList cells;
    cells.append("stale");
    EXPECT_NO_THROW(db.GetRowData(-1, cells));
    EXPECT_TRUE(cells.empty());
    EXPECT_NO_THROW(db.PutDataToCell(0, -1, "v"));
    // The refused write neither adds a row nor changes the one there.
    EXPECT_EQ(db.lines(), (std::vector<std::string> { "a" }));
    ASSERT_EQ(reports.lines.count(), 2);
    EXPECT_EQ(reports.lines.get(0), ">!exception TTsvDb.GetRowData> List index out of bounds (-1)");
    EXPECT_EQ(reports.lines.get(1), ">!exception TTsvDb.PutDataToCell> List index out of bounds (-1)");
}

} // namespace
