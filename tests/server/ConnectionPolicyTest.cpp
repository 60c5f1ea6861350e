// Who keeps a place, and when an assignment is worth a line: pure rules,
// one table each, on a manual clock.
#include "ConnectionPolicy.h"
#include "AssignmentReport.h"
#include "PlacesShortEpisode.h"

#include <gtest/gtest.h>

#include <vector>

namespace vesper {
namespace {

using namespace std::chrono_literals;

struct PlaceCase {
    const char* name;
    ConnectionFacts facts;
    bool abandoned;
    bool endable;
};

TEST(ConnectionPolicy, WhoMayBeEnded)
{
    // claimed, waiting for a long-message place, unfinished row, quiet s, s since a message
    const std::vector<PlaceCase> cases {
        { "idle newcomer, just arrived", { false, false, false, 0, 0 }, true, false },
        { "idle, silent 2 s", { false, false, false, 2, 2 }, true, true },
        { "a client's connection, silent for long", { true, false, false, 600, 600 }, false, false },
        { "a client's connection, row stalled", { true, false, true, 600, 600 }, false, false },
        { "row arriving now", { false, false, true, 0, 5 }, false, false },
        { "row quiet 10 s", { false, false, true, 10, 10 }, false, false },
        { "row quiet 11 s", { false, false, true, 11, 11 }, true, true },
        { "trickling, row unfinished 29 s", { false, false, true, 0, 29 }, false, false },
        { "trickling, row unfinished 30 s", { false, false, true, 0, 30 }, false, true },
        { "held back by the server, long", { false, true, true, 100, 100 }, false, false },
    };
    for (const PlaceCase& c : cases) {
        EXPECT_EQ(abandoned(c.facts), c.abandoned) << c.name;
        EXPECT_EQ(endableToMakeRoom(c.facts), c.endable) << c.name;
    }
}

struct ClosingCase {
    const char* name;
    bool peerClosed;
    bool endedToMakeRoom;
    std::int64_t secondsClosing;
    std::int64_t quietSeconds;
    bool over;
};

TEST(ConnectionPolicy, WhenAConnectionBeingEndedGoes)
{
    const std::vector<ClosingCase> cases {
        // peer closed, ended to make room, s closing, s quiet
        { "peer closed at once", true, false, 0, 0, true },
        { "just begun", false, false, 0, 0, false },
        { "turned away or abandoned: the grace from the end", false, false, 3, 0, true },
        { "made room, just begun", false, true, 0, 0, false },
        { "made room, silent since the end began", false, true, 3, 3, true },
        { "made room, silent, but the end began 2 s ago", false, true, 2, 60, false },
        { "made room, still delivering what it sent", false, true, 10, 0, false },
        { "made room, stopped delivering 3 s ago", false, true, 10, 3, true },
        { "made room, delivering for ever", false, true, 30, 0, true },
    };
    for (const ClosingCase& c : cases)
        EXPECT_EQ(closingOver(c.peerClosed, c.endedToMakeRoom, c.secondsClosing, c.quietSeconds), c.over)
            << c.name;
}

// Steps on one client's history: at time t, connection c delivers a row;
// is a line due?
struct Step {
    std::chrono::milliseconds at;
    std::uint64_t connection;
    bool due;
};

struct HistoryCase {
    const char* name;
    std::vector<Step> steps;
};

TEST(AssignmentReport, ALineWhenAConnectionIsNewOrReturnsAtMostEveryTenSeconds)
{
    const std::vector<HistoryCase> cases {
        { "first connection, then the same again",
            { { 0ms, 1, true }, { 100ms, 1, false }, { 20s, 1, false } } },
        { "two taking turns many times a second",
            { { 0ms, 1, true }, { 100ms, 2, false }, { 200ms, 1, false }, { 300ms, 2, false },
                { 400ms, 1, false } } },
        { "a second connection after ten seconds", { { 0ms, 1, true }, { 10s, 2, true } } },
        { "a second connection too soon is said with its first row after the interval",
            { { 0ms, 1, true }, { 5s, 2, false }, { 9s, 2, false }, { 10s, 2, true }, { 30s, 2, false } } },
        { "a return after the other held it long",
            { { 0ms, 1, true }, { 10s, 2, true }, { 20s, 1, true }, { 20500ms, 2, false } } },
        { "a return after a long hold, but too soon after the last line",
            { { 0ms, 1, true }, { 10s, 2, true }, { 14s, 1, false }, { 20s, 1, true } } },
        { "a line held back is dropped when the client moves on without merit",
            { { 0ms, 1, true }, { 5s, 2, false }, { 5100ms, 1, false }, { 20s, 1, false } } },
    };
    for (const HistoryCase& c : cases) {
        AssignmentHistory history;
        const DateTime start = ManualClock().now();
        for (const Step& s : c.steps)
            EXPECT_EQ(assignmentLineDue(history, s.connection, start + s.at), s.due)
                << c.name << " at " << s.at.count() << " ms";
    }
}

// A client that changes connections at every row for a minute gets a line
// or two, not one per change.
TEST(AssignmentReport, AFlappingClientWritesAFewLinesAMinute)
{
    AssignmentHistory history;
    const DateTime start = ManualClock().now();
    int lines = 0;
    for (int k = 0; k < 600; ++k)
        lines += assignmentLineDue(history, 1 + k % 2, start + k * 100ms) ? 1 : 0;
    EXPECT_EQ(lines, 1);
}

// A crowd at the door costs the own log two lines an episode: who went
// first, and at the end what followed.
TEST(PlacesShortEpisode, OneLineWhenItBeginsAndOneWhenItIsOver)
{
    PlacesShortEpisode episode(50, 60s);
    const DateTime t0 = ManualClock().now();
    EXPECT_FALSE(episode.close(t0).has_value());
    EXPECT_FALSE(episode.turnedAway(0, t0).has_value());
    const auto first = episode.turnedAway(1, t0);
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->rfind("all 50 places taken: 1 newcomer found no place", 0), 0u) << *first;
    EXPECT_FALSE(episode.ended("the connection from 127.0.0.1 (silent for 3 s)", t0 + 1s).has_value());
    EXPECT_FALSE(episode.turnedAway(2, t0 + 30s).has_value());
    EXPECT_FALSE(episode.close(t0 + 89s).has_value()) << "something happened 59 s ago";
    const auto last = episode.close(t0 + 90s);
    ASSERT_TRUE(last.has_value());
    EXPECT_NE(last->find(": 1 more connections ended to make room, 2 more newcomers found no place"),
        std::string::npos)
        << *last;
    EXPECT_FALSE(episode.open());

    // A new episode; the stop ends it at once, and one with nothing after
    // its first line needs no second.
    const auto again = episode.ended("the connection from 127.0.0.1 (silent for 3 s)", t0 + 100s);
    ASSERT_TRUE(again.has_value());
    EXPECT_NE(
        again->find("ended the connection from 127.0.0.1 (silent for 3 s) to make room"), std::string::npos);
    EXPECT_FALSE(episode.close(t0 + 101s, true).has_value());
    EXPECT_FALSE(episode.open());
}

} // namespace
} // namespace vesper
