/*
 * Decides whether a change of holder deserves a line, and updates the history on every change,
 * reported or not.
 */
#include "AssignmentReport.h"

#include <algorithm>

namespace vesper {

bool assignmentLineDue(AssignmentHistory& history, std::uint64_t connection, DateTime now)
{
    if (connection == history.holder)
        return false;
    const bool seenBefore = std::find(history.heldBefore.begin(), history.heldBefore.end(), connection)
        != history.heldBefore.end();
    // Worked out before holder and heldSince are overwritten below.
    const bool returnsAfterLongHold = history.holder != 0 && now - history.heldSince >= assignmentReturnAfter;
    history.holder = connection;
    history.heldSince = now;
    if (!seenBefore) {
        history.heldBefore[history.nextSlot] = connection;
        // Wraps round, so the oldest entry is replaced; a connection pushed out counts as new
        // again.
        history.nextSlot = (history.nextSlot + 1) % history.heldBefore.size();
    }
    const bool due = (!seenBefore || returnsAfterLongHold)
        && (!history.lastLine || now - *history.lastLine >= assignmentLineInterval);
    if (due)
        history.lastLine = now;
    return due;
}

} // namespace vesper
