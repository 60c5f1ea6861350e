// Shared main of every GoogleTest binary: one QApplication for the whole
// binary, made only when tests are really run (gtest_discover_tests lists the
// tests at build time, where no platform may be available).
#include <QApplication>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <unistd.h>

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    if (::testing::GTEST_FLAG(list_tests))
        return RUN_ALL_TESTS();

    // Offscreen unless the caller chose a platform (xvfb-run for screenshots).
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // A runtime folder that does not exist yet: Qt makes it 0700 and stays quiet.
    const std::string runtimeDir = "/tmp/vesper-test-xdg-" + std::to_string(getpid());
    setenv("XDG_RUNTIME_DIR", runtimeDir.c_str(), 1);

    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
