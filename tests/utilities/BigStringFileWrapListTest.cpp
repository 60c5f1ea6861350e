/*
 * Drives a list of buffered log files through its timed checks, its background writer, its lookup
 * and its forced flushes, on real files in a temporary folder. A test appends lines, moves a
 * manual clock instead of sleeping, asks the list to check or flush, then compares what is on disk
 * with what is still held in memory. To make a write fail, a test takes the file's lock through a
 * descriptor of its own. Lists are locals of the test bodies, so a list flushes on destruction
 * while the fixture's folder, clock and reports still exist.
 */
#include "BigStringFileWrapList.h"
#include "ReportCapture.h"
#include "TestSupport.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <memory>
#include <sys/file.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::chrono_literals;
using vesper::test::readFile;

class WrapListTest : public ::testing::Test {
protected:
    // The path is absolute, and the same text must be used to add a wrap and to find it again,
    // since the lookup compares whole names.
    std::string path(const std::string& name) const
    {
        return dir.filePath(QString::fromStdString(name)).toStdString();
    }
    // The first flush creates the file, so its mere presence tells that a wrap has been written.
    bool exists(const std::string& p) const { return ::access(p.c_str(), F_OK) == 0; }

    // Adds a wrap for name holding one buffered line.
    TBigStringFileWrap* addWith(
        TBigStringFileWrapList& list, const std::string& name, std::int32_t interval = 5)
    {
        list.reports = &reports;
        // The list owns the wrap; the raw pointer handed back is good only while the list keeps
        // it, so not after Clear.
        TBigStringFileWrap* wrap = list.Add(std::make_unique<TBigStringFileWrap>(path(name), interval));
        // The file's own name is its first line, so one flush leaves "w1.log" in w1.log. A
        // separator goes before a later line, not after the last: adding "more" gives
        // "w1.log\r\nmore".
        wrap->StringAppended(name);
        return wrap;
    }

    QTemporaryDir dir;
    vesper::ManualClock clock;
    // Must stay below clock: members are built in order and destroyed in reverse, so the clock
    // outlives the scope that refers to it.
    vesper::ScopedClock scopedClock { clock };
    vesper::test::ReportCapture reports;
};

TEST_F(WrapListTest, CheckNextHandlesOneWrapPerCallAndNPlusOneCallsAPass)
{
    TBigStringFileWrapList list;
    const std::vector<std::string> names = { "w0.log", "w1.log", "w2.log" };
    for (const auto& name : names)
        addWith(list, name);
    clock.advance(5500ms);

    // Each call flushes the next wrap that is due; the fourth only restarts.
    std::vector<int> indexAfter;
    // After call 0 only w0.log exists, after call 1 w0.log and w1.log, after call 2 all three.
    // Call 3 finds the index at 3, past the last wrap, and sets it back to 0 without a flush.
    for (int call = 0; call < 4; ++call) {
        list.CheckNext();
        indexAfter.push_back(list.nextCheckIndex);
        for (std::size_t w = 0; w < names.size(); ++w)
            EXPECT_EQ(exists(path(names[w])), static_cast<int>(w) < std::min(call + 1, 3)) << "call " << call;
    }
    EXPECT_EQ(indexAfter, (std::vector<int> { 1, 2, 3, 0 }));

    // Not due again until 5 s after those flushes.
    list.at(1)->StringAppended("more");
    // The interval is 5 s and counts from the last flush: at 4.9 s a whole pass leaves the line
    // waiting, and 100 ms later, at exactly 5 s, it is due. Four calls are needed to be sure that
    // wrap 1 had its turn.
    clock.advance(4900ms);
    for (int call = 0; call < 4; ++call)
        list.CheckNext();
    EXPECT_EQ(readFile(path("w1.log")), "w1.log");
    clock.advance(100ms);
    for (int call = 0; call < 4; ++call)
        list.CheckNext();
    EXPECT_EQ(readFile(path("w1.log")), "w1.log\r\nmore");
}

