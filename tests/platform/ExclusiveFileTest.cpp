/*
 * Exercises ExclusiveFile on real files in temporary folders: opening against a lock, opening
 * paths that do not exist, and a write that stops halfway. Failed opens are reported as
 * std::system_error, while a stopped write is reported by its byte count and lastWriteErrno.
 */
#include "ExclusiveFile.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <system_error>
#include <unistd.h>

namespace {

TEST(ExclusiveFile, LockHeldElsewhereFailsTheOpen)
{
    QTemporaryDir dir;
    const std::string path = dir.filePath(QStringLiteral("f.log")).toStdString();
    // A flock lock belongs to the open file description, so this second descriptor conflicts with
    // the one ExclusiveFile opens even within a single process. Closing it releases the lock, and
    // the same object can then open the path.
    const int other = ::open(path.c_str(), O_RDWR | O_CREAT, 0644);
    ASSERT_GE(other, 0);
    ASSERT_EQ(::flock(other, LOCK_EX), 0);

    vesper::ExclusiveFile file;
    try {
        file.open(path, vesper::ExclusiveFile::Mode::ReadWriteCreate);
        FAIL() << "open succeeded against a held lock";
    } catch (const std::system_error& e) {
        EXPECT_EQ(e.code().value(), EWOULDBLOCK);
    }
    ::close(other);
    EXPECT_NO_THROW(file.open(path, vesper::ExclusiveFile::Mode::ReadWriteCreate));
}

TEST(ExclusiveFile, MissingFolderAndReadOfMissingFileThrow)
{
    QTemporaryDir dir;
    vesper::ExclusiveFile file;
    EXPECT_THROW(file.open(dir.filePath(QStringLiteral("no/such.log")).toStdString(),
                     vesper::ExclusiveFile::Mode::ReadWriteCreate),
        std::system_error);
    EXPECT_THROW(
        file.open(dir.filePath(QStringLiteral("missing")).toStdString(), vesper::ExclusiveFile::Mode::Read),
        std::system_error);
    EXPECT_FALSE(file.isOpen());
}

TEST(ExclusiveFile, WriteReportsHowFarAStoppedWriteGot)
{
    QTemporaryDir dir;
    const std::string path = dir.filePath(QStringLiteral("f.log")).toStdString();
    vesper::ExclusiveFile file;
    file.open(path, vesper::ExclusiveFile::Mode::ReadWriteCreate);
    int calls = 0;
    // The first call writes three bytes at most and the second fails with ENOSPC. For "abcdef"
    // that makes write go on after the short count, fail on "def" and return 3.
    vesper::ExclusiveFile::setWriteFunction([&](int fd, const void* data, std::size_t size) -> ssize_t {
        if (++calls > 1) {
            errno = ENOSPC;
            return -1;
        }
        return ::write(fd, data, size < 3 ? size : 3);
    });
    EXPECT_EQ(file.write("abcdef"), 3u);
    EXPECT_EQ(file.lastWriteErrno(), ENOSPC);
    // The write function is set for the class, not for one object, so the lambda with its
    // reference to the local calls must go before the test ends.
    vesper::ExclusiveFile::setWriteFunction({});
    EXPECT_EQ(file.seekEnd(), 3);
}

} // namespace
