#include "BigStringFileWrap.h"
#include "ExclusiveFile.h"
#include "ReportCapture.h"
#include "StringList.h"
#include "TestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <sys/file.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::chrono_literals;
using vesper::test::readFile;
using vesper::test::writeFile;

const std::string flushReport = ">!exception TBigStringFileWrap.BufferFlushed> ";

// Compares file contents without printing megabytes when they differ.
::testing::AssertionResult sameBytes(const std::string& actual, const std::string& expected)
{
    if (actual == expected)
        return ::testing::AssertionSuccess();
    const auto diff = std::mismatch(actual.begin(), actual.end(), expected.begin(), expected.end());
    return ::testing::AssertionFailure() << "sizes " << actual.size() << " and " << expected.size()
                                         << ", first difference at byte " << (diff.first - actual.begin());
}

bool startsWith(const std::string& text, const std::string& prefix)
{
    return text.rfind(prefix, 0) == 0;
}

class WrapTest : public ::testing::Test {
protected:
    void TearDown() override { vesper::ExclusiveFile::setWriteFunction({}); }

    std::string path(const std::string& name) const
    {
        return dir.filePath(QString::fromStdString(name)).toStdString();
    }
    bool exists(const std::string& p) const { return ::access(p.c_str(), F_OK) == 0; }

    // Lets `budget` more bytes reach files, then fails every write with err,
    // the way a disk that fills up stops a write part-way.
    static void limitWrites(std::size_t budget, int err = ENOSPC)
    {
        auto left = std::make_shared<std::size_t>(budget);
        vesper::ExclusiveFile::setWriteFunction(
            [left, err](int fd, const void* data, std::size_t size) -> ssize_t {
                if (*left == 0) {
                    errno = err;
                    return -1;
                }
                const ssize_t n = ::write(fd, data, std::min(size, *left));
                if (n > 0)
                    *left -= static_cast<std::size_t>(n);
                return n;
            });
    }

    QTemporaryDir dir;
    vesper::ManualClock clock;
    vesper::ScopedClock scopedClock { clock };
    vesper::test::ReportCapture reports;
};

TEST_F(WrapTest, FlushWritesTheFileForm)
{
    struct Case {
        const char* label;
        std::optional<std::string> initial; // none: no file yet
        std::vector<std::vector<std::string>> flushes;
        std::string expected;
        std::uint32_t startCount;
        std::uint32_t endCount;
    };
    const std::vector<Case> cases = {
        { "missing file, then a later flush", std::nullopt, { { "a", "b", "c" }, { "d" } },
            "a\r\nb\r\nc\r\nd", 0, 4 },
        { "empty file, empty first line writes nothing", "", { { "", "x" } }, "x", 0, 2 },
        { "empty file, empty first line alone", "", { { "" }, { "x" } }, "x", 0, 2 },
        { "file with lines", "a\r\nb", { { "c" } }, "a\r\nb\r\nc", 2, 3 },
        { "file ending in CR LF", "a\r\nb\r\n", { { "c" } }, "a\r\nb\r\n\r\nc", 2, 3 },
        { "texts with line breaks", std::nullopt, { { "x\r\ny\r\n", "p\rq\nr" } }, "x\r\ny\r\np\r\nq\r\nr", 0,
            5 },
        { "empty line between lines", std::nullopt, { { "a", "", "b" } }, "a\r\n\r\nb", 0, 3 },
        { "past maxLineNb nothing is cut", "1\r\n2", { { "3", "4", "5" } }, "1\r\n2\r\n3\r\n4\r\n5", 2, 5 },
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string file = path("form" + std::to_string(n++) + ".log");
        if (c.initial)
            writeFile(file, *c.initial);
        TBigStringFileWrap wrap(file, 5, reports);
        wrap.maxLineNb = 2;
        wrap.toCutLines = 1;
        EXPECT_EQ(wrap.containedStrCount, c.startCount);
        for (const auto& group : c.flushes) {
            for (const auto& text : group)
                EXPECT_TRUE(wrap.StringAppended(text));
            EXPECT_TRUE(wrap.BufferFlushed());
            EXPECT_TRUE(wrap.buffer.empty());
        }
        EXPECT_EQ(readFile(file), c.expected);
        EXPECT_EQ(wrap.containedStrCount, c.endCount);
        EXPECT_TRUE(wrap.supervisedFile.fileExists);
        EXPECT_EQ(wrap.supervisedFile.fileSize, static_cast<std::int64_t>(c.expected.size()));
    }
    EXPECT_EQ(reports.lines.count(), 0);
}