TEST_F(WrapListTest, CheckAllStopsOnceAFlushTookItsBudgetAndGoesOnFromTheNextFile)
{
    TBigStringFileWrapList list;
    const std::vector<std::string> names = { "w0.log", "w1.log", "w2.log" };
    for (const auto& name : names)
        addWith(list, name);
    clock.advance(5500ms);
    // No time at all: one flush a call, the files in turn, until a call
    // finds nothing due.
    std::vector<bool> whole;
    for (int call = 0; call < 4; ++call) {
        // The result tells whether the call got through everything due. A budget of 0 ns is used
        // up by the first flush, so the three calls that write return false, the one for the last
        // file included; only the fourth, with nothing left to do, returns true.
        whole.push_back(list.CheckAll(0ns));
        for (std::size_t w = 0; w < names.size(); ++w)
            EXPECT_EQ(exists(path(names[w])), static_cast<int>(w) <= std::min(call, 2)) << "call " << call;
    }
    EXPECT_EQ(whole, (std::vector<bool> { false, false, false, true }));
    // With time, every file due in one call.
    for (const auto& name : names)
        list.FindByFileName(path(name))->StringAppended("more");
    clock.advance(5500ms);
    EXPECT_TRUE(list.CheckAll());
    for (const auto& name : names)
        EXPECT_EQ(readFile(path(name)), name + "\r\nmore");
}

TEST_F(WrapListTest, WithAWriterBusyFilesAreHandedOverAndCountUntilWritten)
{
    TBigStringFileWrapList list;
    list.writeInBackground();
    TBigStringFileWrap* busy = addWith(list, "busy.log");
    TBigStringFileWrap* quiet = addWith(list, "quiet.log");
    std::string expected = "busy.log";
    const std::string line(100, 'b');
    // The size alone must make this file busy: the clock has not moved, so no timed flush can be
    // what CheckAll acts on.
    while (busy->buffer.pendingBytes() < TBigStringFileWrapList::writeBehindBytes) {
        busy->StringAppended(line);
        expected += "\r\n" + line;
    }
    // Taken before the hand-over, with the lines of both files in it. The same figure afterwards,
    // with an empty buffer, shows that bytes on their way to the disk still take up budget.
    const std::size_t held = list.budget().held;
    // Not due yet, but busy: handed over, and counted until written.
    list.CheckAll();
    EXPECT_TRUE(busy->writing());
    EXPECT_TRUE(busy->buffer.empty());
    EXPECT_EQ(list.budget().held, held);
    list.waitForWrites();
    // This check comes after the wait, so the finished write has been taken in by the time
    // writing() and the budget are looked at; what remains counted is the one line of quiet.log.
    list.CheckAll();
    EXPECT_FALSE(busy->writing());
    EXPECT_EQ(readFile(path("busy.log")), expected);
    EXPECT_EQ(list.budget().held, quiet->heldBytes());
    // A quiet file's timed flush goes to the writer too.
    clock.advance(5500ms);
    list.CheckAll();
    list.waitForWrites();
    EXPECT_EQ(readFile(path("quiet.log")), "quiet.log");
    EXPECT_FALSE(list.behind());
}

