#include "SimpleTimer.h"

#include "Clock.h"

void TSimpleTimer::Start(std::uint32_t duration)
{
    durationMs = duration;
    running = true;
    lastTick = vesper::tickCount();
    expiredLatch = false;
    accumulatedMs = 0;
}

void TSimpleTimer::Stop()
{
    // lastTick keeps its value; Start reads the counter afresh.
    durationMs = 0;
    running = false;
    expiredLatch = false;
    accumulatedMs = 0;
}

double TSimpleTimer::ElapsedMs()
{
    if (!running)
        return 0;
    const std::uint32_t now = vesper::tickCount();
    // Unsigned subtraction is the span modulo 2^32, which is right across a wrap.
    accumulatedMs += static_cast<double>(static_cast<std::uint32_t>(now - lastTick));
    lastTick = now;
    return accumulatedMs;
}

bool TSimpleTimer::Expired()
{
    if (!running)
        return false;
    if (!expiredLatch && ElapsedMs() >= static_cast<double>(durationMs))
        expiredLatch = true;
    return expiredLatch;
}

double TSimpleTimer::RemainingMs()
{
    if (!running)
        return 0;
    return static_cast<double>(durationMs) - ElapsedMs();
}
