#include "FileRangeDevice.h"

#include <algorithm>

namespace vesper::web {

FileRangeDevice::FileRangeDevice(const QString& path, std::uint64_t first, std::uint64_t length)
    : file_(path)
    , first_(static_cast<qint64>(first))
    , length_(static_cast<qint64>(length))
{
}

bool FileRangeDevice::open(OpenMode mode)
{
    if ((mode & WriteOnly) != 0 || !file_.open(QIODevice::ReadOnly))
        return false;
    return QIODevice::open(mode);
}

qint64 FileRangeDevice::readData(char* data, qint64 maxSize)
{
    const qint64 left = length_ - pos();
    if (left <= 0)
        return 0;
    if (!file_.seek(first_ + pos()))
        return -1;
    // A file cut shorter meanwhile ends the answer early; the client sees
    // fewer bytes than announced and asks again.
    return file_.read(data, std::min(maxSize, left));
}

qint64 FileRangeDevice::writeData(const char*, qint64)
{
    return -1;
}

} // namespace vesper::web
