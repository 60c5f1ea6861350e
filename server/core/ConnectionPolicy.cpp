#include "ConnectionPolicy.h"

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

} // namespace vesper
