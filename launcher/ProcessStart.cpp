#include "ProcessStart.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <iterator>
#include <string>
#include <time.h>
#include <unistd.h>

namespace vesper {
namespace {

constexpr std::int64_t nsPerSecond = 1'000'000'000;
constexpr std::int64_t nsPerMs = 1'000'000;

std::int64_t clockNs(clockid_t id)
{
    timespec ts {};
    clock_gettime(id, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * nsPerSecond + ts.tv_nsec;
}

} // namespace

std::int64_t monotonicNowNs()
{
    return clockNs(CLOCK_MONOTONIC);
}

std::optional<std::uint64_t> startTicksFromStat(std::string_view statLine)
{
    // The command name may hold ") ", so the fields after it are counted from
    // its last closing parenthesis: there the state (field 3) follows.
    const std::size_t close = statLine.rfind(')');
    if (close == std::string_view::npos)
        return std::nullopt;
    std::size_t at = close + 1;
    for (int field = 3; field <= 22; ++field) {
        while (at < statLine.size() && statLine[at] == ' ')
            ++at;
        const std::size_t end = std::min(statLine.find(' ', at), statLine.size());
        if (at == end)
            return std::nullopt;
        if (field == 22) {
            std::uint64_t ticks = 0;
            const auto [stop, error] = std::from_chars(statLine.data() + at, statLine.data() + end, ticks);
            if (error != std::errc {} || stop != statLine.data() + end)
                return std::nullopt;
            return ticks;
        }
        at = end;
    }
    return std::nullopt;
}

std::uint32_t processStartTick(std::int64_t loadedNs, std::int64_t execGapNs)
{
    // Both clocks read together, so the kernel's boot-based start time can be
    // carried over to the monotonic clock (they part only across a suspend).
    const std::int64_t monotonicNs = clockNs(CLOCK_MONOTONIC);
    const std::int64_t bootNs = clockNs(CLOCK_BOOTTIME);
    // A program that could not read the clock early starts from now.
    std::int64_t startNs = loadedNs > 0 ? loadedNs : monotonicNs;

    std::ifstream stat("/proc/self/stat");
    const std::string line((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const long ticksPerSecond = sysconf(_SC_CLK_TCK);
    if (const auto ticks = startTicksFromStat(line); ticks && ticksPerSecond > 0) {
        // The kernel cuts its start time down to whole ticks; the next tick is
        // the earliest reading that cannot be before the real start.
        const std::int64_t bootStartNs
            = static_cast<std::int64_t>(*ticks + 1) * nsPerSecond / static_cast<std::int64_t>(ticksPerSecond);
        const std::int64_t kernelStartNs = monotonicNs - (bootNs - bootStartNs);
        if (loadedNs <= 0 || loadedNs - kernelStartNs <= execGapNs)
            startNs = std::min(startNs, kernelStartNs);
    }
    startNs = std::clamp(startNs, std::int64_t { 0 }, monotonicNs);
    // Rounded up to the whole millisecond, as the counter reads it.
    return static_cast<std::uint32_t>((startNs + nsPerMs - 1) / nsPerMs);
}

} // namespace vesper
