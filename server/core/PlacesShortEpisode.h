#pragma once
// What the own log says when the server's places run short: one line when
// an episode begins (who was ended to make room, or that a newcomer found no
// place), and one when it is over, counting what happened in between, so
// that a crowd at the door costs two lines, not one per connection. An
// episode is over once `quiet` passed with no connection ended and no
// newcomer turned away, or at the stop.
#include "Clock.h"

#include <chrono>
#include <optional>
#include <string>

namespace vesper {

class PlacesShortEpisode final {
public:
    explicit PlacesShortEpisode(int places, std::chrono::seconds quiet = std::chrono::seconds { 60 })
        : places_(places)
        , quiet_(quiet)
    {
    }

    // A connection was ended to make room; who and why, in words.
    std::optional<std::string> ended(const std::string& who, DateTime now);
    // This many newcomers found every place taken.
    std::optional<std::string> turnedAway(int newcomers, DateTime now);
    // The closing line once the episode is over (at once when stopping).
    std::optional<std::string> close(DateTime now, bool stopping = false);
    bool open() const { return since_.has_value(); }

private:
    std::optional<std::string> begin(const std::string& what, DateTime now);

    int places_;
    std::chrono::seconds quiet_;
    std::optional<DateTime> since_;
    DateTime last_ {};
    int endedSince_ = 0;
    int turnedAwaySince_ = 0;
};

} // namespace vesper
