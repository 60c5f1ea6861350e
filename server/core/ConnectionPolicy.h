#pragma once
// Who keeps a place among the server's connections: pure rules over what the
// server knows of a connection and the time, so that a table of cases on a
// manual clock tests them without sockets.
#include <cstdint>

namespace vesper {

struct ConnectionFacts {
    // A record names it, or it delivered a row of a configured client lately.
    bool claimed = false;
    // Held back by the server while other connections finish long rows:
    // not the peer's doing.
    bool waitingForLongMessagePlace = false;
    // Bytes of an unfinished row are held for it.
    bool holdsUnfinishedRow = false;
    // Whole seconds since its byte count last grew.
    std::int64_t quietSeconds = 0;
    // Whole seconds since it last completed a message (or connected).
    std::int64_t secondsSinceMessage = 0;
};

// A connection that no record claims goes once more than this many whole
// seconds have passed since its last state change, if it is abandoned.
inline constexpr std::int64_t unclaimedLimitSeconds = 10;
// When every place is taken, an abandoned connection silent at least this
// long may be ended to make room; a newer one gets its chance to speak.
inline constexpr std::int64_t makeRoomQuietSeconds = 2;
// A row that has not been completed for this long holds a place for
// nothing: a peer that trickles a byte now and then would otherwise keep it
// for good (the 4 MiB row bound takes weeks at that pace).
inline constexpr std::int64_t stalledRowSeconds = 30;

// A connection the server is ending is given this long to close its side
// after the end began, so that what it sent before it saw our end is not
// lost. One ended to make room (which may have been a client that had not
// yet started sending) is given this long after its last byte instead: what
// it is still delivering is not lost either.
inline constexpr std::int64_t closingGraceSeconds = 3;
// However much it goes on sending, a connection being ended goes after
// this long: a peer must not hold its closing place for good.
inline constexpr std::int64_t closingLimitSeconds = 30;

// Neither claimed nor in the middle of sending a row (one that goes on
// growing, or that the server holds back): the unclaimed rule may end it.
bool abandoned(const ConnectionFacts& facts);
// When every place is taken, whether making room may end it: abandoned and
// silent for makeRoomQuietSeconds, or unclaimed with a row stalled for
// stalledRowSeconds.
bool endableToMakeRoom(const ConnectionFacts& facts);
// Whether a connection being ended is let go now: its peer closed, or the
// grace has passed (for one ended to make room, counted from its last byte,
// but never past closingLimitSeconds).
bool closingOver(
    bool peerClosed, bool endedToMakeRoom, std::int64_t secondsClosing, std::int64_t quietSeconds);

} // namespace vesper
