#include "SimpleTimer.h"
#include "Clock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

using namespace std::chrono_literals;

namespace {

// One look at the timer after the clock has moved by advanceMs since the
// previous look (or since Start).
struct Look {
    std::uint32_t advanceMs;
    bool expired;
    double elapsedMs;
    double remainingMs;
};

struct TimerCase {
    std::string name;
    std::uint32_t startTick;
    std::uint32_t durationMs;
    std::vector<Look> looks;
};

void PrintTo(const TimerCase& c, std::ostream* os)
{
    *os << c.name;
}

constexpr std::uint32_t lastTick = 0xFFFFFFFFu;

const std::vector<TimerCase> timerCases = {
    { "ZeroDurationIsExpiredAtOnce", 1000, 0, { { 0, true, 0, 0 } } },
    { "ExpiresAtTheDurationNotBefore", 1000, 1000, { { 999, false, 999, 1 }, { 1, true, 1000, 0 } } },
    { "StaysExpiredAndGoesNegative", 1000, 1000,
        { { 1100, true, 1100, -100 }, { 5000, true, 6100, -5100 } } },
    { "CountsDownInTicks", 5000, 3000,
        { { 100, false, 100, 2900 }, { 100, false, 200, 2800 }, { 2800, true, 3000, 0 } } },
    // Started 300 ms before the counter wraps to 0, looked at when it reads 700.
    { "WrapBetweenTwoLooks", lastTick - 299, 2000, { { 1000, false, 1000, 1000 }, { 1000, true, 2000, 0 } } },
    { "WrapRightAtStart", lastTick, 10, { { 1, false, 1, 9 }, { 9, true, 10, 0 } } },
    // Longer than the counter's whole range, looked at twice within it.
    { "MoreThanOneWrapInShortSpans", 7, 4'000'000'000u,
        { { 3'000'000'000u, false, 3e9, 1e9 }, { 3'000'000'000u, true, 6e9, -2e9 } } },
};

class SimpleTimerCases : public ::testing::TestWithParam<TimerCase> { };

} // namespace

TEST_P(SimpleTimerCases, AnswersFromTheInjectedTickCounter)
{
    const TimerCase& c = GetParam();
    vesper::ManualClock clock({}, c.startTick);
    vesper::ScopedClock scope(clock);

    TSimpleTimer timer;
    timer.Start(c.durationMs);
    EXPECT_TRUE(timer.IsRunning());
    for (std::size_t i = 0; i < c.looks.size(); ++i) {
        const Look& look = c.looks[i];
        SCOPED_TRACE("look " + std::to_string(i));
        clock.advance(std::chrono::milliseconds(look.advanceMs));
        EXPECT_EQ(timer.Expired(), look.expired);
        EXPECT_EQ(timer.ElapsedMs(), look.elapsedMs);
        EXPECT_EQ(timer.RemainingMs(), look.remainingMs);
        EXPECT_TRUE(timer.IsRunning());
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, SimpleTimerCases, ::testing::ValuesIn(timerCases),
    [](const auto& paramInfo) { return paramInfo.param.name; });

TEST(SimpleTimer, NeverStartedOrStoppedAnswersNeutrally)
{
    vesper::ManualClock clock;
    vesper::ScopedClock scope(clock);
    TSimpleTimer timer;
    for (int round = 0; round < 2; ++round) {
        clock.advance(5000ms);
        EXPECT_FALSE(timer.IsRunning());
        EXPECT_FALSE(timer.Expired());
        EXPECT_EQ(timer.ElapsedMs(), 0);
        EXPECT_EQ(timer.RemainingMs(), 0);
        // Second round: after a countdown that had run out and was stopped.
        timer.Start(100);
        clock.advance(200ms);
        ASSERT_TRUE(timer.Expired());
        timer.Stop();
    }
}

TEST(SimpleTimer, RestartBeginsFromZeroWithTheNewDuration)
{
    vesper::ManualClock clock;
    vesper::ScopedClock scope(clock);
    TSimpleTimer timer;
    timer.Start(1000);
    clock.advance(1500ms);
    ASSERT_TRUE(timer.Expired());

    timer.Stop();
    clock.advance(700ms);
    timer.Start(2000);
    EXPECT_FALSE(timer.Expired());
    EXPECT_EQ(timer.ElapsedMs(), 0);
    clock.advance(1999ms);
    EXPECT_FALSE(timer.Expired());
    EXPECT_EQ(timer.RemainingMs(), 1);
    clock.advance(1ms);
    EXPECT_TRUE(timer.Expired());

    // Start without Stop also clears the latch.
    timer.Start(50);
    EXPECT_FALSE(timer.Expired());
}

TEST(SimpleTimer, ExpiredLatchDoesNotReadTheCounterAgain)
{
    vesper::ManualClock clock({}, 10'000);
    vesper::ScopedClock scope(clock);
    TSimpleTimer timer;
    timer.Start(1000);
    clock.advance(1000ms);
    ASSERT_TRUE(timer.Expired());
    // A reading at 10'500 would count nearly 2^32 ms (a wrap) and the way back
    // to 11'000 another 500; the latch reads nothing, so nothing is added.
    clock.setTick(10'500);
    EXPECT_TRUE(timer.Expired());
    clock.setTick(11'000);
    EXPECT_EQ(timer.ElapsedMs(), 1000);
}
