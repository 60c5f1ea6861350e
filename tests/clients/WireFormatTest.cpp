/*
 * Checks the client's wire format without a server. At compile time the client's copies of
 * separators, command words and limits are compared with the server's, so a difference stops the
 * build; at run time the tests cover cleaning, building, cutting and dating a row.
 */
#include "vesper/client/WireFormat.h"

#include <gtest/gtest.h>

#include <array>
#include <regex>

#if __has_include("BacklogLimits.h")
#include "BacklogLimits.h"
// The client's idea of the server's receive limits is the transport's own.
static_assert(vesper::client::kServerPauseMark == vesper::kBacklogPauseMark);
// Both limits are compared only where BacklogLimits.h is on the include path; elsewhere the tests
// build without this check.
static_assert(vesper::client::kServerHardLimit == vesper::kBacklogHardLimit);
#endif

#include "ProtocolWords.h"
// The client's words are the protocol's. The installed client keeps its own
// copy (its headers need nothing of the server); these hold the copy true.
static_assert(vesper::client::kCellSeparator == vesper::protocol::cellSeparator);
static_assert(vesper::client::kRowSeparator == vesper::protocol::rowSeparator);
static_assert(vesper::client::kMessageEnd == vesper::protocol::messageEnd);
static_assert(vesper::client::kLifeSign == vesper::protocol::lifeSign);
static_assert(vesper::client::kWrToCons == vesper::protocol::wrToCons);
static_assert(vesper::client::kWrToLog == vesper::protocol::wrToLog);
static_assert(vesper::client::kCmdOfCons == vesper::protocol::cmdOfCons);
static_assert(vesper::client::kTellRefused == vesper::protocol::tellRefused);
static_assert(vesper::client::kRefused == vesper::protocol::refused);

using namespace vesper::client;
using namespace std::string_literals;

TEST(ClientWire, CleanCellTurnsEveryRowBreakerIntoABlank)
{
    // One blank replaces one byte, so the length stays the same: CR LF gives two blanks. Bytes of
    // UTF-8 characters pass unchanged.
    const struct {
        std::string in, out;
    } cases[] = {
        { "plain text", "plain text" },
        { "", "" },
        { "a\tb", "a b" },
        { "line1\r\nline2", "line1  line2" },
        { "lone\rcr and lone\nlf", "lone cr and lone lf" },
        { "nul\0inside"s, "nul inside" },
        { "\t\r\n\0"s, "    " },
        { "umlaut \xC3\xA4 kept", "umlaut \xC3\xA4 kept" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(cleanCell(c.in), c.out) << c.in;
}

TEST(ClientWire, BuildRowPutsHeaderCellsFirstAndCleansOnlyTheTexts)
{
    // The empty last text still gets its cell, which is why the expected row ends in a TAB.
    const std::array<std::string_view, 3> texts { "disk full", "a\tb", "" };
    EXPECT_EQ(buildRow(3, kWrToLog, "26-01-02 10:11:12.000", texts),
        "3\tWrToLog\t0\t26-01-02 10:11:12.000\tdisk full\ta b\t");
    // Without texts the row ends at the date and time, with no TAB behind it.
    EXPECT_EQ(buildRow(49, kLifeSign, "dt", {}), "49\tLifeSign\t0\tdt");
}

TEST(ClientWire, TruncateRowNeverSplitsACharacter)
{
    std::string ascii = "abcdef";
    // The result tells whether anything was cut; a row of exactly the maximum length is left
    // alone.
    EXPECT_FALSE(truncateRow(ascii, 6));
    EXPECT_TRUE(truncateRow(ascii, 4));
    EXPECT_EQ(ascii, "abcd");

    // "a" then U+00E4 (2 bytes) then U+20AC (3 bytes).
    const std::string text = "a\xC3\xA4\xE2\x82\xAC";
    // The limit counts bytes. 2 falls inside the second character, so only "a" remains; 4 and 5
    // fall inside the third, so the cut goes back to 3; 6 holds everything.
    const struct {
        std::size_t max;
        std::string out;
    } cases[]
        = { { 1, "a" }, { 2, "a" }, { 3, "a\xC3\xA4" }, { 4, "a\xC3\xA4" }, { 5, "a\xC3\xA4" }, { 6, text } };
    for (const auto& c : cases) {
        std::string row = text;
        truncateRow(row, c.max);
        EXPECT_EQ(row, c.out) << "max " << c.max;
    }
}

TEST(ClientWire, RowDateTimeIsLocalTimeWithMilliseconds)
{
    const std::string text = formatRowDateTime(std::chrono::system_clock::now());
    // Only the shape is checked, as the value depends on the clock and the time zone.
    EXPECT_TRUE(std::regex_match(text, std::regex(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3})"))) << text;

    // The same second twice (the cached part) with different milliseconds.
    const auto base = std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000));
    const std::string a = formatRowDateTime(base + std::chrono::milliseconds(7));
    const std::string b = formatRowDateTime(base + std::chrono::milliseconds(999));
    // The first 19 characters run up to the seconds; both times lie in one second, so they must
    // agree.
    EXPECT_EQ(a.substr(0, 19), b.substr(0, 19));
    // Milliseconds are padded with zeros to three digits.
    EXPECT_EQ(a.substr(19), ".007");
    EXPECT_EQ(b.substr(19), ".999");
}