TEST_F(WrapTest, StringAppendedCutsTextIntoLines)
{
    struct Case {
        std::string text;
        std::vector<std::string> lines;
    };
    const std::vector<Case> cases = {
        { "x\r\ny\r\n", { "x", "y" } },
        { "", { "" } },
        { "\r\n", { "" } },
        { "a\rb\nc\r\n\r\nd", { "a", "b", "c", "", "d" } },
        { std::string("a\0b\r\nc", 6), { "a" } },
        { std::string("\0z", 2), {} },
        { "a\r", { "a" } },
        { "\n\n", { "", "" } },
        { "\r\r\n", { "", "" } },
        { "\n\rx", { "", "", "x" } },
        // Longer than the buffer's chunks: a line may span several.
        { std::string(150000, 'L') + "\r\nz", { std::string(150000, 'L'), "z" } },
    };
    for (const auto& c : cases) {
        TBigStringFileWrap wrap(path("append.log"), 5, reports);
        wrap.StringAppended("before");
        const std::uint32_t count = wrap.containedStrCount;
        EXPECT_TRUE(wrap.StringAppended(c.text));
        std::vector<std::string> expected { "before" };
        expected.insert(expected.end(), c.lines.begin(), c.lines.end());
        EXPECT_EQ(wrap.buffer.lines(), expected);
        EXPECT_EQ(wrap.buffer.count(), static_cast<int>(expected.size()));
        EXPECT_EQ(wrap.containedStrCount, count + c.lines.size());
        // The string list's whole-text rules give the same lines.
        if (!c.text.empty()) {
            vesper::StringList list;
            list.append("before");
            list.setText(list.text() + c.text);
            EXPECT_EQ(list.lines(), expected);
        }
        wrap.buffer.clear(); // nothing of this case reaches the file
    }
    EXPECT_FALSE(exists(path("append.log")));
}

TEST_F(WrapTest, LineCountOfAnExistingFile)
{
    const std::string x49999(49999, 'x');
    struct Case {
        const char* label;
        std::optional<std::string> content;
        std::uint32_t lines;
    };
    const std::vector<Case> cases = {
        { "missing", std::nullopt, 0 },
        { "empty", "", 0 },
        { "one line", "a", 1 },
        { "wrap form", "a\r\nb", 2 },
        { "ending in CR LF", "a\r\nb\r\n", 2 },
        { "only CR LF", "\r\n", 1 },
        { "lone CR and LF are no line ends", "a\nb\rc", 1 },
        { "CR LF at an odd offset", "abc\r\nd", 2 },
        { "CR LF across the 50000-byte chunk", x49999 + "\r\ny", 2 },
        { "CR LF starting a chunk", x49999 + "x\r\n", 1 },
        { "CR ending a chunk, no LF", x49999 + "\rz", 1 },
        { "doubled breaks", "\r\r\n\n", 2 },
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string file = path("count" + std::to_string(n++) + ".log");
        if (c.content)
            writeFile(file, *c.content);
        TBigStringFileWrap wrap(file, 5, reports);
        EXPECT_EQ(wrap.containedStrCount, c.lines);
        EXPECT_EQ(wrap.GetActualStrCount(), c.lines);
        EXPECT_FALSE(wrap.parsing);
    }
    // A folder of that name is no file: no line, and no failed scan.
    const std::string folder = path("folder.log");
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(folder)));
    TBigStringFileWrap onFolder(folder, 5, reports);
    EXPECT_FALSE(onFolder.supervisedFile.fileExists);
    EXPECT_EQ(onFolder.containedStrCount, 0u);
    EXPECT_EQ(reports.lines.count(), 0);
}

