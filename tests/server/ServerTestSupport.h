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

// A property file for the real server: its own log "own.log" and the log
// folder "logs", listening on port, with clients 0 to clients - 1 ("Client n",
// logging to "cn.log"), and more lines (each ended by CR LF) among the
// server's keys.
std::string serverProperties(int port, int clients, const std::string& more = {});
// A log row of client with the date-time 06-02-03 14:05:09 and one text.
std::string datedLogRow(int client, const std::string& text);
// What a file holds for rows logged by datedLogRow, in order.
std::string datedLogLines(int client, const std::vector<std::string>& texts);

} // namespace vesper::test
