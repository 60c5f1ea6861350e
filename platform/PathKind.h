#pragma once
// What a path names, in the two senses the programs ask about. Both follow
// symbolic links; a path that cannot be examined (missing, no permission,
// empty) is neither.
#include <cstdint>
#include <optional>
#include <string>

namespace vesper {

// True when path names something that exists and is not a folder. Devices
// and pipes count as files: a log file may well be one.
bool fileExists(const std::string& path);

// The size in bytes of the file path names, in the same sense; none when
// fileExists(path) would be false. One look at the file, so that the answer
// and the size belong together.
std::optional<std::int64_t> fileSize(const std::string& path);

// True when path names an existing folder.
bool folderExists(const std::string& path);

} // namespace vesper
