#pragma once
// When the connection that a client's rows arrive on changes, whether the
// server says so ("new tcp-assignement"). Two programs sending as one client
// (an application and a shell pipe) take turns many times a second; a line
// for each turn would bury the own log, so a line is due only when a
// connection becomes the client's for the first time, or takes it back after
// another held it for a while, and never more often than once per interval;
// a line held back by the interval comes with the holder's first row after it.
#include "Clock.h"

#include <array>
#include <cstdint>
#include <optional>

namespace vesper {

struct AssignmentHistory {
    // The connection that holds the client now (0: none) and since when.
    std::uint64_t holder = 0;
    DateTime heldSince {};
    std::optional<DateTime> lastLine;
    // A line was due but held back by the interval.
    bool pending = false;
    // The connections that held the client lately, newest last written.
    std::array<std::uint64_t, 8> heldBefore {};
    std::size_t nextSlot = 0;
};

// Another connection holding the client this long makes a return worth a line.
inline constexpr std::chrono::seconds assignmentReturnAfter { 3 };
inline constexpr std::chrono::seconds assignmentLineInterval { 10 };

// Connection `connection` (its identity, never 0) delivered a row of the
// client at `now`; true when a line is due. Updates the history either way.
// Only a change of connection, or a pending line, can make one due.
bool assignmentLineDue(AssignmentHistory& history, std::uint64_t connection, DateTime now);

} // namespace vesper
