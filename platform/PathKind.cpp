/*
 * Answers file and folder questions with a single stat call each; the file test is built on the
 * size query, so both share one rule.
 */
#include "PathKind.h"

#include <sys/stat.h>

namespace vesper {

std::optional<std::int64_t> fileSize(const std::string& path)
{
    struct stat st { };
    if (path.empty() || ::stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode))
        return std::nullopt;
    return static_cast<std::int64_t>(st.st_size);
}

bool fileExists(const std::string& path)
{
    return fileSize(path).has_value();
}

bool folderExists(const std::string& path)
{
    struct stat st { };
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

} // namespace vesper
