#include "SupervisedFile.h"

#include "PathKind.h"

TSupervisedFile::TSupervisedFile(std::string name)
    : fileName(std::move(name))
{
    CheckFile();
}

bool TSupervisedFile::CheckFile()
{
    // A folder of that name is no file: a wrap neither counts nor scans it,
    // and a flush fails to open it and keeps its lines.
    const auto size = vesper::fileSize(fileName);
    fileExists = size.has_value();
    if (!fileExists)
        return false;
    fileSize = *size;
    return true;
}
