/*
 * Wraps one file descriptor whose lifetime is also that of its lock. Opening stores the descriptor
 * only once the lock is held, so an open object is a locked one. Opening, seeking and reading
 * report failure by throwing, while writing returns its progress and leaves the reason in a
 * member. The replaceable write function is one static shared by all objects.
 */
#include "ExclusiveFile.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <system_error>
#include <unistd.h>

namespace vesper {
namespace {

ExclusiveFile::WriteFunction& writeFunction()
{
    static ExclusiveFile::WriteFunction fn;
    return fn;
}

[[noreturn]] void throwErrno(int err, const std::string& what)
{
    throw std::system_error(err, std::generic_category(), what);
}

} // namespace

void ExclusiveFile::setWriteFunction(WriteFunction fn)
{
    writeFunction() = std::move(fn);
}

ExclusiveFile::~ExclusiveFile()
{
    close();
}

void ExclusiveFile::open(const std::string& path, Mode mode)
{
    // Reopening drops the old file and its lock first, even if the new open then fails.
    close();
    const int flags = mode == Mode::Read ? O_RDONLY : (O_RDWR | O_CREAT);
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC, 0644);
    if (fd < 0)
        throwErrno(errno, "cannot open " + path);
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // Saved before the close, which may overwrite errno.
        const int err = errno;
        ::close(fd);
        throwErrno(err, "cannot lock " + path);
    }
    fd_ = fd;
}

void ExclusiveFile::close()
{
    if (fd_ >= 0) {
        ::close(fd_); // closing also drops the lock
        fd_ = -1;
    }
}

std::int64_t ExclusiveFile::seekEnd()
{
    const off_t pos = ::lseek(fd_, 0, SEEK_END);
    if (pos < 0)
        throwErrno(errno, "cannot seek");
    return static_cast<std::int64_t>(pos);
}

std::size_t ExclusiveFile::read(char* buffer, std::size_t size)
{
    for (;;) {
        const ssize_t n = ::read(fd_, buffer, size);
        if (n >= 0)
            return static_cast<std::size_t>(n);
        if (errno != EINTR)
            throwErrno(errno, "cannot read");
    }
}

std::size_t ExclusiveFile::write(std::string_view data)
{
    // Cleared on each call, so an old error is not taken for a new one.
    lastWriteErrno_ = 0;
    std::size_t done = 0;
    const auto& hook = writeFunction();
    while (done < data.size()) {
        const ssize_t n = hook ? hook(fd_, data.data() + done, data.size() - done)
                               : ::write(fd_, data.data() + done, data.size() - done);
        if (n < 0) {
            // A signal arrived before anything was written; the same remainder is tried again.
            if (errno == EINTR)
                continue;
            lastWriteErrno_ = errno;
            break;
        }
        // No progress without an error would loop for ever, so it is reported as a full disk.
        if (n == 0) {
            lastWriteErrno_ = ENOSPC;
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    return done;
}

} // namespace vesper
