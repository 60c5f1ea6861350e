/*
 * Checks how seconds between two instants are counted, and that a manual clock can stand in for
 * the system clock within a scope.
 */
#include "Clock.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;

TEST(Clock, WholeSecondsCutTheFractionEitherWay)
{
    const vesper::DateTime a { 1'000'000ms };
    EXPECT_EQ(vesper::wholeSecondsBetween(a, a + 10'900ms), 10);
    EXPECT_EQ(vesper::wholeSecondsBetween(a + 11'000ms, a), 11);
    EXPECT_EQ(vesper::wholeSecondsBetween(a, a + 999ms), 0);
}

TEST(Clock, ScopedManualClockReplacesTheSystemClockAndWraps)
{
    vesper::ManualClock manual;
    {
        vesper::ScopedClock scope(manual);
        // This is 300 ticks short of the 32-bit wrap, so advancing by 1000 leaves 700.
        manual.setTick(0xFFFFFFFFu - 299);
        manual.advance(1000ms);
        EXPECT_EQ(vesper::tickCount(), 700u);
        EXPECT_EQ(vesper::now(), manual.now());
    }
    EXPECT_NE(vesper::now(), manual.now());
}
