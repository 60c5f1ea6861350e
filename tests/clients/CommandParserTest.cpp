/*
 * Checks how the client's parser turns the server's byte stream into commands and refused-row
 * reports. The tests feed literal wire text, where CR LF ends a message and tabs part the cells,
 * and compare what the parser appends to the caller's vectors. The parser keeps unfinished bytes
 * between feeds, so a test of cut input must use one parser for all its pieces, and cases that
 * must not affect one another get a new one. Results pile up in the vectors across feeds, in wire
 * order.
 */
#include "vesper/client/CommandParser.h"

#include <gtest/gtest.h>

using namespace vesper::client;
using namespace std::string_literals;

namespace {

// The chunks go through the same parser in order, so a message may begin in one chunk and end in a
// later one. The caller owns the parser and can still ask it for leftover bytes afterwards.
std::vector<Command> parseAll(CommandParser& parser, const std::vector<std::string>& chunks)
{
    std::vector<Command> out;
    for (const std::string& c : chunks)
        parser.feed(c, out);
    return out;
}

std::vector<std::string> texts(const std::vector<Command>& commands)
{
    std::vector<std::string> out;
    for (const Command& c : commands)
        out.push_back(c.text);
    return out;
}

} // namespace

TEST(ClientCommandParser, ReadsTheServersCommandRowAndSkipsTheEmptyMessageAfterIt)
{
    CommandParser parser;
    const auto commands = parseAll(parser, { "3\tCmdOfCons\t0\t06-02-03 14:05:09\tlist\r\n\r\n" });
    // Stops the test here if the count is wrong, since the next line indexes the first element.
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0], (Command { 3, "06-02-03 14:05:09", "list" }));
    // Zero shows that the second CR LF was consumed as an empty message and not held as the start
    // of another.
    EXPECT_EQ(parser.pendingBytes(), 0u);
}

// The text is the whole rest of the row after the fourth tab, so "set", tab, "level 5 " stays one
// text. A text cell that is present but empty still gives a command, with an empty text.
TEST(ClientCommandParser, CommandTextKeepsItsTabsAndBlanks)
{
    CommandParser parser;
    const auto commands
        = parseAll(parser, { "3\tCmdOfCons\t0\tdt\tset\tlevel 5 \r\n\r\n", "3\tCmdOfCons\t0\tdt\t\r\n\r\n" });
    EXPECT_EQ(texts(commands), (std::vector<std::string> { "set\tlevel 5 ", "" }));
}

TEST(ClientCommandParser, BytesCutAnywhereGiveTheSameCommands)
{
    const std::string wire = "3\tCmdOfCons\t0\tdt\tfirst\r\n\r\n3\tCmdOfCons\t0\tdt\tsecond\r\n\r\n";
    // Both ends are included: cut 0 makes the first chunk empty and cut wire.size() the second, so
    // empty feeds are covered too.
    for (std::size_t cut = 0; cut <= wire.size(); ++cut) {
        CommandParser parser;
        const auto commands = parseAll(parser, { wire.substr(0, cut), wire.substr(cut) });
        EXPECT_EQ(texts(commands), (std::vector<std::string> { "first", "second" })) << "cut at " << cut;
    }
    // One byte at a time, the CR LF split between feeds included.
    CommandParser parser;
    std::vector<Command> out;
    for (char c : wire)
        parser.feed(std::string(1, c), out);
    EXPECT_EQ(texts(out), (std::vector<std::string> { "first", "second" }));
}

TEST(ClientCommandParser, IgnoresWhatIsNoCommand)
{
    CommandParser parser;
    const auto commands = parseAll(parser,
        {
            "\r\n", // empty message
            "3\tCmdOfCons\t0\tdt\r\n", // no text cell
            "3\tcmdofcons\t0\tdt\tlower\r\n", // other letter case
            "3\tWrToCons\t0\tdt\tnot for us\r\n", // another command
            "junk without cells\r\n",
            "3\tCmdOfCons\t0\tdt\tkept\0after nul\r\n"s, // text ends at NUL
        });
    EXPECT_EQ(texts(commands), (std::vector<std::string> { "kept" }));
}

// A lone LF or a lone CR parts rows within a message that only CR LF ends. A client number that is
// no number, here "x", gives -1 and the command is still delivered.
TEST(ClientCommandParser, LineBreaksInsideAMessageSeparateRows)
{
    CommandParser parser;
    const auto commands = parseAll(parser,
        { "3\tCmdOfCons\t0\tdt\tone\n3\tCmdOfCons\t0\tdt\ttwo\r"
          "x\tCmdOfCons\t0\tdt\tthree\r\n" });
    ASSERT_EQ(texts(commands), (std::vector<std::string> { "one", "two", "three" }));
    EXPECT_EQ(commands[2].clientNo, -1);
}

