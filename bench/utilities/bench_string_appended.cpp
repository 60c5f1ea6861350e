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
// The goals are judged on the thread's CPU time (user and system, so the
// writes into the page cache count): on a machine shared with other work a
// run of a second is descheduled now and then while one of half a
// millisecond mostly is not, which says nothing about either. Wall-clock
// figures are printed beside them.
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
#include <time.h>
#include <unistd.h>
#include <vector>

namespace {

using vesper::bench::median;

constexpr std::size_t kSmall = 10'000;
constexpr std::size_t kLarge = 1'000'000;
constexpr int kSmallRoundsPerRun = 15;
constexpr double kLinearGoal = 1.5;
constexpr double kRateGoal = 0.5;

// A moment on both clocks; differences give seconds.
struct Stamp {
    double wall = 0;
    double cpu = 0;

    static Stamp now()
    {
        timespec w {};
        timespec c {};
        clock_gettime(CLOCK_MONOTONIC, &w);
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &c);
        return { static_cast<double>(w.tv_sec) + static_cast<double>(w.tv_nsec) / 1e9,
            static_cast<double>(c.tv_sec) + static_cast<double>(c.tv_nsec) / 1e9 };
    }
    Stamp operator-(const Stamp& o) const { return { wall - o.wall, cpu - o.cpu }; }
    Stamp operator+(const Stamp& o) const { return { wall + o.wall, cpu + o.cpu }; }
};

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
    Stamp append; // the early flushes left out
    Stamp flush; // the early flushes and the last one
    bool complete = false;
};

Appended appendAndFlush(const std::string& path, const Lines& lines)
{
    Appended a;
    {
        TBigStringFileWrap wrap(path, 0);
        Stamp early;
        const Stamp t0 = Stamp::now();
        for (const auto& line : lines.rows) {
            if (wrap.buffer.pendingBytes() + line.size() + 2 >= TBigStringFileWrap::flushAtBytes) {
                const Stamp f0 = Stamp::now();
                wrap.StringAppended(line);
                early = early + (Stamp::now() - f0);
            } else {
                wrap.StringAppended(line);
            }
        }
        const Stamp t1 = Stamp::now();
        const bool flushed = wrap.BufferFlushed();
        const Stamp t2 = Stamp::now();
        a.append = (t1 - t0) - early;
        a.flush = early + (t2 - t1);
        a.complete = flushed && wrap.supervisedFile.fileSize == static_cast<std::int64_t>(lines.fileBytes);
    }
    ::unlink(path.c_str());
    return a;
}

Stamp ofstreamTime(const std::string& path, const Lines& lines)
{
    const Stamp t0 = Stamp::now();
    {
        std::ofstream out(path, std::ios::binary);
        bool first = true;
        for (const auto& line : lines.rows) {
            if (!first)
                out.write("\r\n", 2);
            out.write(line.data(), static_cast<std::streamsize>(line.size()));
            first = false;
        }
    }
    const Stamp t1 = Stamp::now();
    ::unlink(path.c_str());
    return t1 - t0;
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

// "median [min a, max b]"
std::string show(const std::vector<double>& samples, const char* format)
{
    const Spread s = spread(samples);
    char text[160];
    const std::string f = std::string(format) + " [min " + format + ", max " + format + "]";
    std::snprintf(text, sizeof text, f.c_str(), s.median, s.min, s.max);
    return text;
}

// Per-run samples of one figure, on the CPU clock and on the wall clock.
struct Samples {
    std::vector<double> cpu;
    std::vector<double> wall;
    void add(double cpuValue, double wallValue)
    {
        cpu.push_back(cpuValue);
        wall.push_back(wallValue);
    }
};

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
    const double mb = static_cast<double>(large.fileBytes) / 1e6;
    bool complete = true;

    Samples smallNs, largeNs, flushMBs, totalMBs, anchorMBs, linear, rate;
    for (int run = -1; run < runs; ++run) {
        std::vector<double> roundsCpu;
        std::vector<double> roundsWall;
        for (int i = 0; i < kSmallRoundsPerRun; ++i) {
            const Appended a = appendAndFlush(wrapPath, small);
            complete = complete && a.complete;
            roundsCpu.push_back(a.append.cpu * 1e9 / static_cast<double>(kSmall));
            roundsWall.push_back(a.append.wall * 1e9 / static_cast<double>(kSmall));
        }
        const Appended a = appendAndFlush(wrapPath, large);
        complete = complete && a.complete;
        const Stamp anchor = ofstreamTime(anchorPath, large);
        if (run < 0)
            continue; // warm-up
        const Stamp total = a.append + a.flush;
        const auto perLine = [](double s) { return s * 1e9 / static_cast<double>(kLarge); };
        smallNs.add(median(roundsCpu), median(roundsWall));
        largeNs.add(perLine(a.append.cpu), perLine(a.append.wall));
        flushMBs.add(mb / a.flush.cpu, mb / a.flush.wall);
        totalMBs.add(mb / total.cpu, mb / total.wall);
        anchorMBs.add(mb / anchor.cpu, mb / anchor.wall);
        linear.add(largeNs.cpu.back() / smallNs.cpu.back(), largeNs.wall.back() / smallNs.wall.back());
        rate.add(totalMBs.cpu.back() / anchorMBs.cpu.back(), totalMBs.wall.back() / anchorMBs.wall.back());
    }
    ::rmdir(dir.c_str());

    std::printf("%d runs, lines of 80 bytes, %.1f MB at 10^6; median [min, max] over runs\n", runs, mb);
    for (const auto& [name, cpu] : { std::pair { "CPU time", true }, std::pair { "wall clock", false } }) {
        const auto pick
            = [cpu](const Samples& s) -> const std::vector<double>& { return cpu ? s.cpu : s.wall; };
        std::printf("-- %s\n", name);
        std::printf("append 10^4 lines: %s ns/line\n", show(pick(smallNs), "%.1f").c_str());
        std::printf("append 10^6 lines: %s ns/line\n", show(pick(largeNs), "%.1f").c_str());
        std::printf("flushes of 10^6 lines (early ones and the last): %s MB/s\n",
            show(pick(flushMBs), "%.0f").c_str());
        std::printf("10^6 lines + flushes: %s MB/s; ofstream %s MB/s\n", show(pick(totalMBs), "%.0f").c_str(),
            show(pick(anchorMBs), "%.0f").c_str());
        std::printf("ratios: 10^6 to 10^4 per line %s, to ofstream %s\n", show(pick(linear), "%.2f").c_str(),
            show(pick(rate), "%.2f").c_str());
    }
    std::printf("-- goals (CPU time)\n");
    std::printf("GOAL append linear (ns/line at 10^6 within %.1fx of 10^4): %s ns, anchor %s ns at 10^4, "
                "ratio %s, %s\n",
        kLinearGoal, show(largeNs.cpu, "%.1f").c_str(), show(smallNs.cpu, "%.1f").c_str(),
        show(linear.cpu, "%.2f").c_str(), spread(linear.cpu).median <= kLinearGoal ? "met" : "not met");
    std::printf(
        "GOAL 10^6 lines + one flush (>= %.1fx ofstream): %s MB/s, anchor ofstream %s MB/s, ratio %s, %s\n",
        kRateGoal, show(totalMBs.cpu, "%.0f").c_str(), show(anchorMBs.cpu, "%.0f").c_str(),
        show(rate.cpu, "%.2f").c_str(), spread(rate.cpu).median >= kRateGoal ? "met" : "not met");
    if (!complete) {
        std::fprintf(stderr, "bench_string_appended: a flush did not write every line\n");
        return 1;
    }
    return 0;
}
