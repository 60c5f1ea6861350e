/*
 * Pins how StringList cuts text into entries, joins them again and refuses bad indexes. Splitting
 * is driven by a table of cases; the other tests build their lists by hand, and one holds
 * appendText to the result of a full setText.
 */
#include "StringList.h"

#include <gtest/gtest.h>

using vesper::StringList;

namespace {

struct SplitCase {
    std::string text;
    std::vector<std::string> lines;
};

class StringListSplit : public ::testing::TestWithParam<SplitCase> { };

TEST_P(StringListSplit, CutsAtEveryLineBreakAndEndsAtNul)
{
    StringList list;
    list.setText(GetParam().text);
    EXPECT_EQ(list.lines(), GetParam().lines);
}

using namespace std::string_literals;
// CR directly before LF is one break, but LF before CR is two, so "a\n\rb" has an empty entry in
// the middle. The s suffix keeps the characters after \0 in the string.
INSTANTIATE_TEST_SUITE_P(Cases, StringListSplit,
    ::testing::Values(SplitCase { "", {} }, SplitCase { "r1\r\nr2", { "r1", "r2" } },
        SplitCase { "r1\r\n", { "r1" } }, SplitCase { "a\rb\nc", { "a", "b", "c" } },
        SplitCase { "a\r\n\r\nb", { "a", "", "b" } }, SplitCase { "a\n\rb", { "a", "", "b" } },
        SplitCase { "\r\n", { "" } }, SplitCase { "a\0b"s, { "a" } }, SplitCase { "\0abc"s, {} },
        SplitCase { "x\r", { "x" } }, SplitCase { "\xff\xfe\x01", { "\xff\xfe\x01" } }));

TEST(StringList, TextPutsCrLfAfterEveryEntry)
{
    StringList list;
    EXPECT_EQ(list.text(), "");
    list.append("a");
    list.append("");
    list.append("b");
    EXPECT_EQ(list.text(), "a\r\n\r\nb\r\n");
}

TEST(StringList, AppendTextMatchesRebuildingTheWholeText)
{
    const std::vector<std::string> pieces
        = { "x\r\ny\r\n", "", "z", "a\rb\n", std::string("n\0m", 3), "q\r" };
    StringList incremental;
    StringList rebuilt;
    for (const auto& piece : pieces) {
        incremental.appendText(piece);
        // text() ends each entry with a break, so a piece never continues the previous entry:
        // after "z", "a\rb\n" adds "a" and "b". Both lists end as x, y, z, a, b, n, q.
        rebuilt.setText(rebuilt.text() + piece);
    }
    EXPECT_EQ(incremental.lines(), rebuilt.lines());
}

TEST(StringList, BadIndexesThrow)
{
    StringList list;
    list.append("a");
    EXPECT_THROW(list.get(-1), std::out_of_range);
    EXPECT_THROW(list.get(1), std::out_of_range);
    EXPECT_THROW(list.set(1, "x"), std::out_of_range);
    EXPECT_THROW(list.remove(-1), std::out_of_range);
    // Empty after one removal: the refused calls neither added nor took an entry.
    list.remove(0);
    EXPECT_TRUE(list.empty());
}

} // namespace
