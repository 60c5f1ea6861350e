#pragma once
// One line an owner hands a console, with what the console shows beside it.
#include <cstdint>
#include <string>

struct ConsoleEntry {
    std::string text;
    // When the server received the line, in milliseconds since the epoch;
    // negative when nobody knows (the console then shows the poll's time).
    std::int64_t receivedMs = -1;
    // A line the server wrote about the connection, not one the client sent:
    // shown in a style of its own, and kept in view by any filter.
    bool mark = false;
};
