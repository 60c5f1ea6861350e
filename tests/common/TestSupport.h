#pragma once
// Small helpers shared by the test binaries.
#include <chrono>
#include <functional>
#include <string>

namespace vesper::test {

// Runs the Qt event loop until pred() holds or the deadline passes; returns
// whether it held. The way tests wait on the server's own timers and sockets.
bool waitUntil(
    const std::function<bool()>& pred, std::chrono::milliseconds timeout = std::chrono::seconds(10));

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& bytes);

// Number of descriptors this process holds open, to show that nothing leaked.
int openDescriptorCount();

// Path of one of the built programs (Tardigo, VesperSrv, ...) in build/bin.
std::string binPath(const std::string& program);

// Path of a helper program built for the tests (vesper_argv_probe), in the
// tests' own output folder.
std::string testProgramPath(const std::string& program);

} // namespace vesper::test