TEST_F(WrapListTest, BehindCountsTheFilesThatAreWrittenOnly)
{
    TBigStringFileWrapList list;
    TBigStringFileWrap* failing = addWith(list, "failing.log");
    std::vector<TBigStringFileWrap*> healthy;
    for (int n = 0; n < 5; ++n)
        healthy.push_back(addWith(list, "healthy" + std::to_string(n) + ".log"));
    // Another program holds the failing file's lock: its writes fail.
    const std::string failingPath = path("failing.log");
    // flock locks belong to the open file, not to the process, so this descriptor shuts out the
    // wrap's own opening of the same file even within one process.
    const int lockFd = ::open(failingPath.c_str(), O_RDWR | O_CREAT, 0644);
    ASSERT_GE(lockFd, 0);
    ASSERT_EQ(::flock(lockFd, LOCK_EX), 0);
    // The failure has to happen before the buffer is filled: until a write has failed, nothing
    // sets this file apart from the healthy ones.
    EXPECT_FALSE(failing->BufferFlushed());
    const std::string line(1000, 'x');
    // Stops at the first line that reaches the mark, so a file may end up to one line above it.
    const auto fill = [&line](TBigStringFileWrap& wrap, std::size_t bytes) {
        while (wrap.heldBytes() < bytes)
            wrap.StringAppended(line);
    };
    // The failing file holds more than half of what a file may: it drops
    // its own rows, and holds no other file up.
    fill(*failing, TBigStringFileWrap::holdLimitBytes / 2 + 1000);
    EXPECT_FALSE(list.behind());
    // Files that are written holding half the budget: the disk is behind.
    const std::size_t each = TBigStringFileWrapList::heldLimitBytes / 2 / healthy.size() + 1000;
    for (TBigStringFileWrap* wrap : healthy)
        fill(*wrap, each);
    EXPECT_TRUE(list.behind());
    // One file written leaves four holding about a tenth each, some 40 percent of the budget and
    // below the half again. What the failing file holds is still there and does not count.
    EXPECT_TRUE(healthy[0]->BufferFlushed());
    EXPECT_FALSE(list.behind());
    ::close(lockFd);
}

TEST_F(WrapListTest, CheckNextWithAnIndexOutOfRangeOnlyRestarts)
{
    // With no wraps, index 0 is already past the end, so the call must not reach for an element.
    TBigStringFileWrapList empty;
    empty.CheckNext();
    EXPECT_EQ(empty.nextCheckIndex, 0);

    TBigStringFileWrapList list;
    addWith(list, "a.log");
    clock.advance(10s);
    // With one wrap only index 0 is valid; 1 is what a finished pass leaves behind. The file is
    // long overdue, so its absence proves that the call restarted without checking anything.
    for (int index : { -3, 1, 7 }) {
        list.nextCheckIndex = index;
        list.CheckNext();
        EXPECT_EQ(list.nextCheckIndex, 0);
        EXPECT_FALSE(exists(path("a.log")));
    }
    list.CheckNext();
    EXPECT_EQ(list.nextCheckIndex, 1);
    EXPECT_TRUE(exists(path("a.log")));
}

// Names are compared as whole text with no path clean-up, so "./", a relative path or a trailing
// blank finds nothing.
TEST_F(WrapListTest, FindByFileNameIgnoresTheCaseOfAToZOnly)
{
    TBigStringFileWrapList list;
    TBigStringFileWrap* first = list.Add(std::make_unique<TBigStringFileWrap>("/var/log/Client3.log", 5));
    // UTF-8 bytes in hex. An escape runs on through every hex digit that follows, so a letter from
    // a to f right behind one would be swallowed; t, T and the dot end it.
    TBigStringFileWrap* accented
        = list.Add(std::make_unique<TBigStringFileWrap>("/var/log/\xc3\xa9t\xc3\xa9.log", 5));
    struct Case {
        std::string name;
        TBigStringFileWrap* found;
    };
    const std::vector<Case> cases = {
        { "/var/log/Client3.log", first },
        { "/VAR/LOG/CLIENT3.LOG", first },
        { "/var/log/client3.log", first },
        { "/var/log/./Client3.log", nullptr },
        { "log/Client3.log", nullptr },
        { "/var/log/Client3.log ", nullptr },
        { "/var/log/\xc3\xa9t\xc3\xa9.log", accented },
        { "/VAR/LOG/\xc3\xa9T\xc3\xa9.LOG", accented },
        { "/var/log/\xc3\x89t\xc3\x89.log", nullptr }, // other letters keep their case
        { "", nullptr },
    };
    for (const auto& c : cases)
        EXPECT_EQ(list.FindByFileName(c.name), c.found) << c.name;
}

