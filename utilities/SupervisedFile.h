#pragma once
// What was seen of one file at its last check: whether it exists and how large.
#include <cstdint>
#include <string>

class TSupervisedFile final {
public:
    // Checks the file at once.
    explicit TSupervisedFile(std::string fileName);

    // Looks at the file anew (hidden and read-only files too, but not a
    // folder); true when it exists. Never throws, reports nothing.
    bool CheckFile();

    std::string fileName;
    bool fileExists = false;
    // Bytes at the last check that found the file; kept (0 at first) when a
    // check does not find it. 64-bit so that a log over 2 GiB keeps its size.
    std::int64_t fileSize = 0;
};