TEST_F(WrapTest, AFailedFlushKeepsEveryLineUntilTheCauseIsGone)
{
    enum class Cause { LockHeld, MissingFolder, PathIsAFolder, WritesRefused };
    struct Case {
        const char* label;
        Cause cause;
        const char* name;
        std::string initial;
    };
    // Tests run as root, which writes a file whatever its mode says: a write
    // refused with EROFS through the seam stands for the read-only file, and a
    // folder where the file should be for a path that cannot be opened at all.
    const std::vector<Case> cases = {
        { "lock held by another opener", Cause::LockHeld, "locked.log", "old" },
        { "folder missing", Cause::MissingFolder, "nodir/f.log", "" },
        { "a folder where the file should be", Cause::PathIsAFolder, "isdir.log", "" },
        { "every write refused", Cause::WritesRefused, "readonly.log", "old" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string file = path(c.name);
        if (!c.initial.empty())
            writeFile(file, c.initial);
        int lockFd = -1;
        TBigStringFileWrap wrap(file, 5, reports);
        const std::uint32_t startCount = wrap.containedStrCount;
        switch (c.cause) {
        case Cause::LockHeld:
            lockFd = ::open(file.c_str(), O_RDWR);
            ASSERT_EQ(::flock(lockFd, LOCK_EX | LOCK_NB), 0);
            break;
        case Cause::MissingFolder:
            break;
        case Cause::PathIsAFolder:
            ASSERT_TRUE(QDir().mkpath(QString::fromStdString(file)));
            break;
        case Cause::WritesRefused:
            limitWrites(0, EROFS);
            break;
        }
        wrap.StringAppended("a");
        wrap.StringAppended("b");
        reports.lines.clear();

        EXPECT_FALSE(wrap.BufferFlushed());
        EXPECT_FALSE(wrap.BufferFlushed()) << "a second try fails the same way";
        // Each failure: the report, and a plain line saying which file, why and what to do.
        ASSERT_EQ(reports.lines.count(), 4);
        EXPECT_TRUE(startsWith(reports.lines.get(0), flushReport)) << reports.lines.get(0);
        EXPECT_TRUE(startsWith(reports.lines.get(1), ">!log file " + file + " could not be written ("))
            << reports.lines.get(1);
        EXPECT_EQ(wrap.buffer.lines(), (std::vector<std::string> { "a", "b" }));
        EXPECT_TRUE(wrap.unwrittenBytes().empty());
        EXPECT_EQ(wrap.containedStrCount, startCount + 2);
        if (c.cause != Cause::PathIsAFolder) {
            EXPECT_EQ(exists(file) ? readFile(file) : std::string(), c.initial);
        }

        switch (c.cause) {
        case Cause::LockHeld:
            ::close(lockFd);
            break;
        case Cause::MissingFolder:
            ASSERT_TRUE(QDir().mkpath(QFileInfo(QString::fromStdString(file)).path()));
            break;
        case Cause::PathIsAFolder:
            ASSERT_TRUE(QDir().rmdir(QString::fromStdString(file)));
            break;
        case Cause::WritesRefused:
            vesper::ExclusiveFile::setWriteFunction({});
            break;
        }
        wrap.StringAppended("c");
        EXPECT_TRUE(wrap.BufferFlushed());
        EXPECT_EQ(readFile(file), c.initial.empty() ? "a\r\nb\r\nc" : c.initial + "\r\na\r\nb\r\nc");
        EXPECT_EQ(wrap.GetActualStrCount(), wrap.containedStrCount);
    }
}

TEST_F(WrapTest, AWriteStoppedPartWayIsFinishedByTheNextFlush)
{
    // More empty lines than fit the buffer's first chunk.
    const auto manyEmptyThen = [](std::vector<std::string> rest) {
        std::vector<std::string> lines(3000);
        lines.insert(lines.end(), rest.begin(), rest.end());
        return lines;
    };
    struct Case {
        const char* label;
        std::string initial;
        std::vector<std::string> lines;
        std::size_t budget; // bytes that reach the file before the disk is full
    };
    // Whole output for initial "old" and alpha, beta, gamma:
    // "\r\nalpha\r\nbeta\r\ngamma" (20 bytes).
    const std::vector<Case> cases = {
        { "nothing written", "old", { "alpha", "beta", "gamma" }, 0 },
        { "between CR and LF", "old", { "alpha", "beta", "gamma" }, 1 },
        { "separator written, line not", "old", { "alpha", "beta", "gamma" }, 2 },
        { "middle of a line", "old", { "alpha", "beta", "gamma" }, 4 },
        { "at the end of a line", "old", { "alpha", "beta", "gamma" }, 7 },
        { "middle of the next separator", "old", { "alpha", "beta", "gamma" }, 8 },
        { "all but the last byte", "old", { "alpha", "beta", "gamma" }, 19 },
        { "empty file, first line empty", "", { "", "a", "b" }, 1 },
        { "empty file, nothing written", "", { "a", "b" }, 0 },
        { "empty file, many empty lines first, nothing written", "", manyEmptyThen({ "a", "b" }), 0 },
        { "empty file, many empty lines first", "", manyEmptyThen({ "a", "b" }), 2 },
        { "stopped in a line longer than a chunk", "old", { "alpha", std::string(100000, 'L'), "omega" },
            70000 },
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string file = path("stop" + std::to_string(n++) + ".log");
        writeFile(file, c.initial);
        TBigStringFileWrap wrap(file, 5, reports);
        std::string whole = c.initial;
        std::vector<std::size_t> starts; // where each line's bytes begin in the file
        for (const auto& line : c.lines) {
            wrap.StringAppended(line);
            if (!whole.empty() || !line.empty())
                starts.push_back(whole.size()); // an empty line into an empty file has none
            if (!whole.empty())
                whole += "\r\n";
            whole += line;
        }
        starts.push_back(whole.size()); // the end, for the search below
        reports.lines.clear();
        limitWrites(c.budget);
        EXPECT_FALSE(wrap.BufferFlushed());
        ASSERT_EQ(reports.lines.count(), 2);
        EXPECT_EQ(reports.lines.get(0), flushReport + "cannot write " + file + ": No space left on device");
        EXPECT_EQ(reports.lines.get(1),
            ">!log file " + file
                + " could not be written (No space left on device): its rows wait in memory"
                  " and go to it once it can be written; when its buffer is full, newer rows are dropped and"
                  " counted. Free space on the disk, or let the server write to "
                + file.substr(0, file.rfind('/') + 1));
        EXPECT_EQ(readFile(file), whole.substr(0, c.initial.size() + c.budget));

        // Lines of which nothing reached the file stay lines (and count in
        // the content text); the rest of the line the write stopped in is
        // kept as bytes.
        const std::size_t stop = c.initial.size() + c.budget;
        const auto notBegun = [&](std::size_t at) { return at >= stop; };
        EXPECT_EQ(std::count_if(starts.begin(), starts.end() - 1, notBegun), wrap.buffer.count());
        EXPECT_EQ(stop + wrap.unwrittenBytes().size(), *std::find_if(starts.begin(), starts.end(), notBegun));

        // A line taken after the stop goes behind everything before it.
        vesper::ExclusiveFile::setWriteFunction({});
        wrap.StringAppended("late");
        EXPECT_TRUE(wrap.BufferFlushed());
        EXPECT_EQ(readFile(file), whole + "\r\nlate");
        EXPECT_TRUE(wrap.buffer.empty());
        EXPECT_TRUE(wrap.unwrittenBytes().empty());
    }
}

TEST_F(WrapTest, AWriteOnTheWritersThreadGivesBackWhatItCouldNotWriteBeforeLaterLines)
{
    // Whole output for "old" and alpha, beta, gamma: "old\r\nalpha\r\nbeta\r\ngamma";
    // budget: bytes that reach the file before the disk is full (none: no limit).
    const std::string whole = "old\r\nalpha\r\nbeta\r\ngamma";
    const std::optional<std::size_t> budgets[] = { std::nullopt, 0, 1, 4, 8, 19 };
    vesper::LogWriter writer;
    int n = 0;
    for (const auto& budget : budgets)
        for (const bool lateLine : { false, true }) {
            SCOPED_TRACE(
                "budget " + (budget ? std::to_string(*budget) : "none") + (lateLine ? ", late line" : ""));
            const std::string file = path("behind" + std::to_string(n++) + ".log");
            writeFile(file, "old");
            vesper::LogBufferBudget shared(1 << 20);
            TBigStringFileWrap wrap(file, 5, reports);
            wrap.setBudget(&shared);
            wrap.setWriter(&writer);
            for (const char* line : { "alpha", "beta", "gamma" })
                wrap.StringAppended(line);
            reports.lines.clear();
            if (budget)
                limitWrites(*budget);
            ASSERT_TRUE(wrap.flushInBackground());
            // Lines taken meanwhile wait in the buffer; the bytes handed over
            // still count against the budget until the outcome is taken.
            if (lateLine)
                wrap.StringAppended("late");
            EXPECT_EQ(shared.held, whole.size() - 3 + (lateLine ? 6 : 0));
            wrap.collectWrite(true);
            vesper::ExclusiveFile::setWriteFunction({});
            EXPECT_FALSE(wrap.writing());
            EXPECT_EQ(shared.held, wrap.heldBytes());
            if (budget) {
                ASSERT_EQ(reports.lines.count(), 2);
                EXPECT_EQ(
                    reports.lines.get(0), flushReport + "cannot write " + file + ": No space left on device");
                EXPECT_EQ(readFile(file), whole.substr(0, 3 + *budget));
                // A file whose write failed is written where it is asked again.
                EXPECT_FALSE(wrap.flushInBackground());
            } else {
                EXPECT_EQ(reports.lines.count(), 0);
                EXPECT_EQ(readFile(file), whole);
            }
            EXPECT_TRUE(wrap.BufferFlushed());
            EXPECT_EQ(readFile(file), whole + (lateLine ? "\r\nlate" : ""));
            EXPECT_EQ(shared.held, 0u);
        }
}

TEST_F(WrapTest, AFlushWaitsForTheWriteUnderWayAndKeepsTheOrder)
{
    const std::string file = path("order.log");
    vesper::LogWriter writer;
    std::string expected;
    {
        TBigStringFileWrap wrap(file, 5, reports);
        wrap.setWriter(&writer);
        for (int round = 0; round < 50; ++round) {
            for (int k = 0; k < 100; ++k) {
                const std::string line = "row " + std::to_string(round * 100 + k);
                wrap.StringAppended(line);
                expected += (expected.empty() ? "" : "\r\n") + line;
            }
            // In turn: handed over, then written here right behind it.
            if (round % 2 == 0)
                EXPECT_TRUE(wrap.flushInBackground());
            else
                EXPECT_TRUE(wrap.BufferFlushed());
        }
        wrap.StringAppended("handed over as the file goes");
        EXPECT_TRUE(wrap.flushInBackground());
        wrap.StringAppended("after it");
        expected += "\r\nhanded over as the file goes\r\nafter it";
        // The destructor waits for that write and flushes the rest.
    }
    EXPECT_TRUE(sameBytes(readFile(file), expected));
    EXPECT_EQ(reports.lines.count(), 0);
}

TEST_F(WrapTest, ALargeFlushStoppedTwiceLosesAndRepeatsNothing)
{
    const std::string file = path("large.log");
    TBigStringFileWrap wrap(file, 5, reports);
    std::string whole;
    for (int i = 0; i < 40000; ++i) {
        std::string line = "line " + std::to_string(i) + " ";
        line.resize(78, '.');
        wrap.StringAppended(line);
        if (i > 0)
            whole += "\r\n";
        whole += line;
    }
    // Stops inside a line many buffer chunks in on the first try, and soon
    // after the rest of that line on the second.
    const std::size_t firstStop = (std::size_t { 3 } << 19) + 37;
    const std::size_t secondStop = 1001;
    limitWrites(firstStop);
    EXPECT_FALSE(wrap.BufferFlushed());
    EXPECT_TRUE(sameBytes(readFile(file), whole.substr(0, firstStop)));
    limitWrites(secondStop);
    EXPECT_FALSE(wrap.BufferFlushed());
    EXPECT_TRUE(sameBytes(readFile(file), whole.substr(0, firstStop + secondStop)));
    vesper::ExclusiveFile::setWriteFunction({});
    EXPECT_TRUE(wrap.BufferFlushed());
    EXPECT_TRUE(sameBytes(readFile(file), whole));
    EXPECT_EQ(wrap.GetActualStrCount(), 40000u);
}

// Memory a flush frees serves the next rows of any file: a file whose write
// stopped far into its buffer gives back only what reached the file, while
// another file fills up and flushes over and over; neither sees the other's
// bytes.
TEST_F(WrapTest, FilesReuseFlushedMemoryWithoutMixingTheirBytes)
{
    const auto row = [](char file, int i) {
        std::string line = std::string(1, file) + std::to_string(i) + " ";
        line.resize(78, file);
        return line;
    };
    const auto fill = [&](TBigStringFileWrap& wrap, std::string& whole, char file, int from, int to) {
        for (int i = from; i < to; ++i) {
            wrap.StringAppended(row(file, i));
            if (!whole.empty())
                whole += "\r\n";
            whole += row(file, i);
        }
    };
    const std::string fileA = path("a.log");
    const std::string fileB = path("b.log");
    TBigStringFileWrap a(fileA, 5, reports);
    TBigStringFileWrap b(fileB, 5, reports);
    std::string wholeA;
    std::string wholeB;
    fill(a, wholeA, 'a', 0, 20000);
    const std::size_t stop = (std::size_t { 5 } << 18) + 11; // many chunks in, inside a line
    limitWrites(stop);
    EXPECT_FALSE(a.BufferFlushed());
    vesper::ExclusiveFile::setWriteFunction({});
    for (int round = 0; round < 4; ++round) {
        fill(b, wholeB, 'b', round * 20000, (round + 1) * 20000);
        ASSERT_TRUE(b.BufferFlushed());
    }
    fill(a, wholeA, 'a', 20000, 30000);
    ASSERT_TRUE(a.BufferFlushed());
    EXPECT_TRUE(sameBytes(readFile(fileA), wholeA));
    EXPECT_TRUE(sameBytes(readFile(fileB), wholeB));
}

TEST_F(WrapTest, FileCheckHandlerFlushesOnlyAfterTheInterval)
{
    const std::string file = path("timed.log");
    TBigStringFileWrap wrap(file, 5, reports);
    wrap.StringAppended("a");
    clock.advance(4900ms);
    wrap.FileCheckHandler();
    EXPECT_FALSE(exists(file));
    clock.advance(600ms);
    wrap.FileCheckHandler();
    EXPECT_EQ(readFile(file), "a");
    EXPECT_EQ(wrap.lastFlushTime, clock.now());

    // A timed flush that fails still starts a new interval; the lines wait.
    wrap.StringAppended("b");
    const int lockFd = ::open(file.c_str(), O_RDWR);
    ASSERT_EQ(::flock(lockFd, LOCK_EX), 0);
    clock.advance(5s);
    wrap.FileCheckHandler();
    EXPECT_EQ(wrap.lastFlushTime, clock.now());
    EXPECT_EQ(wrap.buffer.count(), 1);
    ::close(lockFd);
    clock.advance(4s);
    wrap.FileCheckHandler();
    EXPECT_EQ(readFile(file), "a");
    clock.advance(1s);
    wrap.FileCheckHandler();
    EXPECT_EQ(readFile(file), "a\r\nb");
}

TEST_F(WrapTest, NoTimedFlushWithoutAnInterval)
{
    for (int interval : { 0, -1 }) {
        const std::string file = path("untimed" + std::to_string(-interval) + ".log");
        {
            TBigStringFileWrap wrap(file, interval, reports);
            wrap.StringAppended("a");
            clock.advance(24h);
            wrap.FileCheckHandler();
            EXPECT_FALSE(exists(file));
        }
        EXPECT_EQ(readFile(file), "a") << "destroying the wrap flushes it";
    }
}

TEST_F(WrapTest, ParseIteratingDoneFindsEverySeparator)
{
    const std::string x(49998, 'x');
    struct Case {
        const char* label;
        std::string content;
        std::string separator;
        std::vector<std::uint64_t> offsets;
    };
    const std::vector<Case> cases = {
        { "CR LF", "a\r\nbb\r\n", "\r\n", { 1, 5 } },
        { "never overlapping", "aaaaa", "aa", { 0, 2 } },
        { "one byte", "a,b,,c", ",", { 1, 3, 4 } },
        { "three bytes across the chunk end", x + "xabcx", "abc", { 49999 } },
        { "three bytes ending a chunk", x + "abcx", "abc", { 49998 } },
        { "partial match at a chunk end", x + "ab" + "ab" + "c", "abc", { 50000 } },
        { "not there", "abc", "zz", {} },
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string file = path("parse" + std::to_string(n++) + ".log");
        writeFile(file, c.content);
        TBigStringFileWrap wrap(file, 5, reports);
        std::vector<std::uint64_t> found;
        EXPECT_TRUE(
            wrap.ParseIteratingDone(c.separator, [&](std::uint64_t offset) { found.push_back(offset); }));
        EXPECT_EQ(found, c.offsets);
        EXPECT_FALSE(wrap.parsing);
    }
}

TEST_F(WrapTest, ParseIteratingDoneFlushesFirstAndFailsCleanly)
{
    const std::string file = path("scan.log");
    TBigStringFileWrap wrap(file, 0, reports);
    std::vector<std::uint64_t> found;
    const auto collect = [&](std::uint64_t offset) { found.push_back(offset); };

    EXPECT_FALSE(wrap.ParseIteratingDone("\r\n", collect)) << "no file yet";
    wrap.StringAppended("a");
    wrap.StringAppended("b");
    EXPECT_TRUE(wrap.ParseIteratingDone("\r\n", collect));
    EXPECT_EQ(found, (std::vector<std::uint64_t> { 1 }));
    EXPECT_FALSE(wrap.ParseIteratingDone("", collect));

    // A count asked for while a scan runs gives 0.
    std::vector<std::uint32_t> inner;
    EXPECT_TRUE(
        wrap.ParseIteratingDone("\r\n", [&](std::uint64_t) { inner.push_back(wrap.GetActualStrCount()); }));
    EXPECT_EQ(inner, (std::vector<std::uint32_t> { 0 }));

    reports.lines.clear();
    const int lockFd = ::open(file.c_str(), O_RDWR);
    ASSERT_EQ(::flock(lockFd, LOCK_EX), 0);
    EXPECT_FALSE(wrap.ParseIteratingDone("\r\n", collect));
    EXPECT_FALSE(wrap.parsing);
    ASSERT_EQ(reports.lines.count(), 1);
    EXPECT_TRUE(startsWith(reports.lines.get(0), ">!exception TBigStringFileWrap.ParseIteratingDone> "));
    // The count cannot scan either; a file with bytes counts one line then.
    EXPECT_EQ(wrap.GetActualStrCount(), 1u);
    ::close(lockFd);
    EXPECT_EQ(wrap.GetActualStrCount(), 2u);
}

TEST_F(WrapTest, SizeOfAFilePastFourGiB)
{
    // A sparse file, so nothing is read: its size must neither wrap nor turn
    // negative (the offsets of the scan are checked in the line scan tests).
    const std::string file = path("huge.log");
    const std::int64_t size = (std::int64_t { 1 } << 32) + 8;
    {
        const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
        ::close(fd);
    }
    TSupervisedFile supervised(file);
    EXPECT_TRUE(supervised.fileExists);
    EXPECT_EQ(supervised.fileSize, size);
    ASSERT_EQ(::unlink(file.c_str()), 0);
    EXPECT_FALSE(supervised.CheckFile());
    EXPECT_FALSE(supervised.fileExists);
    EXPECT_EQ(supervised.fileSize, size) << "a check that misses the file keeps the size";
}

TEST_F(WrapTest, ContentText)
{
    TBigStringFileWrap wrap(path("content.log"), 5, reports);
    wrap.StringAppended("a\r\nb");
    EXPECT_EQ(wrap.GetContentStr(),
        "fileName: " + path("content.log") + "\r\nbuffer.Count: 2\r\ncontainedStrCount: 2\r\n");
    wrap.buffer.clear();
}

// A busy server buffers hundreds of thousands of short lines between flushes:
// each costs its bytes in the file and little more, and a flush gives the
// memory back.
TEST_F(WrapTest, TheBufferHoldsLinesAsTheBytesTheyBecome)
{
    const std::string file = path("compact.log");
    TBigStringFileWrap wrap(file, 5, reports);
    constexpr std::size_t lines = 100000;
    for (std::size_t i = 0; i < lines; ++i) {
        std::string row = "2024-06-01\t" + std::to_string(i);
        row.resize(20, '.');
        wrap.StringAppended(row);
    }
    EXPECT_EQ(wrap.buffer.count(), static_cast<int>(lines));
    EXPECT_EQ(wrap.buffer.pendingBytes(), lines * 22);
    EXPECT_LE(wrap.buffer.capacity(), wrap.buffer.pendingBytes() + 64 * 1024);
    EXPECT_TRUE(wrap.BufferFlushed());
    EXPECT_EQ(wrap.buffer.capacity(), 0u);
    EXPECT_EQ(wrap.supervisedFile.fileSize, static_cast<std::int64_t>(lines * 22 - 2));
}

} // namespace

