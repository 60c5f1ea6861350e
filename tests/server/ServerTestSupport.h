#pragma once
// What the server's tests share: the loopback client and the real VesperSrv
// of the common test helpers, and the rows they send.
#include "Loopback.h"
#include "LoopbackClient.h"
#include "ServerProcess.h"

#include <string>
#include <vector>

namespace vesper::test {

// One row: the cells joined by TAB (no line break).
std::string row(const std::vector<std::string>& cells);

} // namespace vesper::test
