#pragma once
// The end of a log file, for a page that shows its last lines and then
// follows it from where it stopped reading.
#include <cstdint>
#include <optional>
#include <string>

namespace vesper::web {

struct LogTail {
    // The last lines, each with its line end as the file has it.
    std::string text;
    // The file's size when it was read: where following goes on.
    std::uint64_t size = 0;
};

// The last `lines` lines of the file at `path`, read from its end, at most
// maxBytes of them (a file of one endless line costs no more); nothing
// when the file cannot be opened.
std::optional<LogTail> readLogTail(const std::string& path, std::size_t lines, std::size_t maxBytes);

} // namespace vesper::web
