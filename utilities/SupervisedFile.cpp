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
    // stat admits every kind of entry, directories included.
    if (::stat(fileName.c_str(), &st) != 0)
        return false;
    fileExists = true;
    fileSize = static_cast<std::int64_t>(st.st_size);
    return true;
}
