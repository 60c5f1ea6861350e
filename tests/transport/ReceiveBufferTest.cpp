#include "ReceiveBuffer.h"

#include "BacklogLimits.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using vesper::ReceiveBuffer;

namespace {

// What a drained buffer may keep: what a connection held back at the pause
// mark holds.
constexpr std::size_t kKept = vesper::kBacklogPauseMark + vesper::kBacklogPauseMark / 2;

struct FramingCase {
    const char* name;
    std::vector<std::string> arrivals; // appended one after the other
    std::vector<std::string> messages; // what taking gives, in order
    std::string rest; // what stays untaken
};

std::vector<std::string> takeAll(ReceiveBuffer& buffer)
{
    std::vector<std::string> out;
    while (auto m = buffer.takeMessage())
        out.push_back(*m);
    return out;
}

} // namespace

TEST(ReceiveBuffer, CutsMessagesAtCrLfAcrossAnySplit)
{
    using namespace std::string_literals;
    const std::vector<FramingCase> cases = {
        { "two in one arrival", { "A\r\nB\r\n" }, { "A", "B" }, "" },
        { "CR at the end of one arrival, LF at the start of the next", { "A\r", "\nB\r\n" }, { "A", "B" },
            "" },
        { "byte by byte", { "h", "e", "y", "\r", "\n" }, { "hey" }, "" },
        { "lone CR and lone LF belong to the message", { "a\rb\nc\r\n" }, { "a\rb\nc" }, "" },
        { "NUL and high bytes kept", { "x\0y\xff\x80"s, "\r\n" }, { "x\0y\xff\x80"s }, "" },
        { "empty message is taken as empty text", { "\r\nA\r\n" }, { "", "A" }, "" },
        { "incomplete tail stays", { "A\r\nB\r" }, { "A" }, "B\r" },
        { "LF CR is no terminator", { "A\n\rB" }, {}, "A\n\rB" },
        { "CR CR LF ends after the first CR", { "A\r\r\n" }, { "A\r" }, "" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ReceiveBuffer buffer;
        for (const auto& a : c.arrivals)
            buffer.append(a);
        EXPECT_EQ(takeAll(buffer), c.messages);
        EXPECT_EQ(std::string(buffer.view()), c.rest);
    }
}

TEST(ReceiveBuffer, IncompleteMessageWaitsUntilItsTerminatorArrives)
{
    ReceiveBuffer buffer;
    buffer.append("A\r");
    EXPECT_FALSE(buffer.hasTerminator());
    EXPECT_FALSE(buffer.takeMessage());
    EXPECT_EQ(buffer.view(), "A\r");
    buffer.append("\nB");
    EXPECT_TRUE(buffer.hasTerminator());
    EXPECT_EQ(buffer.takeMessage(), "A");
    EXPECT_EQ(buffer.view(), "B");
    EXPECT_FALSE(buffer.hasTerminator());
}

// Interleaves appends and takes over a deep backlog so that compaction and the
// remembered search position are crossed many times; every message must come
// out whole and in order.
TEST(ReceiveBuffer, DeepBacklogComesOutInOrderThroughCompactions)
{
    ReceiveBuffer buffer;
    std::string stream;
    const int total = 200000;
    for (int i = 0; i < total; ++i)
        stream += "row " + std::to_string(i) + std::string(static_cast<std::size_t>(i % 97), '.') + "\r\n";

    int next = 0;
    std::size_t pos = 0;
    std::size_t step = 1;
    while (next < total) {
        if (pos < stream.size()) {
            const std::size_t n = std::min(step, stream.size() - pos);
            buffer.append(std::string_view(stream).substr(pos, n));
            pos += n;
            step = step * 7 % 5003 + 1; // uneven cuts, CR and LF often apart
        }
        // Take fewer messages than arrive for a while, so a backlog builds up.
        const int takes = pos < stream.size() ? 1 : total;
        for (int k = 0; k < takes; ++k) {
            auto m = buffer.takeMessage();
            if (!m)
                break;
            const std::string expected
                = "row " + std::to_string(next) + std::string(static_cast<std::size_t>(next % 97), '.');
            ASSERT_EQ(*m, expected);
            ++next;
        }
    }
    EXPECT_TRUE(buffer.empty());
    // A drained buffer gives back what a deep backlog made it hold beyond
    // what a connection held back at the pause mark holds.
    EXPECT_LE(buffer.capacity(), kKept);
}

// The way a connection is read while the server works it off: blocks arrive
// while the backlog is at or below the pause mark, and one message of about
// 9 KB is taken per cycle. Fifty such connections must not each hold double
// the mark.
TEST(ReceiveBuffer, HeldAtThePauseMarkItKeepsAtMostHalfTheMarkSpare)
{
    std::string message;
    for (int r = 0; message.size() < 9000; ++r)
        message += "3\tWrToLog\t0\t2024-06-01 12:00:00\trow " + std::to_string(r) + "\n";
    message.back() = '\r';
    message += '\n';
    const std::string_view stream = message;

    ReceiveBuffer buffer;
    std::size_t sent = 0;
    std::size_t largest = 0;
    for (int cycle = 0; cycle < 2000; ++cycle) {
        while (buffer.size() <= vesper::kBacklogPauseMark) {
            const std::size_t at = sent % stream.size();
            const std::size_t n = std::min(vesper::kReceiveBlockSize, stream.size() - at);
            buffer.append(stream.substr(at, n));
            sent += n;
        }
        ASSERT_EQ(buffer.takeMessage(), message.substr(0, message.size() - 2));
        largest = std::max(largest, buffer.capacity());
    }
    EXPECT_LE(largest, vesper::kBacklogPauseMark + vesper::kBacklogPauseMark / 2);
}

// A burst far above the mark, worked off down to a partial message: the rest
// stays, the memory the burst took goes.
TEST(ReceiveBuffer, DrainedToAShortRestItGivesBackWhatABurstMadeItHold)
{
    ReceiveBuffer buffer;
    const std::string row(78, 'r');
    for (int i = 0; i < 40000; ++i)
        buffer.append(row + "\r\n");
    buffer.append("partial");
    EXPECT_GE(buffer.capacity(), std::size_t { 40000 * 80 });
    int taken = 0;
    while (buffer.takeMessage())
        ++taken;
    EXPECT_EQ(taken, 40000);
    EXPECT_EQ(buffer.view(), "partial");
    EXPECT_LE(buffer.capacity(), kKept);
    buffer.append(" done\r\n");
    EXPECT_EQ(buffer.takeMessage(), "partial done");
}

// A busy connection is read up to the pause mark and emptied again cycle after
// cycle: the buffer keeps its memory between cycles instead of giving it back
// and growing anew (which faulted fresh pages in at every read), whether it is
// emptied exactly or down to the start of the next message.
TEST(ReceiveBuffer, EmptiedFromThePauseMarkItKeepsItsMemoryForTheNextCycle)
{
    const std::string row = std::string(78, 'r') + "\r\n";
    std::string block;
    while (block.size() + row.size() <= vesper::kReceiveBlockSize)
        block += row;
    for (const std::string rest : { "", "next" }) {
        SCOPED_TRACE("rest \"" + rest + "\"");
        ReceiveBuffer buffer;
        std::size_t kept = 0;
        for (int cycle = 0; cycle < 3; ++cycle) {
            while (buffer.size() <= vesper::kBacklogPauseMark)
                buffer.append(block);
            buffer.append(rest);
            if (cycle > 0) {
                EXPECT_EQ(buffer.capacity(), kept) << "cycle " << cycle;
            }
            while (buffer.takeMessage()) { }
            EXPECT_EQ(buffer.view(), rest);
            kept = buffer.capacity();
            EXPECT_GT(kept, vesper::kBacklogPauseMark);
            EXPECT_LE(kept, kKept);
        }
    }
}
