#include "ConsoleLineState.h"

// Two bits of kind, the rest the time of day plus one (0: no time); a day
// has 86,400,000 ms, so the state stays far below INT_MAX.
ConsoleLineState ConsoleLineState::decode(int userState)
{
    if (userState < 0)
        return {};
    ConsoleLineState state;
    state.kind = static_cast<Kind>(userState & 3);
    const int time = userState >> 2;
    if (time > 0)
        state.msOfDay = time - 1;
    return state;
}

int ConsoleLineState::encode() const
{
    const int time = msOfDay ? *msOfDay + 1 : 0;
    return (time << 2) | static_cast<int>(kind);
}
