// vesper_fd_probe <file>: records which descriptors it was started with, one
// number a line, in ascending order. Written under another name and renamed,
// so a reader never sees half of it.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    if (argc < 2)
        return 2;
    // Listed before anything else is opened; the listing's own descriptor
    // does not count.
    DIR* folder = opendir("/proc/self/fd");
    if (folder == nullptr)
        return 1;
    std::vector<int> held;
    while (const dirent* entry = readdir(folder)) {
        if (entry->d_name[0] == '.')
            continue;
        const int fd = std::atoi(entry->d_name);
        if (fd != dirfd(folder))
            held.push_back(fd);
    }
    closedir(folder);
    std::sort(held.begin(), held.end());

    const std::string target = argv[1];
    const std::string partial = target + ".part";
    std::FILE* out = std::fopen(partial.c_str(), "wb");
    if (!out)
        return 1;
    for (const int fd : held)
        std::fprintf(out, "%d\n", fd);
    if (std::fclose(out) != 0)
        return 1;
    return std::rename(partial.c_str(), target.c_str()) == 0 ? 0 : 1;
}
