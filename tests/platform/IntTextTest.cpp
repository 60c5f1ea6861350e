/*
 * Checks parseInt32 on accepted and refused texts, and assignIfInt32, which stores a value only
 * when the text is an integer.
 */
#include "IntText.h"

#include <gtest/gtest.h>

namespace {

struct IntCase {
    const char* text;
    // Empty when the text must be refused, which keeps a refusal apart from a parsed 0.
    std::optional<std::int32_t> value;
};

class IntText : public ::testing::TestWithParam<IntCase> { };

TEST_P(IntText, ParsesOnlyWholeIntegerTexts)
{
    EXPECT_EQ(vesper::parseInt32(GetParam().text), GetParam().value) << '"' << GetParam().text << '"';
}

// Blanks may lead but not trail or follow the sign, and both "$" and "0x" start a hexadecimal
// number. Hexadecimal texts obey the signed range as well: $7FFFFFFF is the highest, and $80000000
// is refused rather than wrapped to a negative number.
INSTANTIATE_TEST_SUITE_P(Cases, IntText,
    ::testing::Values(IntCase { "0", 0 }, IntCase { "07", 7 }, IntCase { " 3", 3 }, IntCase { "\t 3", 3 },
        IntCase { "+3", 3 }, IntCase { "-12", -12 }, IntCase { "$1F", 31 }, IntCase { "0x1f", 31 },
        IntCase { "0X10", 16 }, IntCase { "-$10", -16 }, IntCase { "2147483647", 2147483647 },
        IntCase { "-2147483648", INT32_MIN }, IntCase { "$7FFFFFFF", 2147483647 },
        IntCase { "", std::nullopt }, IntCase { " ", std::nullopt }, IntCase { "3 ", std::nullopt },
        IntCase { "a", std::nullopt }, IntCase { "1a", std::nullopt }, IntCase { "$", std::nullopt },
        IntCase { "0x", std::nullopt }, IntCase { "2147483648", std::nullopt },
        IntCase { "-2147483649", std::nullopt }, IntCase { "$80000000", std::nullopt },
        IntCase { "99999999999999999999", std::nullopt }, IntCase { "+-1", std::nullopt },
        IntCase { "1.0", std::nullopt }, IntCase { "- 1", std::nullopt }));

TEST(IntTextAssign, LeavesTargetWhenNotAnInteger)
{
    // The starting 10 must survive the refused "Yes"; "$20" then replaces it with 32.
    std::int32_t target = 10;
    EXPECT_FALSE(vesper::assignIfInt32("Yes", target));
    EXPECT_EQ(target, 10);
    EXPECT_TRUE(vesper::assignIfInt32("$20", target));
    EXPECT_EQ(target, 32);
}

} // namespace
