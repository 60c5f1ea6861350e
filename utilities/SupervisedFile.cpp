#include "SupervisedFile.h"

#include <sys/stat.h>

TSupervisedFile::TSupervisedFile(std::string name)
    : fileName(std::move(name))
{
    CheckFile();
}

bool TSupervisedFile::CheckFile()
{
    fileExists = false;
    struct stat st { };
    // A folder of that name is no file: a wrap neither counts nor scans it,
    // and a flush fails to open it and keeps its lines.
    if (::stat(fileName.c_str(), &st) != 0 || S_ISDIR(st.st_mode))
        return false;
    fileExists = true;
    fileSize = static_cast<std::int64_t>(st.st_size);
    return true;
}
