// StringAppended of 10^4, 10^5 and 10^6 lines of about 80 bytes, then one
// flush: the cost per line at each size (flat when appending is linear) and
// the flush rate to a file in the page cache.
//
// Usage: bench_string_appended [repeats]   (files under /tmp, deleted after)
#include "BenchStats.h"
#include "BigStringFileWrap.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

using vesper::bench::median;
using vesper::bench::seconds;

} // namespace

int main(int argc, char** argv)
{
    const int repeats = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    char dirTemplate[] = "/tmp/vesper-bench-append-XXXXXX";
    if (!::mkdtemp(dirTemplate))
        return 1;
    const std::string dir = dirTemplate;
    int rc = 0;

    for (const std::size_t count :
        { std::size_t { 10'000 }, std::size_t { 100'000 }, std::size_t { 1'000'000 } }) {
        std::vector<std::string> lines;
        lines.reserve(count);
        std::size_t bytes = 0;
        for (std::size_t i = 0; i < count; ++i) {
            std::string line = "3\t0\t2024-06-01 12:00:00\tWrToLog\tline " + std::to_string(i) + " ";
            line.resize(80, 'x');
            bytes += line.size() + 2;
            lines.push_back(std::move(line));
        }
        std::vector<double> perLine;
        std::vector<double> flushRate;
        for (int r = 0; r < repeats; ++r) {
            const std::string path = dir + "/log" + std::to_string(count) + "-" + std::to_string(r) + ".log";
            {
                TBigStringFileWrap wrap(path, 0);
                const auto t0 = Clock::now();
                for (const auto& line : lines)
                    wrap.StringAppended(line);
                const auto t1 = Clock::now();
                const bool flushed = wrap.BufferFlushed();
                const auto t2 = Clock::now();
                if (!flushed || wrap.supervisedFile.fileSize != static_cast<std::int64_t>(bytes - 2))
                    rc = 1;
                perLine.push_back(seconds(t0, t1) * 1e9 / static_cast<double>(count));
                flushRate.push_back(static_cast<double>(bytes) / 1e6 / seconds(t1, t2));
            }
            ::unlink(path.c_str());
        }
        std::printf("string_appended.ns_per_line.%zu = %.1f ns\n", count, median(perLine));
        std::printf("buffer_flushed.rate.%zu = %.0f MB/s (%.1f MB)\n", count, median(flushRate),
            static_cast<double>(bytes) / 1e6);
    }
    ::rmdir(dir.c_str());
    if (rc != 0)
        std::fprintf(stderr, "bench_string_appended: a flush did not write every line\n");
    return rc;
}
