// The opt-in cycle log: one line per main cycle of the real window, and no
// change at all when it is not asked for or cannot be written.
#include "ServerWindowFixture.h"

#include "CycleLog.h"

#include <chrono>
#include <sstream>

namespace vesper::test {
namespace {

using Clock = std::chrono::steady_clock;

long long monotonicNs(Clock::time_point t)
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

using CycleLogTest = ServerWindowTest;

TEST_F(CycleLogTest, OneLinePerCycleWithItsEndAndDuration)
{
    start(standardProperties());
    const std::string path = folder() + "cycles.txt";
    ASSERT_TRUE(attachCycleLog(form->cycleObserver, path.c_str()));
    const long long before = monotonicNs(Clock::now());
    tick(3);
    const long long after = monotonicNs(Clock::now());
    // The lines are complete once the window is gone.
    form.reset();

    std::istringstream lines(readFile(path));
    long long end = 0;
    long long duration = 0;
    long long lastEnd = before;
    int cycles = 0;
    while (lines >> end >> duration) {
        ++cycles;
        EXPECT_GE(end, lastEnd);
        EXPECT_LE(end, after);
        EXPECT_GE(duration, 0);
        EXPECT_GE(end - duration, before);
        lastEnd = end;
    }
    EXPECT_EQ(cycles, 3);
}

struct Unattached {
    const char* name;
    // Relative to the test's folder; null for no variable at all.
    const char* relativePath;
};

void PrintTo(const Unattached& c, std::ostream* os)
{
    *os << c.name;
}

class CycleLogOff : public ServerWindowTest, public ::testing::WithParamInterface<Unattached> { };

TEST_P(CycleLogOff, LeavesTheWindowAsItWas)
{
    start(standardProperties());
    const char* relative = GetParam().relativePath;
    const std::string path = relative == nullptr || *relative == '\0' ? std::string() : folder() + relative;
    const char* argument = relative == nullptr ? nullptr : path.c_str();
    EXPECT_FALSE(attachCycleLog(form->cycleObserver, argument));
    EXPECT_FALSE(form->cycleObserver);
    tick();
}

const Unattached unattached[] = {
    { "NoVariable", nullptr },
    { "EmptyVariable", "" },
    { "FolderMissing", "missing/cycles.txt" },
};

INSTANTIATE_TEST_SUITE_P(CycleLog, CycleLogOff, ::testing::ValuesIn(unattached),
    [](const auto& paramInfo) { return std::string(paramInfo.param.name); });

} // namespace
} // namespace vesper::test
