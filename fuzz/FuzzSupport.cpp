/*
 * Passes an input to a target and, when the environment sets a budget, measures the CPU time the
 * target uses. The budget is parsed on the first call and kept for the process. Without one the
 * target runs once, unmeasured; with one it may run repeatedly, and the fastest run decides. Both
 * a bad budget and a slow input end in fail, which aborts.
 */
#include "FuzzSupport.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <optional>

namespace vesper::fuzz {

namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;

constexpr int maxRuns = 3;
// A run this many budgets long is no measuring noise. Three runs up to it
// stay within libFuzzer's -timeout of 1 s at the usual 100 ms budget.
constexpr int clearlySlow = 3;

nanoseconds threadCpuTime()
{
    timespec now {};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return std::chrono::seconds(now.tv_sec) + nanoseconds(now.tv_nsec);
}

// Read once: the budget does not change during a run.
std::optional<milliseconds> budget()
{
    static const std::optional<milliseconds> value = []() -> std::optional<milliseconds> {
        const char* text = std::getenv("VESPER_FUZZ_UNIT_BUDGET_MS");
        if (text == nullptr || *text == '\0')
            return std::nullopt;
        char* end = nullptr;
        const long ms = std::strtol(text, &end, 10);
        // strtol stops at the first character it cannot use, so "100ms" is refused for its rest
        // and "abc" as well.
        if (*end != '\0' || ms <= 0)
            fail("VESPER_FUZZ_UNIT_BUDGET_MS is not a positive number of milliseconds");
        return milliseconds(ms);
    }();
    return value;
}

} // namespace

void fail(const char* what)
{
    std::fprintf(stderr, "==vesper-fuzz== %s\n", what);
    std::fflush(stderr);
    std::abort();
}

int runUnit(const std::uint8_t* data, std::size_t size, Target target)
{
    const auto limit = budget();
    if (!limit) {
        target(data, size);
        return 0;
    }
    // Starts at the maximum so that the first run always replaces it. With a budget of 100 ms,
    // runs of 130 and 90 ms pass after the second.
    nanoseconds best = nanoseconds::max();
    int runs = 0;
    while (runs < maxRuns) {
        const nanoseconds start = threadCpuTime();
        target(data, size);
        const nanoseconds spent = threadCpuTime() - start;
        ++runs;
        best = std::min(best, spent);
        if (best <= *limit)
            return 0;
        // At 100 ms, a run of 350 ms ends the loop, while one of exactly 300 still earns another
        // try.
        if (spent > clearlySlow * *limit)
            break;
    }
    std::fprintf(stderr,
        "==vesper-fuzz== slow unit: %lld ms of CPU time for %zu bytes (budget %lld ms, runs: %d)\n",
        static_cast<long long>(std::chrono::duration_cast<milliseconds>(best).count()), size,
        static_cast<long long>(limit->count()), runs);
    fail("an input went over its budget");
}

} // namespace vesper::fuzz
