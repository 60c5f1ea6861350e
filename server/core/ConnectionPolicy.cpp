/*
 * Judges from plain facts and whole-second counts when a connection may be ended and when its
 * closing is over; nothing here keeps state.
 */
#include "ConnectionPolicy.h"

#include <algorithm>

namespace vesper {

bool abandoned(const ConnectionFacts& facts)
{
    if (facts.claimed || facts.waitingForLongMessagePlace)
        return false;
    return !facts.holdsUnfinishedRow || facts.quietSeconds > unclaimedLimitSeconds;
}

bool endableToMakeRoom(const ConnectionFacts& facts)
{
    if (facts.claimed || facts.waitingForLongMessagePlace)
        return false;
    if (abandoned(facts) && facts.quietSeconds >= makeRoomQuietSeconds)
        return true;
    return facts.holdsUnfinishedRow && facts.secondsSinceMessage >= stalledRowSeconds;
}

bool closingOver(
    bool peerClosed, bool endedToMakeRoom, std::int64_t secondsClosing, std::int64_t quietSeconds)
{
    if (peerClosed)
        return true;
    if (!endedToMakeRoom)
        return secondsClosing >= closingGraceSeconds;
    // Taking the smaller count gives a long-silent peer its full 3 s too: 1 s of closing after 60
    // quiet ones counts as 1.
    return secondsClosing >= closingLimitSeconds
        || std::min(secondsClosing, quietSeconds) >= closingGraceSeconds;
}

} // namespace vesper
