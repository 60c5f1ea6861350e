#pragma once
// What the console knows of each line of its text beyond the text itself,
// kept in the text block's user state so that it travels with the line
// through every edit and costs nothing extra: the line's kind and, for a
// line that came from the owner, the local time of day it was received.
#include <optional>

struct ConsoleLineState {
    enum class Kind : int {
        // A line the owner handed over (the client's output).
        Output = 0,
        // A line about the connection, written by the server.
        Mark = 1,
        // A line of the console's own: a typed command, a report of a dump.
        Local = 2,
        // The empty line that follows each poll's lines.
        Gap = 3,
    };

    Kind kind = Kind::Local;
    // Milliseconds since local midnight, if the line has a time.
    std::optional<int> msOfDay;

    // A block's user state; -1 (a block nobody marked) reads as a local
    // line without a time.
    static ConsoleLineState decode(int userState);
    int encode() const;
};
