// StringAppended of 10^4 and 10^6 lines of 80 bytes into a fresh log file,
// then one flush. Appending and flushing are timed apart; the anchor is an
// std::ofstream writing the same bytes (the same lines, CR LF between them) to
// a file of its own, measured in the same run.
//
// A buffer that reaches 8 MiB flushes at once, inside the StringAppended call
// that filled it: 10^6 lines make about nine such early flushes. Those calls
// are timed apart and counted as flushing, so the append phase is the cost of
// taking lines into memory and the flush figure covers every byte written.
//
// Goals:
// - appending is linear: the cost per line at 10^6 lines is within 1.5x of
//   that at 10^4;
// - 10^6 lines plus their flushes, end to end, run at least half as fast as
//   the ofstream.
//
// One warm-up round runs first and is not counted: the server appends and
// flushes for hours, so the figures are those of a process that has done it
// before. A 10^4 round takes well under a millisecond, so each run takes the
// median of several.
//
// Usage: bench_string_appended [runs, default 7]   (files under /tmp, deleted after)
#include "BenchStats.h"
#include "BigStringFileWrap.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using vesper::bench::median;
using vesper::bench::seconds;

constexpr std::size_t kSmall = 10'000;
constexpr std::size_t kLarge = 1'000'000;
constexpr int kSmallRoundsPerRun = 15;
constexpr double kLinearGoal = 1.5;
constexpr double kRateGoal = 0.5;

struct Lines {
    std::vector<std::string> rows;
    std::size_t fileBytes = 0; // CR LF between lines, none after the last
};

Lines makeLines(std::size_t count)
{
    Lines lines;
    lines.rows.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        std::string line = "3\t0\t2024-06-01 12:00:00\tWrToLog\tline " + std::to_string(i) + " ";
        line.resize(80, 'x');
        lines.fileBytes += line.size() + 2;
        lines.rows.push_back(std::move(line));
    }
    lines.fileBytes -= 2;
    return lines;
}

struct Appended {
    double appendSeconds = 0; // the early flushes left out
    double flushSeconds = 0; // the early flushes and the last one
    bool complete = false;
};

Appended appendAndFlush(const std::string& path, const Lines& lines)
{
    Appended a;
    {
        TBigStringFileWrap wrap(path, 0);
        Clock::duration early {};
        const auto t0 = Clock::now();
        for (const auto& line : lines.rows) {
            if (wrap.buffer.pendingBytes() + line.size() + 2 >= TBigStringFileWrap::flushAtBytes) {
                const auto f0 = Clock::now();
                wrap.StringAppended(line);
                early += Clock::now() - f0;
            } else {
                wrap.StringAppended(line);
            }
        }
        const auto t1 = Clock::now();
        const bool flushed = wrap.BufferFlushed();
        const auto t2 = Clock::now();
        const double earlySeconds = std::chrono::duration<double>(early).count();
        a.appendSeconds = seconds(t0, t1) - earlySeconds;
        a.flushSeconds = earlySeconds + seconds(t1, t2);
        a.complete = flushed && wrap.supervisedFile.fileSize == static_cast<std::int64_t>(lines.fileBytes);
    }
    ::unlink(path.c_str());
    return a;
}

double ofstreamSeconds(const std::string& path, const Lines& lines)
{
    const auto t0 = Clock::now();
    {
        std::ofstream out(path, std::ios::binary | std::ios::app);
        bool first = true;
        for (const auto& line : lines.rows) {
            if (!first)
                out.write("\r\n", 2);
            out.write(line.data(), static_cast<std::streamsize>(line.size()));
            first = false;
        }
    }
    const auto t1 = Clock::now();
    ::unlink(path.c_str());
    return seconds(t0, t1);
}

struct Spread {
    double min = 0;
    double median = 0;
    double max = 0;
};

Spread spread(const std::vector<double>& samples)
{
    if (samples.empty())
        return {};
    return { *std::min_element(samples.begin(), samples.end()), median(samples),
        *std::max_element(samples.begin(), samples.end()) };
}

