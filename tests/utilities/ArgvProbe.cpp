// vesper_argv_probe <file> [arguments...]: records how it was started. The
// file gets the CLOCK_MONOTONIC reading at start in nanoseconds on its first
// line, then each argument on a line of its own. It is written under another
// name and renamed, so a reader never sees half of it.
#include <cstdio>
#include <string>
#include <time.h>

int main(int argc, char** argv)
{
    timespec ts {};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    if (argc < 2)
        return 2;
    const std::string target = argv[1];
    const std::string partial = target + ".part";
    std::FILE* out = std::fopen(partial.c_str(), "wb");
    if (!out)
        return 1;
    std::fprintf(out, "%lld\n", static_cast<long long>(ts.tv_sec) * 1'000'000'000LL + ts.tv_nsec);
    for (int i = 2; i < argc; ++i)
        std::fprintf(out, "%s\n", argv[i]);
    if (std::fclose(out) != 0)
        return 1;
    return std::rename(partial.c_str(), target.c_str()) == 0 ? 0 : 1;
}
