// The wire rows the server builds and the pure texts it writes.
#include "ClientMessage.h"
#include "ConsoleColor.h"
#include "ServerText.h"

#include "DateTimeFormat.h"
#include "StringList.h"
#include "TsvDb.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

// Builds the time from local wall-clock fields through mktime, which reads them in the process's
// time zone. tm counts years from 1900 and months from 0, so February 2006 becomes 106 and 1.
vesper::DateTime localTime(int y, int mo, int d, int h, int mi, int s)
{
    std::tm tm {};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = s;
    // A negative value lets mktime work out whether daylight saving applies; 0 would declare it
    // off and could shift a summer time by an hour.
    tm.tm_isdst = -1;
    return vesper::DateTime { std::chrono::seconds { std::mktime(&tm) } };
}

TEST(ServerClientMessage, CmdOfConsRowIsFiveCellsAndOneLineBreak)
{
    TTsvDb table;
    // The builder must replace what the table held, not add to it.
    table.append("left over");
    vesper::msg::putCmdOfConsRow(table, 3, "list", "yy-mm-dd hh:nn:ss", localTime(2006, 2, 3, 14, 5, 9));
    EXPECT_EQ(table.text(), "3\tCmdOfCons\t0\t06-02-03 14:05:09\tlist\r\n");
}

TEST(ServerClientMessage, TypedSeparatorIsSentUnchanged)
{
    TTsvDb table;
    // An empty format falls back to the date with a four-digit year. The tab inside the command is
    // not escaped, so this row reads as six cells.
    vesper::msg::putCmdOfConsRow(table, 12, "a\tb", "", localTime(2006, 2, 3, 14, 5, 9));
    EXPECT_EQ(table.text(), "12\tCmdOfCons\t0\t2006-02-03 14:05:09\ta\tb\r\n");
}

// The second cell is left out and each other cell becomes a line ending in CR LF. Empty cells stay
// as empty lines: "3\tWrToLog\t\t\t" gives "3" and three empty ones.
TEST(ServerClientMessage, LogEntryDropsTheCommandCell)
{
    const std::pair<std::string_view, std::string_view> cases[] = {
        { "3\tWrToLog\t0\t06-02-03 14:05:09\tdisk full\t\tmore",
            "3\r\n0\r\n06-02-03 14:05:09\r\ndisk full\r\n\r\nmore\r\n" },
        { "3\tWrToLog\t\t\t", "3\r\n\r\n\r\n\r\n" },
        { "3\tWrToLog", "3\r\n" },
        { "3\tWrToLog\t0\tt\ta\tb\t\tc", "3\r\n0\r\nt\r\na\r\nb\r\n\r\nc\r\n" },
        { "3\tWrToLog\t0\tt", "3\r\n0\r\nt\r\n" },
    };
    for (const auto& [row, text] : cases) {
        EXPECT_EQ(vesper::msg::logEntryText(row), text) << row;
        // The dispatch cuts only the first cells and the rest of a log row
        // after them: the same lines.
        for (const std::size_t maxCells : { 3, 5, 6 }) {
            std::vector<std::string_view> cells;
            vesper::msg::splitCells(row, cells, maxCells);
            std::vector<std::string_view> lines;
            // The last cell may still hold tabs, and maxCells tells where that can be. Cut at 3,
            // the fourth row's last cell is "0\tt\ta\tb\t\tc", which must still come out as six
            // lines.
            vesper::msg::logEntryLines(cells, maxCells, lines);
            std::string joined;
            for (const std::string_view line : lines)
                joined += std::string(line) + "\r\n";
            EXPECT_EQ(joined, text) << row << " cut at " << maxCells << " cells";
        }
    }
}

TEST(ServerClientMessage, FirstCellsOfARow)
{
    struct Case {
        std::string_view row;
        // Upper limit on the cells; the last one keeps the rest of the row, tabs included.
        std::size_t maxCells;
        std::vector<std::string_view> cells;
    };
    const Case cases[] = {
        { "", 6, { "" } },
        { "a", 6, { "a" } },
        { "\t", 6, { "", "" } },
        { "a\t\tb\t", 6, { "a", "", "b", "" } },
        { "0\t1\t2\t3\t4\t5\t6\t7", 6, { "0", "1", "2", "3", "4", "5\t6\t7" } },
        { "0\t1\t2", 1, { "0\t1\t2" } },
    };
    // Starts filled and is reused for every case, so splitCells has to clear it first.
    std::vector<std::string_view> cells { "left over" };
    for (const auto& c : cases) {
        vesper::msg::splitCells(c.row, cells, c.maxCells);
        EXPECT_EQ(cells, c.cells) << c.row;
    }
}

// Three parts separated by tabs, with no line break at the end.
TEST(ServerText, OwnLogLine)
{
    EXPECT_EQ(vesper::ownLogLine(
                  2, "yy-mm-dd hh:nn:ss", localTime(2006, 2, 3, 14, 5, 9), "TcpVesperSrv started in /opt/v/"),
        "selfLog(2)\t06-02-03 14:05:09\tTcpVesperSrv started in /opt/v/");
}

// A slash is added only where the folder lacks one, and a blank leading the file name is kept. An
// absolute log directory replaces the base, a relative one is appended to it, and an empty one
// gives the base itself.
TEST(ServerText, PathsAndNames)
{
    EXPECT_EQ(vesper::joinLogPath("/var/LOG/", "blaLog.log"), "/var/LOG/blaLog.log");
    EXPECT_EQ(vesper::joinLogPath("/var/log", " a b.log"), "/var/log/ a b.log");
    EXPECT_EQ(vesper::absoluteLogDirectory("/opt/v/", "logs"), "/opt/v/logs");
    EXPECT_EQ(vesper::absoluteLogDirectory("/opt/v/", "/srv/logs"), "/srv/logs");
    EXPECT_EQ(vesper::absoluteLogDirectory("/opt/v/", ""), "/opt/v/");
}

TEST(ServerConsoleColor, TableIsExactAndCaseSensitive)
{
    EXPECT_EQ(vesper::consoleColor("pink"), QColor(128, 0, 128));
    EXPECT_EQ(vesper::consoleColor("brown"), QColor(128, 0, 0));
    EXPECT_EQ(vesper::consoleColor("green"), QColor(0, 128, 0));
    EXPECT_EQ(vesper::consoleColor("teal"), QColor(0, 128, 128));
    // An unmatched name yields no colour at all; case and trailing blanks count.
    EXPECT_FALSE(vesper::consoleColor("Red"));
    EXPECT_FALSE(vesper::consoleColor(""));
    EXPECT_FALSE(vesper::consoleColor("red "));
}

} // namespace
