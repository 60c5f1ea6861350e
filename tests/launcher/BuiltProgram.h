#pragma once
#include "TestSupport.h"

#include <string>

namespace vesper::test {

// Path of a program of this build. binPath gives it when the shared test
// support was compiled knowing the bin folder; otherwise it hands back the
// bare name, and the folder this test binary was built for is used instead.
inline std::string builtProgram(const std::string& name)
{
    const std::string path = binPath(name);
    return path.find('/') != std::string::npos ? path : std::string(VESPER_BIN_DIR) + "/" + name;
}

} // namespace vesper::test
