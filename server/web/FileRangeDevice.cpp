/*
 * Maps positions counted from 0 onto a stretch of a file and refuses writing. open() must succeed
 * before reading, as it opens the file underneath too; each read then seeks there anew.
 */
#include "FileRangeDevice.h"

#include <algorithm>

namespace vesper::web {

FileRangeDevice::FileRangeDevice(
    const QString& path, std::uint64_t first, std::uint64_t length, QAbstractSocket* socket)
    : file_(path)
    , socket_(socket)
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
    // With first_ 700 and length_ 300, position 100 reads from file offset 800, at most 200 bytes.
    const qint64 left = length_ - pos();
    if (left <= 0)
        return 0;
    const qint64 got = file_.seek(first_ + pos()) ? file_.read(data, std::min(maxSize, left)) : -1;
    if (got <= 0 && socket_ != nullptr)
        // Not from within the transfer that is reading.
        QMetaObject::invokeMethod(socket_, &QAbstractSocket::abort, Qt::QueuedConnection);
    return got;
}

qint64 FileRangeDevice::writeData(const char*, qint64)
{
    return -1;
}

} // namespace vesper::web