std::string show(const std::vector<double>& samples, const char* format)
{
    const Spread s = spread(samples);
    char text[160];
    const std::string f = std::string(format) + " [min " + format + ", max " + format + "]";
    std::snprintf(text, sizeof text, f.c_str(), s.median, s.min, s.max);
    return text;
}

} // namespace

int main(int argc, char** argv)
{
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    char dirTemplate[] = "/tmp/vesper-bench-append-XXXXXX";
    if (!::mkdtemp(dirTemplate))
        return 1;
    const std::string dir = dirTemplate;
    const std::string wrapPath = dir + "/wrap.log";
    const std::string anchorPath = dir + "/ofstream.log";
    const Lines small = makeLines(kSmall);
    const Lines large = makeLines(kLarge);
    bool complete = true;

    std::vector<double> smallNs, largeNs, largeWithFlushesNs, flushMBs, largeTotalMBs, anchorMBs, linear,
        rate;
    for (int run = -1; run < runs; ++run) {
        std::vector<double> rounds;
        for (int i = 0; i < kSmallRoundsPerRun; ++i) {
            const Appended a = appendAndFlush(wrapPath, small);
            complete = complete && a.complete;
            rounds.push_back(a.appendSeconds * 1e9 / static_cast<double>(kSmall));
        }
        const Appended a = appendAndFlush(wrapPath, large);
        complete = complete && a.complete;
        const double anchor = ofstreamSeconds(anchorPath, large);
        if (run < 0)
            continue; // warm-up
        const double bytes = static_cast<double>(large.fileBytes);
        smallNs.push_back(median(rounds));
        largeNs.push_back(a.appendSeconds * 1e9 / static_cast<double>(kLarge));
        largeWithFlushesNs.push_back((a.appendSeconds + a.flushSeconds) * 1e9 / static_cast<double>(kLarge));
        flushMBs.push_back(bytes / 1e6 / a.flushSeconds);
        largeTotalMBs.push_back(bytes / 1e6 / (a.appendSeconds + a.flushSeconds));
        anchorMBs.push_back(bytes / 1e6 / anchor);
        linear.push_back(largeNs.back() / smallNs.back());
        rate.push_back(largeTotalMBs.back() / anchorMBs.back());
    }
    ::rmdir(dir.c_str());

    std::printf(
        "%d runs, lines of 80 bytes, %.1f MB at 10^6\n", runs, static_cast<double>(large.fileBytes) / 1e6);
    std::printf("append 10^4 lines: %s ns/line\n", show(smallNs, "%.1f").c_str());
    std::printf("append 10^6 lines: %s ns/line\n", show(largeNs, "%.1f").c_str());
    std::printf("10^6 lines, flushes included: %s ns/line\n", show(largeWithFlushesNs, "%.1f").c_str());
    std::printf("flushes of 10^6 lines (early ones and the last): %s MB/s\n", show(flushMBs, "%.0f").c_str());
    const Spread l = spread(linear);
    std::printf("append linear (ns/line at 10^6 within %.1fx of 10^4): %s ns, anchor %s ns at 10^4, "
                "ratio %s, %s\n",
        kLinearGoal, show(largeNs, "%.1f").c_str(), show(smallNs, "%.1f").c_str(),
        show(linear, "%.2f").c_str(), l.median <= kLinearGoal ? "met" : "not met");
    const Spread r = spread(rate);
    std::printf(
        "10^6 lines + one flush (>= %.1fx ofstream): %s MB/s, anchor ofstream %s MB/s, ratio %s, %s\n",
        kRateGoal, show(largeTotalMBs, "%.0f").c_str(), show(anchorMBs, "%.0f").c_str(),
        show(rate, "%.2f").c_str(), r.median >= kRateGoal ? "met" : "not met");
    if (!complete) {
        std::fprintf(stderr, "bench_string_appended: a flush did not write every line\n");
        return 1;
    }
    return 0;
}
