/*
 * Keeps one replaceable clock for the program: clock() hands out the system clock unless a
 * ScopedClock has put another in its place.
 */
#include "Clock.h"

#include <time.h>

namespace vesper {
namespace {

class SystemClock final : public Clock {
public:
    DateTime now() const override
    {
        return std::chrono::time_point_cast<std::chrono::milliseconds>(std::chrono::system_clock::now());
    }
    std::uint32_t tickCount() const override
    {
        timespec ts {};
        clock_gettime(CLOCK_MONOTONIC, &ts);
        const auto ms = static_cast<std::uint64_t>(ts.tv_sec) * 1000u
            + static_cast<std::uint64_t>(ts.tv_nsec) / 1'000'000u;
        // Wraps to 0 after about 49.7 days; unsigned subtraction of two readings still gives the
        // span across one wrap.
        return static_cast<std::uint32_t>(ms);
    }
};

const SystemClock systemClock;
const Clock* current = &systemClock;

} // namespace

const Clock& clock()
{
    return *current;
}

std::int64_t wholeSecondsBetween(DateTime a, DateTime b)
{
    const auto diff = a > b ? a - b : b - a;
    return std::chrono::duration_cast<std::chrono::seconds>(diff).count();
}

ScopedClock::ScopedClock(const Clock& replacement)
    : previous_(current)
{
    // Only the address is kept, so the replacement must outlive this scope.
    current = &replacement;
}
ScopedClock::~ScopedClock()
{
    current = previous_;
}

} // namespace vesper
