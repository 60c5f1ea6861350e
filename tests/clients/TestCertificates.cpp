/*
 * Runs the make-test-certs script in a fresh temporary folder and hands out paths inside it. The
 * first testCertificate() call makes the folder, later calls reuse it, and it is deleted when the
 * static object is destroyed at normal program exit.
 */
#include "TestCertificates.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

namespace vesper::test {
namespace {

class Folder final {
public:
    Folder()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "vesper-certs-XXXXXX").string();
        // mkdtemp replaces the six X in place, so pattern names the real folder only after this
        // call.
        if (::mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("cannot make a folder for the test certificates");
        path_ = pattern;
        const std::string script = VESPER_SOURCE_DIR "/tests/common/make-test-certs";
        const pid_t child = ::fork();
        if (child == 0) {
            ::execl(script.c_str(), script.c_str(), path_.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        int status = 0;
        // Death by a signal counts as failure too; status 127 means execl could not start the
        // script.
        if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status)
            || WEXITSTATUS(status) != 0)
            throw std::runtime_error("make-test-certs failed");
    }
    ~Folder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;

    const std::string& path() const { return path_; }

private:
    std::string path_;
};

} // namespace

std::string testCertificate(const std::string& name)
{
    // If the constructor throws, the static stays uninitialised and the next call tries again.
    static const Folder folder;
    return folder.path() + "/" + name;
}

} // namespace vesper::test
