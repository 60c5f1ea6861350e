#pragma once
// The server's base module: the names the other server modules share. It has
// no behaviour of its own; the About window lists it among the program's
// modules.
#include <string_view>

namespace vesper {

// The property file beside the program, and the sections of its keys.
inline constexpr std::string_view propertyFileName = "VesperProperties.txt";
inline constexpr std::string_view serverSection = "VesperServer";
inline constexpr std::string_view clientSection = "VesperClient";

// Configured clients are numbered 0 .. maxClients - 1.
inline constexpr int maxClients = 50;
// Connections the TCP server keeps open at once.
inline constexpr int maxServerConnections = 50;
// Seconds between timed flushes of every log file of the server.
inline constexpr int logFlushIntervalSec = 5;

} // namespace vesper
