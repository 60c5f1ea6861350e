#pragma once
// Rows counted in a receiver's log files from outside, while the receiver
// writes them, by the file's row format (IngestReceivers.h).
#include "IngestReceivers.h"

#include <string>
#include <sys/types.h>

namespace vesper::bench {

// What is counted so far of one file; files only grow.
struct Tally {
    off_t counted = 0;
    long long newlines = 0;
    char last = 0; // the last byte counted
};

// A point of what one file had taken, as seen from outside: its time stamp
// and its complete rows.
struct FilePoint {
    bool exists = false;
    double stamp = 0; // seconds, modification time
    long long rows = 0;
};

// Advances the tally to the file's size; its complete rows.
long long countFile(const std::string& path, Tally& tally, const RowFormat& format);

// The file's point now; for a file written in whole flushes, its last flush,
// waiting out a flush under way (size or stamp moving, or a row cut in the
// middle). None when the file is not there.
FilePoint filePoint(const std::string& path, Tally& tally, const RowFormat& format);

} // namespace vesper::bench
