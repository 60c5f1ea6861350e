#pragma once
// Small helpers shared by the test binaries.
#include <chrono>
#include <functional>
#include <string>

namespace vesper::test {

// Runs the Qt event loop until pred() holds or the deadline passes; returns
// whether it held. The way tests wait on the server's own timers and sockets.
bool waitUntil(const std::function<bool()>& pred,
               std::chrono::milliseconds timeout = std::chrono::seconds(10));

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& bytes);

// Number of descriptors this process holds open, to show that nothing leaked.
int openDescriptorCount();

// Path of a built program (Tardigo, VesperSrv, ...), next to the test binaries.
std::string binPath(const std::string& program);

} // namespace vesper::test