// A file that cannot be written holds a bounded buffer: past the bound rows
// are dropped and counted, and once the file can be written again a line
// stands where they went missing. Nothing held is lost, doubled or reordered.
TEST_F(WrapTest, AFileThatCannotBeWrittenHoldsABoundedBufferAndCountsDrops)
{
    const std::string file = path("locked.log");
    writeFile(file, "old");
    const int lockFd = ::open(file.c_str(), O_RDWR);
    ASSERT_EQ(::flock(lockFd, LOCK_EX), 0);
    TBigStringFileWrap wrap(file, 5, reports);
    const std::string row(1022, 'r'); // with its CR LF, 1 KiB
    std::size_t taken = 0;
    while (wrap.StringAppended(std::to_string(taken) + row.substr(std::to_string(taken).size())))
        ++taken;
    EXPECT_EQ(taken, TBigStringFileWrap::holdLimitBytes / 1024);
    EXPECT_LE(wrap.buffer.pendingBytes(), TBigStringFileWrap::holdLimitBytes);
    for (int i = 0; i < 99; ++i)
        EXPECT_FALSE(wrap.StringAppended("dropped"));
    EXPECT_EQ(wrap.droppedTexts(), 100u);
    EXPECT_EQ(readFile(file), "old"); // the early flushes found it locked

    ::close(lockFd);
    clock.advance(5s);
    wrap.FileCheckHandler();
    EXPECT_TRUE(wrap.StringAppended("after"));
    ASSERT_TRUE(wrap.BufferFlushed());
    const std::string text = readFile(file);
    std::vector<std::string> lines;
    vesper::StringList::splitLines(text, lines);
    ASSERT_EQ(lines.size(), taken + 3);
    EXPECT_EQ(lines[0], "old");
    for (std::size_t i = 0; i < taken; ++i)
        ASSERT_EQ(lines[i + 1].substr(0, std::to_string(i).size()), std::to_string(i)) << i;
    EXPECT_EQ(lines[taken + 1],
        "VesperSrv: 100 rows dropped here: the log file could not be written and its buffer was full");
    EXPECT_EQ(lines[taken + 2], "after");
    EXPECT_EQ(wrap.droppedTexts(), 0u);
}

