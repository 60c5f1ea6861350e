/*
 * Checks how a bounded queue of rows turns into messages and how it accounts for rows it had to
 * refuse. The tests push short rows, take batches under chosen limits, and compare the message
 * text, the rows and the counters. Limits are set so that one byte or one place decides the
 * result, which makes the numbers in each test depend on each other.
 */
#include "vesper/client/SendQueue.h"

#include <gtest/gtest.h>

using vesper::client::SendQueue;

namespace {

// The second argument builds the text of a report from the number of dropped rows, so a report is
// easy to spot among drained rows.
SendQueue makeQueue(std::size_t maxRows, std::size_t maxBytes = 1 << 20)
{
    return SendQueue({ maxRows, maxBytes }, [](std::uint64_t n) { return "dropped " + std::to_string(n); });
}

// Empties the queue and returns the rows in order across batches. The loop ends because a batch
// takes at least one row, however small the limit.
std::vector<std::string> drain(SendQueue& q, std::size_t maxMessage = 1 << 20)
{
    std::vector<std::string> out;
    while (!q.empty()) {
        auto batch = q.takeBatch(maxMessage);
        out.insert(out.end(), batch.rows.begin(), batch.rows.end());
    }
    return out;
}

} // namespace

TEST(ClientSendQueue, BatchIsRowsJoinedByLfEndedByCrLf)
{
    auto q = makeQueue(10);
    q.push("a");
    q.push("bb");
    q.push("ccc");
    auto batch = q.takeBatch(1000, "life");
    EXPECT_EQ(batch.message, "life\na\nbb\nccc\r\n");
    EXPECT_EQ(batch.rows, (std::vector<std::string> { "a", "bb", "ccc" }));
    EXPECT_TRUE(q.empty());
    EXPECT_EQ(q.bytes(), 0u);

    // With no rows queued, the leading row still makes a message; without it the batch is empty.
    EXPECT_EQ(q.takeBatch(1000, "life").message, "life\r\n");
    EXPECT_TRUE(q.takeBatch(1000).empty());

    // A row asked after the rows goes last, with or without rows before it.
    q.push("d");
    EXPECT_EQ(q.takeBatch(1000, "life", "ask").message, "life\nd\nask\r\n");
    EXPECT_EQ(q.takeBatch(1000, {}, "ask").message, "ask\r\n");
    EXPECT_EQ(q.takeBatch(1000, "life", "ask").message, "life\nask\r\n");
}

TEST(ClientSendQueue, BatchStaysWithinTheMessageLimitButAlwaysTakesOneRow)
{
    auto q = makeQueue(100);
    for (int i = 0; i < 12; ++i)
        q.push(std::string(9, static_cast<char>('0' + i))); // 9 bytes + LF each
    // 9 + (3 * 10) + CR LF = 41: four rows fit in 41, not in 40.
    EXPECT_EQ(q.takeBatch(41).rows.size(), 4u);
    EXPECT_EQ(q.takeBatch(40).rows.size(), 3u);
    // The rows before and after take their room, LF included: "ab", two rows
    // and "xyz" make 3 + 20 + 3 + 2 = 28.
    EXPECT_EQ(q.takeBatch(27, "ab", "xyz").rows.size(), 1u);
    EXPECT_EQ(q.takeBatch(28, "ab", "xyz").rows.size(), 2u);
    // The batches above took 4 + 3 + 1 + 2 = 10 rows, so the next is the eleventh, nine times the
    // character after '9', a colon. It needs 11 bytes with CR LF and is taken despite the limit of
    // 5.
    auto big = q.takeBatch(5);
    EXPECT_EQ(big.rows.size(), 1u);
    EXPECT_EQ(big.message, ":::::::::\r\n");
    EXPECT_EQ(q.rows(), 1u);
}

TEST(ClientSendQueue, FullQueueDropsAndTheReportGoesWhereTheRowsWentMissing)
{
    auto q = makeQueue(3);
    EXPECT_TRUE(q.push("r1"));
    EXPECT_TRUE(q.push("r2"));
    EXPECT_TRUE(q.push("r3"));
    EXPECT_FALSE(q.push("lost1"));
    EXPECT_FALSE(q.push("lost2"));
    EXPECT_EQ(q.unreportedDrops(), 2u);

    q.takeBatch(1000); // everything out
    EXPECT_TRUE(q.push("r4"));
    EXPECT_TRUE(q.push("r5"));
    // The report stands before r4, at the place where the lost rows would have been.
    EXPECT_EQ(drain(q), (std::vector<std::string> { "dropped 2", "r4", "r5" }));
    EXPECT_EQ(q.droppedTotal(), 2u);
    EXPECT_EQ(q.unreportedDrops(), 0u);
    // Six matches the five accepted rows plus the report; the two refused pushes are not in it.
    EXPECT_EQ(q.pushedTotal(), 6u);
}

TEST(ClientSendQueue, AReportNeedsRoomOfItsOwn)
{
    auto q = makeQueue(2);
    q.push("r1");
    q.push("r2");
    EXPECT_FALSE(q.push("lost"));
    // "r1" with CR LF is 4 bytes, over the limit of 3, so just the one guaranteed row leaves.
    q.takeBatch(3); // takes r1 only: one free place, but report and row need two
    EXPECT_FALSE(q.push("lost too"));
    q.takeBatch(3);
    // Both places are free now, which is exactly enough for the report of the two losses and r3.
    EXPECT_TRUE(q.push("r3"));
    EXPECT_EQ(drain(q), (std::vector<std::string> { "dropped 2", "r3" }));
}

// Two rows of five bytes fill the limit exactly and are accepted; one byte more is refused. The
// total of 10 shows that line ends are not counted.
TEST(ClientSendQueue, ByteLimitCountsToo)
{
    auto q = makeQueue(100, 10);
    EXPECT_TRUE(q.push("12345"));
    EXPECT_TRUE(q.push("12345"));
    EXPECT_FALSE(q.push("1"));
    EXPECT_EQ(q.bytes(), 10u);
}

TEST(ClientSendQueue, GivenBackRowsGoFirstInTheirOrderEvenBeyondTheLimit)
{
    auto q = makeQueue(3);
    q.push("a");
    q.push("b");
    auto batch = q.takeBatch(1000);
    q.push("c");
    q.push("d");
    q.push("e");
    // The queue is full with c, d and e, yet a and b must return, making five rows where three are
    // allowed.
    q.giveBack(std::move(batch.rows));
    EXPECT_EQ(q.rows(), 5u);
    // Being over the limit, the queue refuses new rows. No push is accepted after this one, and
    // the drained rows hold no report of it.
    EXPECT_FALSE(q.push("f"));
    EXPECT_EQ(drain(q), (std::vector<std::string> { "a", "b", "c", "d", "e" }));
}
