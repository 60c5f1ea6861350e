#pragma once
#include <string>

namespace vesper {

// Folder of the running program (/proc/self/exe), ending with "/".
std::string programFolder();

// True when path names an existing folder.
bool folderExists(const std::string& path);

} // namespace vesper