TEST_F(WrapListTest, FlushAllGoesOnPastAWrapThatFails)
{
    TBigStringFileWrapList list;
    addWith(list, "a.log", 0);
    TBigStringFileWrap* locked = addWith(list, "b.log", 0);
    addWith(list, "c.log", 0);
    // Creates b.log, which the open below needs as it does not ask for creation, and leaves only
    // "second" to wait behind the lock.
    ASSERT_TRUE(locked->BufferFlushed());
    locked->StringAppended("second");
    const int lockFd = ::open(path("b.log").c_str(), O_RDWR);
    ASSERT_EQ(::flock(lockFd, LOCK_EX), 0);

    // The failing wrap sits in the middle, so c.log shows that the loop went on and b.log that its
    // line was kept, not half written.
    list.FlushAll();
    EXPECT_EQ(readFile(path("a.log")), "a.log");
    EXPECT_EQ(readFile(path("b.log")), "b.log");
    EXPECT_EQ(readFile(path("c.log")), "c.log");
    EXPECT_EQ(locked->buffer.count(), 1);
    // The failed flush and the same in plain words.
    EXPECT_EQ(reports.lines.count(), 2);

    ::close(lockFd);
    list.FlushAll();
    EXPECT_EQ(readFile(path("b.log")), "b.log\r\nsecond");
}

// Interval 0 means no timed flush, so these files can only come from Clear or the destructor. The
// inner block ends the list's life before c.log is read, and c.log also shows that a cleared list
// takes new wraps.
TEST_F(WrapListTest, ClearAndDestructionFlushEveryWrap)
{
    {
        TBigStringFileWrapList list;
        addWith(list, "a.log", 0);
        addWith(list, "b.log", 0);
        list.Clear();
        EXPECT_EQ(list.count(), 0);
        EXPECT_EQ(readFile(path("a.log")), "a.log");
        EXPECT_EQ(readFile(path("b.log")), "b.log");

        addWith(list, "c.log", 0);
        EXPECT_FALSE(exists(path("c.log")));
    }
    EXPECT_EQ(readFile(path("c.log")), "c.log");
}

TEST_F(WrapListTest, ContentText)
{
    TBigStringFileWrapList list;
    EXPECT_EQ(list.GetContentStr(), ">> content of TBigStringFileWrapList: 0\r\n");
    addWith(list, "a.log", 0);
    // Added without a line, to show a wrap with zero counts. Each wrap's text ends in one CR LF
    // and the list adds another, hence the blank line after each entry.
    list.Add(std::make_unique<TBigStringFileWrap>(path("b.log"), 0));
    EXPECT_EQ(list.GetContentStr(),
        ">> content of TBigStringFileWrapList: 2\r\n"
        "fileName: "
            + path("a.log")
            + "\r\nbuffer.Count: 1\r\ncontainedStrCount: 1\r\n\r\n"
              "fileName: "
            + path("b.log") + "\r\nbuffer.Count: 0\r\ncontainedStrCount: 0\r\n\r\n");
}

} // namespace

// Twenty files each given a row of almost 4 MiB hold more than the shared
// bound: the files that hold the most are written to make room, and no row
// is dropped on a disk that takes every write.
TEST_F(WrapListTest, AFullBudgetWritesTheFilesThatHoldTheMostInsteadOfDropping)
{
    TBigStringFileWrapList list;
    list.reports = &reports;
    // Twenty of these rows come to nearly 80 MiB.
    const std::string row((std::size_t { 4 } << 20) - 64, 'r');
    std::vector<TBigStringFileWrap*> wraps;
    for (int i = 0; i < 20; ++i)
        wraps.push_back(
            list.Add(std::make_unique<TBigStringFileWrap>(path("f" + std::to_string(i) + ".log"), 5)));
    for (int i = 0; i < 20; ++i)
        EXPECT_TRUE(wraps[static_cast<std::size_t>(i)]->StringAppended(row)) << i;
    // The bound must hold right after the last append, before FlushAll empties the buffers and
    // would hide an overrun.
    EXPECT_LE(list.budget().held, TBigStringFileWrapList::heldLimitBytes);
    list.FlushAll();
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(wraps[static_cast<std::size_t>(i)]->droppedTexts(), 0u) << i;
        // One row in a new file has no separator, so the size is exactly the row's; a lost or
        // repeated write would change it.
        EXPECT_EQ(vesper::test::readFile(path("f" + std::to_string(i) + ".log")).size(), row.size()) << i;
    }
    EXPECT_EQ(reports.lines.count(), 0);
}
