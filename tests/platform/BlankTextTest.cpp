/*
 * Runs vesper::isBlank over a table of byte strings, one test per row.
 */
#include "BlankText.h"

#include <gtest/gtest.h>

using namespace std::string_literals;

namespace {

struct BlankCase {
    std::string text;
    bool blank;
};

// The s suffix keeps the NUL row at three bytes; a plain literal turned into a std::string would
// end at the NUL. DEL (0x7F) does not count as blank.
const BlankCase blankCases[] = {
    { "", true },
    { "   ", true },
    { "\t\r\n", true },
    { "\x01\x1F ", true },
    { " \0 "s, true },
    { " x ", false },
    { "x", false },
    { "\x7F", false },
    // A non-breaking space in UTF-8 is a character, not a blank.
    { "\xC2\xA0", false },
    { "   \xFF", false },
};

class BlankText : public ::testing::TestWithParam<BlankCase> { };

TEST_P(BlankText, OnlyBlanksAndControlCharactersAreBlank)
{
    const BlankCase& c = GetParam();
    EXPECT_EQ(vesper::isBlank(c.text), c.blank) << testing::PrintToString(c.text);
}

INSTANTIATE_TEST_SUITE_P(Cases, BlankText, ::testing::ValuesIn(blankCases));

} // namespace
