/*
 * Checks the conversion between local 8-bit text and QString in both directions from one table,
 * and that a string view is read by its length.
 */
#include "LocalText.h"

#include <gtest/gtest.h>

using namespace std::string_literals;

namespace {

struct LocalCase {
    const char* name;
    std::string bytes;
    QString text;
};

// The programs run in a UTF-8 locale; these are its texts.
const LocalCase localCases[] = {
    { "empty", "", QString() },
    { "ascii", "client 3", QStringLiteral("client 3") },
    { "umlaut", "M\xC3\xBCller", QStringLiteral("M\u00FCller") },
    { "beyondTheBmp", "\xF0\x9F\x93\x9C", QStringLiteral("\U0001F4DC") },
    // A NUL is a character like any other; nothing is cut there.
    { "nulInside", "a\0b"s, QStringLiteral("a") + QChar(u'\0') + QStringLiteral("b") },
    { "nulAtEnd", "a\0"s, QStringLiteral("a") + QChar(u'\0') },
};

class LocalText : public ::testing::TestWithParam<LocalCase> { };

// Each row is converted both ways, so a loss in one direction cannot hide behind the same loss in
// the other. A scroll emoji, for instance, is four bytes on one side and two UTF-16 units on the
// other.
TEST_P(LocalText, CrossesBothWaysWhole)
{
    const LocalCase& c = GetParam();
    EXPECT_EQ(vesper::fromLocal8Bit(c.bytes), c.text);
    EXPECT_EQ(vesper::toLocal8Bit(c.text), c.bytes);
}

INSTANTIATE_TEST_SUITE_P(Cases, LocalText, ::testing::ValuesIn(localCases),
    [](const ::testing::TestParamInfo<LocalCase>& paramInfo) { return std::string(paramInfo.param.name); });

TEST(LocalTextView, TakesOnlyTheViewedBytes)
{
    // The view covers "bcd" but the bytes "ef" follow it in memory; reading on to a NUL would give
    // "bcdef".
    const std::string_view within = std::string_view("abcdef").substr(1, 3);
    EXPECT_EQ(vesper::fromLocal8Bit(within), QStringLiteral("bcd"));
}

} // namespace
