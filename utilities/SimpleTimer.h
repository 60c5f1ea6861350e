#pragma once
// A countdown that its owner polls: no thread, no callback. It reads the tick
// counter only when asked and adds up the spans between two readings, so a
// wrap of the 32-bit counter between two readings is counted correctly; time
// is lost only when more than 49.7 days pass between two readings.
#include <cstdint>

class TSimpleTimer final {
public:
    // Not running, as after Stop.
    TSimpleTimer() = default;
    TSimpleTimer(const TSimpleTimer&) = delete;
    TSimpleTimer& operator=(const TSimpleTimer&) = delete;

    // Starts a new countdown of durationMs from the tick counter's reading now.
    void Start(std::uint32_t durationMs);
    // Stops and resets the countdown.
    void Stop();

    bool IsRunning() const { return running; }
    // Milliseconds since Start; 0 when not running.
    double ElapsedMs();
    // Whether the duration has run out; false when not running. Once it has
    // said true it keeps saying so, without reading the counter, until Stop or
    // the next Start.
    bool Expired();
    // durationMs less the elapsed milliseconds: 0 when not running, negative
    // once the duration is over.
    double RemainingMs();

private:
    std::uint32_t durationMs = 0;
    bool running = false;
    bool expiredLatch = false;
    std::uint32_t lastTick = 0;
    double accumulatedMs = 0;
};
