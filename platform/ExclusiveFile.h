#pragma once
// A file held open with an exclusive advisory lock (flock LOCK_EX | LOCK_NB)
// for the length of one flush or one scan. A lock held by another process
// makes the open fail, which callers treat like any failed open: try again
// later. Errors are thrown as std::system_error carrying errno.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace vesper {

class ExclusiveFile final {
public:
    enum class Mode { Read, ReadWriteCreate };

    ExclusiveFile() = default;
    ~ExclusiveFile();
    ExclusiveFile(const ExclusiveFile&) = delete;
    ExclusiveFile& operator=(const ExclusiveFile&) = delete;

    // Opens and locks; throws on failure (the lock held elsewhere gives EWOULDBLOCK).
    void open(const std::string& path, Mode mode);
    bool isOpen() const { return fd_ >= 0; }
    void close();

    // Moves to the end; gives the new position.
    std::int64_t seekEnd();
    // Reads up to size bytes; 0 at the end of the file.
    std::size_t read(char* buffer, std::size_t size);
    // Writes as much of data as the system takes. Gives the number of bytes
    // written; fewer than data.size() means it stopped, and lastWriteErrno()
    // says why. Never throws, so a caller always learns how far it got.
    std::size_t write(std::string_view data);
    int lastWriteErrno() const { return lastWriteErrno_; }

    // Test seam: replaces the system's write() for every ExclusiveFile, so a
    // test can stop a flush in the middle of a line (a full disk). An empty
    // function restores the real call.
    using WriteFunction = std::function<ssize_t(int fd, const void* data, std::size_t size)>;
    static void setWriteFunction(WriteFunction fn);

private:
    int fd_ = -1;
    int lastWriteErrno_ = 0;
};

} // namespace vesper
