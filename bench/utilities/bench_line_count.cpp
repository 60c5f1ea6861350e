// The line count of a large log file (what a wrap does when it is made)
// against `wc -l` on the same warm file, in pairs run side by side so that
// both see the same machine load; prints the median of the per-pair ratios.
//
// Usage: bench_line_count [MiB [pairs]]   (or VESPER_BENCH_LINECOUNT_MIB)
// The file is made under /tmp and deleted at the end.
#include "BenchStats.h"
#include "BigStringFileWrap.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <spawn.h>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

using vesper::bench::median;
using vesper::bench::seconds;

// A log in the form the wraps write: lines of about 80 bytes, CR LF between.
std::uint64_t makeLog(const std::string& path, std::uint64_t bytes)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0)
        throw std::runtime_error("cannot create " + path);
    std::string block;
    std::uint64_t written = 0;
    std::uint64_t lines = 0;
    while (written < bytes) {
        block.clear();
        while (block.size() < (1u << 20) && written + block.size() < bytes) {
            if (lines > 0)
                block += "\r\n";
            char line[128];
            const int n = std::snprintf(line, sizeof line,
                "2024-06-01 12:00:%02llu\tclient%llu\tWrToLog\tline %llu of the log",
                static_cast<unsigned long long>(lines % 60), static_cast<unsigned long long>(lines % 50),
                static_cast<unsigned long long>(lines));
            block.append(line, static_cast<std::size_t>(n));
            block.append(static_cast<std::size_t>(80 - n % 40), '.');
            ++lines;
        }
        if (::write(fd, block.data(), block.size()) != static_cast<ssize_t>(block.size()))
            throw std::runtime_error("cannot write " + path);
        written += block.size();
    }
    ::close(fd);
    return lines;
}

// Runs `wc -l path`; gives its count and sets its wall time.
std::uint64_t runWc(const std::string& path, double& elapsed)
{
    int out[2];
    if (::pipe(out) != 0)
        throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    const char* argv[] = { "wc", "-l", path.c_str(), nullptr };
    pid_t pid = 0;
    const auto t0 = Clock::now();
    if (posix_spawnp(&pid, "wc", &actions, nullptr, const_cast<char* const*>(argv), environ) != 0)
        throw std::runtime_error("cannot start wc");
    ::close(out[1]);
    std::string text;
    char buf[256];
    for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;)
        text.append(buf, static_cast<std::size_t>(n));
    int status = 0;
    ::waitpid(pid, &status, 0);
    elapsed = seconds(t0, Clock::now());
    ::close(out[0]);
    posix_spawn_file_actions_destroy(&actions);
    return std::strtoull(text.c_str(), nullptr, 10);
}

} // namespace

int main(int argc, char** argv)
{
    std::uint64_t mib = 1024;
    if (const char* env = std::getenv("VESPER_BENCH_LINECOUNT_MIB"))
        mib = std::strtoull(env, nullptr, 10);
    if (argc > 1)
        mib = std::strtoull(argv[1], nullptr, 10);
    const int pairs = argc > 2 ? std::atoi(argv[2]) : 15;
    if (mib == 0 || pairs <= 0) {
        std::fprintf(stderr, "usage: bench_line_count [MiB [pairs]]\n");
        return 2;
    }

    char pathTemplate[] = "/tmp/vesper-bench-linecount-XXXXXX";
    const int tmpFd = ::mkstemp(pathTemplate);
    if (tmpFd < 0)
        return 1;
    ::close(tmpFd);
    const std::string path = pathTemplate;
    int rc = 0;
    try {
        const std::uint64_t lines = makeLog(path, mib << 20);
        double ignored = 0;
        runWc(path, ignored); // warms the page cache

        TBigStringFileWrap wrap(path, 0);
        std::vector<double> ours;
        std::vector<double> wcs;
        std::vector<double> ratios;
        for (int i = 0; i < pairs; ++i) {
            double wcTime = 0;
            double ourTime = 0;
            std::uint64_t wcLines = 0;
            std::uint32_t ourLines = 0;
            // Alternate who goes first, so neither always meets a cooler cache.
            for (int turn = 0; turn < 2; ++turn) {
                if ((turn == 0) == (i % 2 == 0)) {
                    const auto t0 = Clock::now();
                    ourLines = wrap.GetActualStrCount();
                    ourTime = seconds(t0, Clock::now());
                } else {
                    wcLines = runWc(path, wcTime);
                }
            }
            // wc counts LF bytes; the last line of the log has none.
            if (ourLines != lines || wcLines + 1 != lines) {
                std::fprintf(stderr, "count mismatch: made %llu, counted %u, wc %llu\n",
                    static_cast<unsigned long long>(lines), ourLines,
                    static_cast<unsigned long long>(wcLines));
                rc = 1;
            }
            ours.push_back(ourTime);
            wcs.push_back(wcTime);
            ratios.push_back(ourTime / wcTime);
        }
        const double gib = static_cast<double>(mib) / 1024.0;
        std::printf("line_count.file_size = %llu MiB (%llu lines)\n", static_cast<unsigned long long>(mib),
            static_cast<unsigned long long>(lines));
        std::printf("line_count.ours_median = %.3f s (%.2f GiB/s)\n", median(ours), gib / median(ours));
        std::printf("line_count.wc_l_median = %.3f s (%.2f GiB/s)\n", median(wcs), gib / median(wcs));
        std::printf("line_count.ratio_median = %.3f (ours / wc -l, %d pairs, target <= 1.15)\n",
            median(ratios), pairs);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_line_count: %s\n", e.what());
        rc = 1;
    }
    ::unlink(path.c_str());
    return rc;
}
