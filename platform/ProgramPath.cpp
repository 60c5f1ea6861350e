/*
 * Finds the running program's folder through /proc/self/exe, falling back to "./" when the link
 * cannot be read.
 */
#include "ProgramPath.h"

#include <climits>
#include <unistd.h>

namespace vesper {

std::string programFolder()
{
    char buf[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0)
        return "./";
    // readlink adds no terminating NUL, so the length must be given.
    std::string path(buf, static_cast<std::size_t>(n));
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string("./") : path.substr(0, slash + 1);
}

} // namespace vesper
