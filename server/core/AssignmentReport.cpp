/*
 * Judges from the caller's AssignmentHistory whether a row's connection is worth a log line, and
 * records a change of holder in the same step.
 */
#include "AssignmentReport.h"

#include <algorithm>

namespace vesper {

bool assignmentLineDue(AssignmentHistory& history, std::uint64_t connection, DateTime now)
{
    const bool intervalPassed = !history.lastLine || now - *history.lastLine >= assignmentLineInterval;
    if (connection == history.holder) {
        if (!history.pending || !intervalPassed)
            return false;
        history.pending = false;
        history.lastLine = now;
        return true;
    }
    const bool seenBefore = std::find(history.heldBefore.begin(), history.heldBefore.end(), connection)
        != history.heldBefore.end();
    const bool returnsAfterLongHold = history.holder != 0 && now - history.heldSince >= assignmentReturnAfter;
    history.holder = connection;
    history.heldSince = now;
    if (!seenBefore) {
        history.heldBefore[history.nextSlot] = connection;
        history.nextSlot = (history.nextSlot + 1) % history.heldBefore.size();
    }
    const bool merited = !seenBefore || returnsAfterLongHold;
    // Overwrites the former holder's pending line too: with A's line at 0 s, B, new at 4 s, sets
    // it, and A, back at 5 s after only 1 s, clears it.
    history.pending = merited && !intervalPassed;
    const bool due = merited && intervalPassed;
    if (due)
        history.lastLine = now;
    return due;
}

} // namespace vesper