TEST_F(WrapTest, ABufferThatReachesItsFlushSizeIsWrittenAtOnce)
{
    const std::string file = path("busy.log");
    TBigStringFileWrap wrap(file, 5, reports);
    const std::string row(1022, 'r');
    for (std::size_t i = 0; i < TBigStringFileWrap::flushAtBytes / 1024; ++i)
        ASSERT_TRUE(wrap.StringAppended(row));
    EXPECT_TRUE(exists(file));
    EXPECT_LT(wrap.buffer.pendingBytes(), TBigStringFileWrap::flushAtBytes);
}

// All files draw on one budget, counted as bytes come and go. A file that
// finds no room writes itself, and a file that can be written never drops a
// row for what others hold: only a file whose writes fail drops, one line for
// the whole episode, and takes rows again at the first retry that writes.
TEST_F(WrapTest, FilesShareOneBudgetAndOnlyAFileThatCannotBeWrittenDrops)
{
    vesper::LogBufferBudget budget { 4096 };
    budget.reservePerFile = 0;
    const std::string lockedFile = path("a.log");
    writeFile(lockedFile, "");
    const int lockFd = ::open(lockedFile.c_str(), O_RDWR);
    ASSERT_EQ(::flock(lockFd, LOCK_EX), 0);
    {
        TBigStringFileWrap a(lockedFile, 5, reports);
        TBigStringFileWrap b(path("b.log"), 5, reports);
        a.setBudget(&budget);
        b.setBudget(&budget);
        EXPECT_TRUE(a.StringAppended(std::string(3000, 'a')));
        EXPECT_EQ(budget.held, 3002u);
        EXPECT_TRUE(b.StringAppended(std::string(500, 'b')));
        EXPECT_TRUE(b.StringAppended(std::string(1000, 'c'))); // b wrote itself to make room
        EXPECT_EQ(budget.held, 4004u);
        EXPECT_TRUE(b.StringAppended(std::string(1100, 'd'))); // a holds the budget: b writes at once
        EXPECT_EQ(budget.held, 3002u);
        EXPECT_EQ(readFile(path("b.log")),
            std::string(500, 'b') + "\r\n" + std::string(1000, 'c') + "\r\n" + std::string(1100, 'd'));

        EXPECT_FALSE(a.StringAppended(std::string(2000, 'x'))); // a cannot be written: dropped
        ::close(lockFd);
        EXPECT_FALSE(a.StringAppended("y")); // before its retry time
        EXPECT_EQ(a.droppedTexts(), 2u);
        clock.advance(TBigStringFileWrap::dropRetryInterval);
        EXPECT_TRUE(a.StringAppended("z")); // no timed check needed
        EXPECT_EQ(a.droppedTexts(), 0u);
        EXPECT_TRUE(a.BufferFlushed());
        EXPECT_EQ(readFile(lockedFile),
            std::string(3000, 'a')
                + "\r\nVesperSrv: 2 rows dropped here: the log file could not be written and its buffer was "
                  "full"
                  "\r\nz");
    }
    EXPECT_EQ(budget.held, 0u);
}
