/*
 * Folds a run of ended connections and turned-away newcomers into an opening line and a closing
 * summary. An episode is open while since_ holds a time: ended and turnedAway open one through
 * begin or else just count, and close ends it. No timer runs here, so the caller has to call close
 * again and again for a quiet episode to end.
 */
#include "PlacesShortEpisode.h"

#include "DateTimeFormat.h"

namespace vesper {

std::optional<std::string> PlacesShortEpisode::begin(const std::string& what, DateTime now)
{
    // close leaves the counters as they are, so they are set back here for the new episode.
    since_ = now;
    last_ = now;
    endedSince_ = 0;
    turnedAwaySince_ = 0;
    return "all " + std::to_string(places_) + " places taken: " + what + "; what follows is counted until "
        + std::to_string(quiet_.count()) + " s pass with no connection ended and no newcomer turned away";
}

std::optional<std::string> PlacesShortEpisode::ended(const std::string& who, DateTime now)
{
    if (!since_)
        return begin("ended " + who + " to make room", now);
    // Moving last_ makes the quiet time run from the latest event, not from the beginning.
    last_ = now;
    ++endedSince_;
    return std::nullopt;
}

std::optional<std::string> PlacesShortEpisode::turnedAway(int newcomers, DateTime now)
{
    // Without this a call with no newcomers would open an episode or prolong one.
    if (newcomers <= 0)
        return std::nullopt;
    if (!since_)
        return begin(std::to_string(newcomers) + (newcomers == 1 ? " newcomer" : " newcomers")
                + " found no place (ended after what it sent was read)",
            now);
    last_ = now;
    turnedAwaySince_ += newcomers;
    return std::nullopt;
}

std::optional<std::string> PlacesShortEpisode::close(DateTime now, bool stopping)
{
    // With 60 s of quiet and a last event at 12:00:00, a call at 12:00:59 gives nothing and one at
    // 12:01:00 closes.
    if (!since_ || (!stopping && now - last_ < quiet_))
        return std::nullopt;
    const DateTime since = *since_;
    since_.reset();
    // The first event stands in the opening line and is not counted, so an episode of one event
    // closes without a second line.
    if (endedSince_ == 0 && turnedAwaySince_ == 0)
        return std::nullopt;
    return "places were short from " + formatDateTime("", since) + " to " + formatDateTime("", last_) + ": "
        + std::to_string(endedSince_) + " more connections ended to make room, "
        + std::to_string(turnedAwaySince_) + " more newcomers found no place";
}

} // namespace vesper
