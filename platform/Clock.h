#pragma once
// The two clocks the programs read: the millisecond tick counter (monotonic,
// taken modulo 2^32 so that its wrap-around rules hold) and the local
// date-time. Both come from one replaceable source so tests never sleep.
#include <chrono>
#include <cstdint>

namespace vesper {

// Wall-clock instant; shown in the local time zone when formatted.
using DateTime = std::chrono::sys_time<std::chrono::milliseconds>;

class Clock {
public:
    virtual ~Clock() = default;
    virtual DateTime now() const = 0;
    virtual std::uint32_t tickCount() const = 0;
};

// The clock in force: the system's unless a test installed another.
const Clock& clock();
inline DateTime now()
{
    return clock().now();
}
inline std::uint32_t tickCount()
{
    return clock().tickCount();
}

// Whole seconds between two date-times: the absolute difference with the
// fraction cut off.
std::int64_t wholeSecondsBetween(DateTime a, DateTime b);

// A clock that moves only when told to. Installing it replaces the system
// clock until the ScopedClock goes away.
class ManualClock final : public Clock {
public:
    explicit ManualClock(DateTime start = DateTime { std::chrono::milliseconds { 1'136'300'709'000 } },
        std::uint32_t startTick = 1000)
        : now_(start)
        , tick_(startTick)
    {
    }
    DateTime now() const override { return now_; }
    std::uint32_t tickCount() const override { return tick_; }

    void setNow(DateTime t) { now_ = t; }
    void setTick(std::uint32_t t) { tick_ = t; }
    // Moves both clocks; the tick counter wraps modulo 2^32.
    void advance(std::chrono::milliseconds d)
    {
        now_ += d;
        tick_ += static_cast<std::uint32_t>(d.count());
    }

private:
    DateTime now_;
    std::uint32_t tick_;
};

class ScopedClock {
public:
    explicit ScopedClock(const Clock& replacement);
    ~ScopedClock();
    ScopedClock(const ScopedClock&) = delete;
    ScopedClock& operator=(const ScopedClock&) = delete;

private:
    const Clock* previous_;
};

} // namespace vesper
