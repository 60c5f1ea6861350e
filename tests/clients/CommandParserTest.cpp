#include "vesper/client/CommandParser.h"

#include <gtest/gtest.h>

using namespace vesper::client;
using namespace std::string_literals;

namespace {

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
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0], (Command { 3, "06-02-03 14:05:09", "list" }));
    EXPECT_EQ(parser.pendingBytes(), 0u);
}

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
    const std::string junk(CommandParser::kMaxPendingBytes / 2 + 1, 'x');
    parser.feed(junk, out);
    parser.feed(junk + "\r", out); // the CR of the resync point ends the chunk
    EXPECT_LE(parser.pendingBytes(), 1u);
    parser.feed("\n3\tCmdOfCons\t0\tdt\tafter\r\n", out);
    EXPECT_EQ(texts(out), (std::vector<std::string> { "after" }));
}
