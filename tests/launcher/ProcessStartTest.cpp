#include "ProcessStart.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <time.h>

namespace {

// Taken while the test program loads, before main: its start is no later.
const std::int64_t loadedNs = vesper::monotonicNowNs();

std::uint32_t tickOf(std::int64_t ns)
{
    return static_cast<std::uint32_t>((ns + 999'999) / 1'000'000);
}

struct StatCase {
    const char* name;
    std::string line;
    std::optional<std::uint64_t> startTicks;
};

// Fields 3 to 21 as a running process shows them; field 22 is the start.
const std::string middle = "S 1 42 42 0 -1 4194560 123 0 0 0 1 2 0 0 20 0 1 0 ";
const std::string tail = " 3133440 390 18446744073709551615 1 1 0 0 0 0 0 0 0 0 0 17 1 0 0";

const std::vector<StatCase> statCases = {
    { "Plain", "705 (cat) " + middle + "938922" + tail, 938922 },
    { "NameWithBlanksAndParentheses", "706 (a) S 1 (b) ) " + middle + "12" + tail, 12 },
    { "NameThatLooksLikeFields",
        "707 () 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20 21 22) " + middle + "77" + tail, 77 },
    { "StartIsTheLastField", "708 (x) " + middle + "5", 5 },
    { "LargestStart", "709 (x) " + middle + "18446744073709551615" + tail, 18446744073709551615u },
    { "TooFewFields", "710 (x) S 1 42", std::nullopt },
    { "StartNotANumber", "711 (x) " + middle + "12a" + tail, std::nullopt },
    { "StartBeyond64Bits", "712 (x) " + middle + "18446744073709551616" + tail, std::nullopt },
    { "NoName", "713 x " + middle + "12" + tail, std::nullopt },
    { "Empty", "", std::nullopt },
};

void PrintTo(const StatCase& c, std::ostream* out)
{
    *out << c.name;
}

class StatLine : public ::testing::TestWithParam<StatCase> { };

} // namespace

TEST_P(StatLine, StartTimeIsReadAfterTheCommandName)
{
    EXPECT_EQ(vesper::startTicksFromStat(GetParam().line), GetParam().startTicks);
}

INSTANTIATE_TEST_SUITE_P(ProcessStart, StatLine, ::testing::ValuesIn(statCases),
    [](const auto& paramInfo) { return std::string(paramInfo.param.name); });

TEST(ProcessStart, StartIsNoLaterThanAnyReadingTheProgramTookAndNotInTheFuture)
{
    const std::uint32_t start = vesper::processStartTick(loadedNs);
    // Counted on the counter's wrapping scale: not after the early reading,
    // and not after now.
    EXPECT_LE(static_cast<std::int32_t>(start - tickOf(loadedNs)), 0);
    EXPECT_LE(static_cast<std::int32_t>(start - tickOf(vesper::monotonicNowNs())), 0);
    // The kernel's start time is found without the early reading too: a
    // program whose reading is missing (0) gets it, never the start of the clock.
    const std::uint32_t kernelOnly = vesper::processStartTick(0);
    EXPECT_LE(static_cast<std::int32_t>(start - kernelOnly), 0);
    // A reading long after the fork (a wrapper waited before it exec'd this
    // program): the kernel's time is the fork's, and the reading counts.
    const std::int64_t nowNs = vesper::monotonicNowNs();
    const std::uint32_t afterWrapper = vesper::processStartTick(nowNs, 0);
    EXPECT_NEAR(static_cast<double>(afterWrapper), static_cast<double>(tickOf(nowNs)), 1);
    EXPECT_LT(static_cast<std::int32_t>(kernelOnly - afterWrapper), 0);
}
