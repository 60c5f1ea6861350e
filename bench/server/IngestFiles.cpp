/*
 * Counts a log file's complete rows incrementally, reading just the bytes added since the last
 * call. Both public functions stat the file and pass its size to countTo, which advances the
 * caller's Tally, so each file needs its own Tally, kept between calls. filePoint also pairs the
 * count with the modification time.
 */
#include "IngestFiles.h"

#include <algorithm>
#include <chrono>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace vesper::bench {
namespace {

using namespace std::chrono_literals;

long long rowsOf(const Tally& tally, const RowFormat& format)
{
    if (format.endsEveryLine)
        return tally.newlines / format.linesPerRow;
    // Line ends only separate lines here, so 7 of them at 4 lines a row mean 8 lines, 2 rows. An
    // empty file has no line for the + 1 to count.
    return tally.counted == 0 ? 0 : (tally.newlines + 1) / format.linesPerRow;
}

// Whether what is counted ends with a whole row.
bool endsOnRow(const Tally& tally, const RowFormat& format)
{
    if (tally.counted == 0)
        return true;
    if (format.endsEveryLine)
        return tally.last == '\n' && tally.newlines % format.linesPerRow == 0;
    return (tally.newlines + 1) % format.linesPerRow == 0;
}

// Advances the tally to size bytes and gives the file's complete rows.
long long countTo(const std::string& path, Tally& tally, off_t size, const RowFormat& format)
{
    if (size > tally.counted) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            std::vector<char> buffer(1 << 20);
            while (tally.counted < size) {
                // Stops at the size from stat, so bytes appended meanwhile wait for the next call
                // and the rows match that stat.
                const auto want = static_cast<std::size_t>(
                    std::min<off_t>(static_cast<off_t>(buffer.size()), size - tally.counted));
                const ssize_t got = ::pread(fd, buffer.data(), want, tally.counted);
                // On an error or early end the tally keeps what was read, and the next call
                // resumes there.
                if (got <= 0)
                    break;
                tally.newlines += std::count(buffer.data(), buffer.data() + got, '\n');
                tally.last = buffer[static_cast<std::size_t>(got) - 1];
                tally.counted += got;
            }
            ::close(fd);
        }
    }
    return rowsOf(tally, format);
}

double stampOf(const struct stat& s)
{
    return static_cast<double>(s.st_mtim.tv_sec) + static_cast<double>(s.st_mtim.tv_nsec) / 1e9;
}

} // namespace

long long countFile(const std::string& path, Tally& tally, const RowFormat& format)
{
    struct stat s { };
    return ::stat(path.c_str(), &s) == 0 ? countTo(path, tally, s.st_size, format) : rowsOf(tally, format);
}

FilePoint filePoint(const std::string& path, Tally& tally, const RowFormat& format)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        struct stat before { };
        if (::stat(path.c_str(), &before) != 0)
            return {};
        const long long rows = countTo(path, tally, before.st_size, format);
        if (!format.wholeFlushes)
            return { true, stampOf(before), rows };
        struct stat after { };
        if (::stat(path.c_str(), &after) != 0)
            return {};
        // An equal size and stamp on both sides of the count show no flush landed during it.
        if (after.st_size == before.st_size && stampOf(after) == stampOf(before) && endsOnRow(tally, format))
            return { true, stampOf(before), rows };
        std::this_thread::sleep_for(2ms);
    }
    // Still unsettled after 100 tries, at least 200 ms: reported like a file that is not there.
    return {};
}

} // namespace vesper::bench
