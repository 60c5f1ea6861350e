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

bool closingOver(bool peerClosed, std::int64_t secondsClosing, std::int64_t quietSeconds)
{
    return peerClosed || secondsClosing >= closingLimitSeconds
        || std::min(secondsClosing, quietSeconds) >= closingGraceSeconds;
}

} // namespace vesper
