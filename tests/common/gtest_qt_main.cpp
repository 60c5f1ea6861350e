// Shared main of every GoogleTest binary: one QApplication for the whole
// binary, made only when tests are really run (gtest_discover_tests lists the
// tests at build time, where no platform may be available).
#include <QApplication>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace {

// A folder of this run under the temporary folder, removed with all that the
// tests and the programs they start left in it when main returns.
class RunFolder final {
public:
    RunFolder()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "vesper-test-XXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr)
            path_ = pattern;
    }
    ~RunFolder()
    {
        if (!path_.empty()) {
            std::error_code ignored; // a folder left behind fails no test
            std::filesystem::remove_all(path_, ignored);
        }
    }
    RunFolder(const RunFolder&) = delete;
    RunFolder& operator=(const RunFolder&) = delete;

    bool made() const { return !path_.empty(); }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

} // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    if (::testing::GTEST_FLAG(list_tests))
        return RUN_ALL_TESTS();

    // Offscreen unless the caller chose a platform (xvfb-run for screenshots).
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // A runtime folder that does not exist yet: Qt makes it 0700 and stays quiet.
    const RunFolder run;
    if (!run.made()) {
        std::perror("cannot make a folder for the test run");
        return EXIT_FAILURE;
    }
    setenv("XDG_RUNTIME_DIR", (run.path() / "xdg-runtime").c_str(), 1);
    // Settings (the server window's memory of its places) are the run's,
    // never the user's: a test neither reads nor changes them.
    setenv("XDG_CONFIG_HOME", (run.path() / "xdg-config").c_str(), 1);

    // The application ends before its runtime folder goes.
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
