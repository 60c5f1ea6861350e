#pragma once
#include <string>

namespace vesper {

// Folder of the running program (/proc/self/exe), ending with "/".
std::string programFolder();

} // namespace vesper