TEST(ClientCommandParser, AnOversizeMessageIsDroppedAndParsingResumesAfterIt)
{
    CommandParser parser;
    std::vector<Command> out;
    // Half the limit plus one, so one chunk fits but two do not: with a limit of 1000, 501 bytes
    // and then 1002.
    const std::string junk(CommandParser::kMaxPendingBytes / 2 + 1, 'x');
    parser.feed(junk, out);
    parser.feed(junk + "\r", out); // the CR of the resync point ends the chunk
    // The one byte allowed is the CR, which may be the first half of a CR LF; the junk itself must
    // be gone.
    EXPECT_LE(parser.pendingBytes(), 1u);
    parser.feed("\n3\tCmdOfCons\t0\tdt\tafter\r\n", out);
    EXPECT_EQ(texts(out), (std::vector<std::string> { "after" }));
}

// Counts run up to 18446744073709551615, the largest 64-bit value; one more yields no refusal. A
// NUL ends the whole message, so in the last case the row after the LF is lost as well.
TEST(ClientCommandParser, RefusedRowsGiveTheirCountAndReasonAndAreNeverCommands)
{
    const struct {
        std::string wire;
        std::vector<Refusal> refusals;
    } cases[] = {
        { "7\tRefused\t12\t2025-01-02 03:04:05.006\tno client 7 in /etc/vesper/VesperProperties.txt\r\n",
            { { 7, 12, "2025-01-02 03:04:05.006", "no client 7 in /etc/vesper/VesperProperties.txt" } } },
        { "7\tRefused\t1\tdt\tsee\tthis\r\n", { { 7, 1, "dt", "see\tthis" } } }, // the reason keeps its tabs
        { "7\tRefused\t5\tdt\r\n", { { 7, 5, "dt", "" } } }, // no reason: the count still counts
        { "7\tRefused\t0\tdt\twhy\r\n", { { 7, 0, "dt", "why" } } },
        { "x\tRefused\t2\tdt\twhy\r\n", { { -1, 2, "dt", "why" } } },
        { "7\tRefused\t18446744073709551615\tdt\tr\r\n", { { 7, 18446744073709551615u, "dt", "r" } } },
        // Several in one message and across messages, in order.
        { "7\tRefused\t2\tdt\ta\n7\tRefused\t3\tdt\tb\r\n7\tRefused\t4\tdt\tc\r\n",
            { { 7, 2, "dt", "a" }, { 7, 3, "dt", "b" }, { 7, 4, "dt", "c" } } },
        // Not a count the server writes.
        { "7\tRefused\t-1\tdt\tr\r\n", {} },
        { "7\tRefused\t+1\tdt\tr\r\n", {} },
        { "7\tRefused\t\tdt\tr\r\n", {} },
        { "7\tRefused\t 3\tdt\tr\r\n", {} },
        { "7\tRefused\t3x\tdt\tr\r\n", {} },
        { "7\tRefused\t18446744073709551616\tdt\tr\r\n", {} },
        // Not a whole header, another word, another letter case.
        { "7\tRefused\t3\r\n", {} },
        { "7\trefused\t3\tdt\tr\r\n", {} },
        { "7\tRefusedRows\t3\tdt\tr\r\n", {} },
        { "7\tRefused\t3\tdt\tr\0\n7\tRefused\t4\tdt\tafter nul\r\n"s, { { 7, 3, "dt", "r" } } },
    };
    for (const auto& c : cases) {
        // A new parser for each case keeps bytes left by one wire text from changing the next
        // result.
        CommandParser parser;
        std::vector<Command> commands;
        std::vector<Refusal> refusals;
        parser.feed(c.wire, commands, refusals);
        EXPECT_EQ(refusals, c.refusals) << c.wire;
        EXPECT_TRUE(commands.empty()) << c.wire;
    }
}

TEST(ClientCommandParser, CommandsAndRefusedRowsTogetherCutAnywhere)
{
    // The middle message holds a refused row and a command together, so one message must fill both
    // vectors.
    const std::string wire = "3\tCmdOfCons\t0\tdt\tfirst\r\n\r\n"
                             "3\tRefused\t2\tdt\tno client 3\n3\tCmdOfCons\t0\tdt\tRefused\t9\r\n\r\n"
                             "3\tRefused\t1\tdt\tagain\r\n";
    const std::vector<Refusal> expected { { 3, 2, "dt", "no client 3" }, { 3, 1, "dt", "again" } };
    for (std::size_t cut = 0; cut <= wire.size(); ++cut) {
        CommandParser parser;
        std::vector<Command> commands;
        std::vector<Refusal> refusals;
        parser.feed(wire.substr(0, cut), commands, refusals);
        parser.feed(wire.substr(cut), commands, refusals);
        // A command whose text begins with the word is still a command.
        ASSERT_EQ(texts(commands), (std::vector<std::string> { "first", "Refused\t9" })) << "cut at " << cut;
        ASSERT_EQ(refusals, expected) << "cut at " << cut;
    }
    // Without a place for them, refused rows are passed over as before.
    CommandParser parser;
    // The two-argument feed takes no refusals vector; the commands must come out the same as with
    // one.
    std::vector<Command> commands;
    parser.feed(wire, commands);
    EXPECT_EQ(texts(commands), (std::vector<std::string> { "first", "Refused\t9" }));
}
