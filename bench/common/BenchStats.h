#pragma once
// Small figures the benchmark programs share.
#include <algorithm>
#include <chrono>
#include <vector>

namespace vesper::bench {

// Median of the samples (the mean of the two middle ones for an even count).
inline double median(std::vector<double> samples)
{
    std::sort(samples.begin(), samples.end());
    const std::size_t n = samples.size();
    if (n == 0)
        return 0;
    return n % 2 ? samples[n / 2] : (samples[n / 2 - 1] + samples[n / 2]) / 2;
}

inline double seconds(std::chrono::steady_clock::time_point from, std::chrono::steady_clock::time_point to)
{
    return std::chrono::duration<double>(to - from).count();
}

} // namespace vesper::bench
