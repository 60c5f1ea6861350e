/*
 * Publishes the console's address as a one-line file in the user's runtime directory and takes it
 * back later. Writing checks the folder, fills a temporary file beside the target and renames it
 * into place. A failure on the way leaves an earlier target untouched and puts the reason in
 * error.
 */
#include "WebUrlFile.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace vesper::web {

std::string webUrlFilePath()
{
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime == nullptr || *runtime == '\0')
        return {};
    return std::string(runtime) + "/vesper/web-url";
}

bool writeWebUrlFile(const std::string& path, const std::string& url, std::string& error)
{
    // Only this last folder is created; its parent must exist. An empty path fails at mkdir.
    const std::string folder = path.substr(0, path.rfind('/'));
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        error = folder + ": " + std::strerror(errno);
        return false;
    }
    // The token goes only into a folder that is ours alone: not a link
    // someone else placed, not one others may write to or read.
    struct stat info { };
    // An existing folder passed mkdir as EEXIST, so it is judged here. Mode 0750 leaves 050 under
    // the mask and is refused; lstat sees a link itself, not its target.
    if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()
        || (info.st_mode & 077) != 0) {
        error = folder + ": not a folder of this user's that only it can use (mode 0700)";
        return false;
    }
    // The process number keeps two servers' files apart. A leftover under the same name is removed
    // first, since O_EXCL would refuse it.
    const std::string temporary = path + "." + std::to_string(::getpid());
    ::unlink(temporary.c_str());
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        error = temporary + ": " + std::strerror(errno);
        return false;
    }
    // Whatever the umask left, the file is the user's alone.
    if (::fchmod(fd, 0600) != 0) {
        error = temporary + ": " + std::strerror(errno);
        ::close(fd);
        ::unlink(temporary.c_str());
        return false;
    }
    const std::string text = url + "\n";
    // A short write counts as a failure too.
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    // Saved now because close may overwrite errno.
    const int writeErrno = errno;
    if (::close(fd) != 0 || !written) {
        error = temporary + ": " + std::strerror(written ? errno : writeErrno);
        ::unlink(temporary.c_str());
        return false;
    }
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        error = path + ": " + std::strerror(errno);
        ::unlink(temporary.c_str());
        return false;
    }
    return true;
}

void removeWebUrlFile(const std::string& path, const std::string& url)
{
    // A file that cannot be opened reads as empty, which never equals url and a line end, so
    // nothing is removed.
    std::ifstream in(path);
    std::stringstream content;
    content << in.rdbuf();
    if (content.str() == url + "\n")
        ::unlink(path.c_str());
}

} // namespace vesper::web
