// The forms a log row takes in its file, from the cells of real rows cut as
// the dispatch cuts them.
#include "LogRowFormat.h"
#include "ClientMessage.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace vesper {
namespace {

// The row's entry as the dispatch hands it on: at most six cells, the last
// cut again at its TABs.
std::string written(LogRowFormat format, std::int32_t client, const std::string& row)
{
    std::vector<std::string_view> cells;
    msg::splitCells(row, cells, msg::textCell + 2);
    std::vector<std::string_view> lines;
    msg::logEntryLines(cells, msg::textCell + 2, lines);
    std::string out;
    appendLogRow(out, format, "2026-12-18T08:01:02.345+01:00", client, lines);
    return out;
}

TEST(LogRowFormat, NamesAreReadInAnyCaseAndNothingElse)
{
    const std::vector<std::pair<std::string, std::optional<LogRowFormat>>> cases {
        { "cells", LogRowFormat::Cells },
        { "line", LogRowFormat::Line },
        { " JSON ", LogRowFormat::Json },
        { "Line", LogRowFormat::Line },
        { "lines", std::nullopt },
        { "", std::nullopt },
        { "js on", std::nullopt },
    };
    for (const auto& [text, format] : cases)
        EXPECT_EQ(parseLogRowFormat(text), format) << text;
    for (const LogRowFormat format : { LogRowFormat::Cells, LogRowFormat::Line, LogRowFormat::Json })
        EXPECT_EQ(parseLogRowFormat(logRowFormatName(format)), format);
}

TEST(LogRowFormat, LineKeepsEveryCellOnOneLineAndCanBeCutBack)
{
    struct Case {
        std::string row;
        std::string line;
    };
    const std::vector<Case> cases {
        { "3\tWrToLog\t0\t06-02-03 14:05:09\tdisk full",
            "2026-12-18T08:01:02.345+01:00\t3\t0\t06-02-03 14:05:09\tdisk full" },
        // Many text cells, empty ones among them, stay cells of their own.
        { "3\tWrToLog\t0\tt\ta\t\tb\tc", "2026-12-18T08:01:02.345+01:00\t3\t0\tt\ta\t\tb\tc" },
        { "3\tWrToLog\t0\tt", "2026-12-18T08:01:02.345+01:00\t3\t0\tt" },
        // A backslash is doubled, so that \t in a cell's text stays apart
        // from an escaped TAB.
        { "3\tWrToLog\t0\tt\tC:\\temp\\new", "2026-12-18T08:01:02.345+01:00\t3\t0\tt\tC:\\\\temp\\\\new" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(written(LogRowFormat::Line, 3, c.row), c.line) << c.row;

    // Cells that could hold TAB, CR or LF (from a row cut otherwise) are
    // escaped, never split.
    const std::vector<std::string_view> odd { "3", "0", "t", "a\tb", "c\r\nd", "e\\" };
    std::string out;
    appendLogRow(out, LogRowFormat::Line, "T", 3, odd);
    EXPECT_EQ(out, "T\t3\t0\tt\ta\\tb\tc\\r\\nd\te\\\\");
}

TEST(LogRowFormat, JsonIsOneObjectWithTheTextCellsInAnArray)
{
    EXPECT_EQ(written(LogRowFormat::Json, 3, "3\tWrToLog\t0\t06-02-03 14:05:09\tdisk \"full\"\tretry"),
        R"({"t":"2026-12-18T08:01:02.345+01:00","client":3,"header":"0","sent":"06-02-03 14:05:09",)"
        R"("cells":["disk \"full\"","retry"]})");
    EXPECT_EQ(written(LogRowFormat::Json, 49, "49\tWrToLog\tx\tt"),
        R"({"t":"2026-12-18T08:01:02.345+01:00","client":49,"header":"x","sent":"t","cells":[]})");
    // Bytes that are no UTF-8 do not break the line's JSON.
    EXPECT_EQ(written(LogRowFormat::Json, 0, "0\tWrToLog\t0\tt\tcaf\xe9"),
        R"({"t":"2026-12-18T08:01:02.345+01:00","client":0,"header":"0","sent":"t","cells":["caf)"
        "\xef\xbf\xbd\"]}");
}

} // namespace
} // namespace vesper
