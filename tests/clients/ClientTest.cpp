// The C++ client against a loopback stand-in for the server.
#include "vesper/client/Client.h"
#include "ClientTestSupport.h"
#include "FakeServer.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <set>
#include <thread>

using namespace std::chrono_literals;
using namespace std::string_literals;
using namespace vesper::client;
using vesper::test::cellsOf;
using vesper::test::commandAndTexts;
using vesper::test::FakeServer;
using vesper::test::isQuestion;
using vesper::test::rowsButQuestions;
using vesper::test::waitUntil;

namespace {

// The server must exist first, as its port is taken here. Short reconnect pauses keep the tests
// that lose the server quick. Client number 3 is the one that the texts and refusals in later
// tests name.
ClientOptions optionsFor(const FakeServer& server, int clientNo = 3)
{
    ClientOptions o;
    o.port = server.port();
    o.clientNo = clientNo;
    o.reconnectMin = 20ms;
    o.reconnectMax = 200ms;
    o.closeTimeout = 2s;
    return o;
}

// Each row is reduced to its command and texts, without client number and time, which vary or are
// checked apart: a logged "next" becomes { "WrToLog", "next" }.
std::vector<std::vector<std::string>> rowsAsCells(const FakeServer& server)
{
    std::vector<std::vector<std::string>> out;
    for (const std::string& row : server.rows())
        out.push_back(commandAndTexts(row));
    return out;
}

// True for more than n rows as well, so a test that needs an exact number must check the size
// afterwards.
bool hasRows(const FakeServer& server, std::size_t n)
{
    return server.rows().size() >= n;
}

using Cells = std::vector<std::string>;

} // namespace

TEST(ClientLibrary, AsksForRefusedRowsAndSaysLifeSignFirstAndSendsCleanRowsOfItsNumber)
{
    FakeServer server;
    Client client(optionsFor(server, 7));
    // The s suffix keeps the text going past its NUL; as a plain literal it would end at "c". One
    // space replaces each control character, so CR LF turns into two: "a b  c d".
    client.log("disk full", "a\tb\r\nc\0d"s, "lone\rcr");
    client.console("hello\nworld");
    client.log();

    // Five rows: the question and LifeSign, which the client adds by itself, and the three calls.
    ASSERT_TRUE(waitUntil([&] { return hasRows(server, 5); }));
    const auto rows = server.rows();
    ASSERT_EQ(rows.size(), 5u) << "a text with a line break must not make a row of its own";
    EXPECT_EQ(rowsAsCells(server),
        (std::vector<Cells> { { "TellRefused" }, { "LifeSign" },
            { "WrToLog", "disk full", "a b  c d", "lone cr" }, { "WrToCons", "hello world" },
            { "WrToLog" } }));
    // Client number, command, a number and the time: the question carries no text cell.
    EXPECT_EQ(cellsOf(rows[0]).size(), 4u) << rows[0];
    const std::regex dateTime(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3})");
    for (const std::string& row : rows) {
        const auto cells = cellsOf(row);
        ASSERT_GE(cells.size(), 4u);
        EXPECT_EQ(cells[0], "7");
        EXPECT_EQ(cells[2], "0");
        EXPECT_TRUE(std::regex_match(cells[3], dateTime)) << cells[3];
    }
    EXPECT_TRUE(client.isConnected());
}

TEST(ClientLibrary, BatchesRowsIntoPacedMessagesBelowTheLimit)
{
    FakeServer server;
    ClientOptions o = optionsFor(server);
    // 1024 is the smallest limit the client takes; 1023 is refused by the options test below.
    o.maxMessageBytes = 1024;
    o.messageInterval = 50ms;
    Client client(o);
    ASSERT_TRUE(client.waitConnected(5s));
    constexpr int kRows = 300;
    for (int i = 0; i < kRows; ++i)
        ASSERT_TRUE(client.log("row " + std::to_string(i)));

    // One more than the rows logged, for LifeSign. Questions are left out, as their number depends
    // on how long the test runs.
    ASSERT_TRUE(waitUntil([&] { return rowsButQuestions(server).size() >= kRows + 1; }))
        << server.rows().size() << " " << server.messages().size() << " " << client.stats().rowsSent;
    const auto rows = rowsButQuestions(server);
    ASSERT_EQ(rows.size(), kRows + 1u);
    // rows[0] is LifeSign, hence the shift by one.
    for (int i = 0; i < kRows; ++i)
        ASSERT_EQ(rows[i + 1], (Cells { "WrToLog", "row " + std::to_string(i) }));

    const auto messages = server.messages();
    // A row here takes about 45 bytes, so some 22 fit into 1024 and 300 rows need about 14
    // messages. The bounds are wide, since a message may leave before it is full.
    EXPECT_GT(messages.size(), 5u);
    EXPECT_LT(messages.size(), 60u) << "rows must travel in batches";
    // The 2 stands for bytes of the message on the wire that its stored text does not hold.
    for (const auto& m : messages)
        EXPECT_LE(m.text.size() + 2, o.maxMessageBytes);
    // One message per interval at most: arrivals cannot be closer on average.
    // (An upper bound on the rate only; a slow machine merely spreads them out.)
    const auto span = messages.back().at - messages.front().at;
    // n messages have n - 1 pauses between them: 15 messages at 50 ms must span 700 ms, less 50 ms
    // for jitter at either end.
    EXPECT_GE(span + 50ms, (messages.size() - 1) * o.messageInterval);
}

TEST(ClientLibrary, CutsARowTooLongForOneMessage)
{
    FakeServer server;
    ClientOptions o = optionsFor(server);
    o.maxMessageBytes = 4096;
    Client client(o);
    // The row is more than twice the limit. It is shortened to fit one message, not spread over
    // several, and the row after it arrives untouched.
    client.log(std::string(10'000, 'x'));
    client.log("next");
    // The question, LifeSign, the shortened row and "next".
    ASSERT_TRUE(waitUntil([&] { return hasRows(server, 4); }));
    for (const auto& m : server.messages())
        EXPECT_LE(m.text.size() + 2, o.maxMessageBytes);
    EXPECT_EQ(rowsAsCells(server).back(), (Cells { "WrToLog", "next" }));
    EXPECT_EQ(client.stats().rowsTruncated, 1u);
}

TEST(ClientLibrary, ReconnectsAfterTheServerWentAwayAndSaysLifeSignAgain)
{
    FakeServer server;
    Client client(optionsFor(server));
    client.log("before");
    ASSERT_TRUE(waitUntil([&] { return hasRows(server, 3); }));

    server.stop();
    // Only once the client has noticed the loss is the next row sure to be queued, not written
    // into a dead connection and lost.
    ASSERT_TRUE(waitUntil([&] { return !client.isConnected(); }));
    client.log("while away");
    server.restart();
    ASSERT_TRUE(waitUntil([&] { return client.isConnected(); }));
    client.log("after");

    // Both connections open with the question and LifeSign, and the row queued in between follows
    // them: three rows on the first, four on the second.
    ASSERT_TRUE(waitUntil([&] { return hasRows(server, 7); }));
    EXPECT_EQ(rowsAsCells(server),
        (std::vector<Cells> { { "TellRefused" }, { "LifeSign" }, { "WrToLog", "before" }, { "TellRefused" },
            { "LifeSign" }, { "WrToLog", "while away" }, { "WrToLog", "after" } }));
    const auto messages = server.messages();
    EXPECT_EQ(messages.front().connection, 0);
    EXPECT_EQ(messages.back().connection, 1);
    EXPECT_EQ(client.stats().connects, 2u);
    EXPECT_EQ(client.stats().rowsDropped, 0u);
}

TEST(ClientLibrary, CountsDroppedRowsAndReportsThemWhereTheyWentMissing)
{
    FakeServer server;
    // The port is taken from the server, but nobody listens on it, so the rows below stay in the
    // queue.
    server.stop();
    ClientOptions o = optionsFor(server);
    o.maxQueuedRows = 5;
    Client client(o);
    ASSERT_TRUE(waitUntil([&] { return client.stats().connectFailures > 0; }));
    EXPECT_NE(client.stats().lastError.find("refused"), std::string::npos) << client.stats().lastError;

    int accepted = 0;
    for (int i = 0; i < 8; ++i)
        accepted += client.log("r" + std::to_string(i)) ? 1 : 0;
    // The queue holds five: r0 to r4 are taken, while r5 to r7 are turned away at once. What is
    // already queued is kept and the newest rows are lost.
    EXPECT_EQ(accepted, 5);
    EXPECT_EQ(client.stats().rowsDropped, 3u);

    server.restart();
    // The question, LifeSign and r0 to r4. Logged before these have gone out, the next row could
    // meet a full queue and be dropped as well.
    ASSERT_TRUE(waitUntil([&] { return hasRows(server, 7); }));
    client.log("after the gap");
    ASSERT_TRUE(waitUntil([&] { return hasRows(server, 9); }));
    const auto rows = rowsAsCells(server);
    ASSERT_EQ(rows.size(), 9u);
    EXPECT_EQ(rows[6], (Cells { "WrToLog", "r4" }));
    // The report on the gap is an ordinary log row and stands between r4 and the next row taken,
    // where r5 to r7 would have been.
    ASSERT_EQ(rows[7].size(), 2u);
    EXPECT_EQ(rows[7][0], "WrToLog");
    EXPECT_NE(rows[7][1].find("3 rows dropped"), std::string::npos) << rows[7][1];
    EXPECT_EQ(rows[8], (Cells { "WrToLog", "after the gap" }));
    // r0 to r4 and the last row. LifeSign and the report are the client's own and are not counted.
    EXPECT_EQ(client.stats().rowsAccepted, 6u);
}

TEST(ClientLibrary, AFullQueueNeverHoldsTheCallerBack)
{
    FakeServer server;
    // Set before the client connects, so that nothing is ever drained on the server's side.
    server.setReading(false);
    ClientOptions o = optionsFor(server);
    o.maxQueuedRows = 1000;
    Client client(o);
    ASSERT_TRUE(client.waitConnected(5s));
    // Far more than the kernel buffers and the queue hold together; with a
    // blocking call this loop would never end.
    const std::string text(1000, 'x');
    // About 20 MB of text against a queue of 1000 rows, or 1 MB.
    constexpr int kRows = 20'000;
    for (int i = 0; i < kRows; ++i)
        client.log(text);
    const auto stats = client.stats();
    EXPECT_GT(stats.rowsDropped, 0u);
    // A call either takes its row or drops it; none may go uncounted.
    EXPECT_EQ(stats.rowsAccepted + stats.rowsDropped, static_cast<std::uint64_t>(kRows));
    // With a server that reads nothing there is no use in waiting for the rest.
    client.close(0ms);
}

TEST(ClientLibrary, ABatchCutShortByTheServerGoesAgainWholeOnTheNextConnection)
{
    FakeServer server;
    server.setReading(false);
    ClientOptions o = optionsFor(server);
    Client client(o);
    ASSERT_TRUE(client.waitConnected(5s));
    constexpr int kRows = 12'000; // about 12 MB: more than the kernel buffers hold
    const std::string pad(1000, '.');
    for (int i = 0; i < kRows; ++i)
        ASSERT_TRUE(client.log(std::to_string(i), pad));
    // The server reads nothing, so once the kernel is full the client stays in
    // the middle of a message.
    ASSERT_TRUE(
        waitUntil([&] { return client.stats().bytesUnwritten > 0 && client.stats().messagesSent > 1; }));

    // The order matters: were reading allowed first, the server could still take in what its
    // kernel held, and row 0 would arrive.
    server.resetConnections(); // what the server's kernel held is lost
    server.setReading(true);
    ASSERT_TRUE(waitUntil([&] { return client.stats().connects == 2; }));
    ASSERT_TRUE(client.flush(20s));

    const auto messages = server.messages();
    ASSERT_FALSE(messages.empty());
    std::vector<int> numbers;
    // LifeSign and the questions have no number and are passed over.
    for (const std::string& row : server.rows()) {
        const auto cells = commandAndTexts(row);
        if (cells[0] == "WrToLog")
            numbers.push_back(std::stoi(cells.at(1)));
    }
    ASSERT_FALSE(numbers.empty());
    EXPECT_EQ(commandAndTexts(server.rows().front()), (Cells { "TellRefused" }));
    EXPECT_GT(numbers.front(), 0) << "the first rows were in flight and are lost with the server's kernel";
    // Had the client resumed in the middle of the cut message, or skipped it, the numbers would
    // jump; had it repeated finished messages too, they would run backwards at some point or start
    // at 0.
    for (std::size_t i = 1; i < numbers.size(); ++i)
        ASSERT_EQ(numbers[i], numbers[i - 1] + 1) << "no gap and nothing twice";
    EXPECT_EQ(numbers.back(), kRows - 1);
    // The rows lost with the server's kernel had been written, so the client counts them as sent
    // and not as dropped.
    EXPECT_EQ(client.stats().rowsDropped, 0u);
}

TEST(ClientLibrary, HandsCommandsToTheHandlerOrToPoll)
{
    FakeServer server;
    Client client(optionsFor(server));
    // sendTo addresses connection 0, which must exist by then.
    ASSERT_TRUE(waitUntil([&] { return server.openConnections() == 1; }));

    // A "Refused" row between them is counted, never taken for a command.
    server.sendTo(0,
        "3\tCmdOfCons\t0\t26-01-02 10:11:12\tfirst\r\n\r\n3\tRefused\t2\tdt\tno client 3\r\n"
        "3\tCmdOfCons\t0\tdt\tsecond\r\n\r\n");
    // The third cell of the Refused row is a count: this one row stands for two refused rows, as
    // rowsRefused shows below.
    ASSERT_TRUE(waitUntil([&] { return client.stats().connected; }));
    std::optional<Command> first;
    ASSERT_TRUE(waitUntil([&] { return (first = client.pollCommand()).has_value(); }));
    EXPECT_EQ(*first, (Command { 3, "26-01-02 10:11:12", "first" }));
    std::optional<Command> second;
    ASSERT_TRUE(waitUntil([&] { return (second = client.pollCommand()).has_value(); }));
    EXPECT_EQ(second->text, "second");
    // The queue is empty after two commands, so the Refused row did not get into it.
    EXPECT_FALSE(client.pollCommand());
    EXPECT_EQ(client.stats().rowsRefused, 2u);

    // The handler runs while this thread only waits, so it is called from another one, and the
    // list needs a lock on both sides.
    std::mutex mutex;
    std::vector<std::string> handled;
    client.setCommandHandler([&](const Command& c) {
        std::lock_guard lock(mutex);
        handled.push_back(c.text);
    });
    server.sendTo(0, "3\tCmdOfCons\t0\tdt\tset\tlevel 2\r\n\r\n");
    ASSERT_TRUE(waitUntil([&] {
        std::lock_guard lock(mutex);
        return !handled.empty();
    }));
    std::lock_guard lock(mutex);
    // What follows the time cell is one text, tabs included: "set" and "level 2" are not split
    // into two commands or cut.
    EXPECT_EQ(handled, (std::vector<std::string> { "set\tlevel 2" }));
    // With a handler set, a command goes there and is not queued for polling as well.
    EXPECT_FALSE(client.pollCommand());
}

TEST(ClientLibrary, FlushAndCloseHandEverythingQueuedToTheServer)
{
    FakeServer server;
    {
        Client client(optionsFor(server));
        for (int i = 0; i < 50; ++i)
            client.log("a" + std::to_string(i));
        EXPECT_TRUE(client.flush(10s));
        // LifeSign and the questions are not counted among the rows sent.
        EXPECT_EQ(client.stats().rowsSent, 50u);
        for (int i = 0; i < 50; ++i)
            client.log("b" + std::to_string(i));
        // The destructor sends the rest.
    }
    // The server had read everything before the client was gone: close
    // waits for its answer to the question after the last row.
    const auto rows = rowsButQuestions(server);
    // LifeSign at index 0 and the 100 rows logged, so a49 is at 50 and b49 at 100.
    ASSERT_EQ(rows.size(), 101u);
    EXPECT_EQ(rows[50], (Cells { "WrToLog", "a49" }));
    EXPECT_EQ(rows[100], (Cells { "WrToLog", "b49" }));
    EXPECT_TRUE(isQuestion(server.rows().back()));
}

TEST(ClientLibrary, UnreachableServerIsReportedAndDoesNotHoldUpClose)
{
    // The option changes only what is printed; the row counts as dropped in both runs.
    for (const bool report : { true, false }) {
        FakeServer server;
        server.stop();
        ClientOptions o = optionsFor(server);
        o.closeTimeout = 300ms;
        o.reportOnClose = report;
        Client client(o);
        EXPECT_FALSE(client.waitConnected(200ms));
        EXPECT_TRUE(client.log("queued while the server is away"));
        // The error names the port that was tried, which tells a user with a wrong setting where
        // to look.
        EXPECT_NE(client.stats().lastError.find(std::to_string(server.port())), std::string::npos);
        testing::internal::CaptureStderr();
        client.close(300ms);
        const std::string said = testing::internal::GetCapturedStderr();
        // The queued row becomes a dropped one when close gives up. The count is read before the
        // next call, whose row is turned away because the client is closed.
        EXPECT_EQ(client.stats().rowsDropped, 1u);
        EXPECT_FALSE(client.log("after close"));
        if (report) {
            EXPECT_EQ(said,
                "vesper_client: client 3: 1 rows could not be delivered (" + client.stats().lastError
                    + ")\n");
            EXPECT_NE(
                said.find("cannot connect to 127.0.0.1:" + std::to_string(server.port())), std::string::npos);
        } else {
            EXPECT_EQ(said, "");
        }
    }
}

// A client that runs for long learns what the server refused while it runs:
// it asks again with its rows, at most once a second; at close it asks after
// the last row, and close() returns as soon as that is answered.
TEST(ClientLibrary, LearnsTheRowsTheServerRefusedWhileItRunsAndAtClose)
{
    const std::string reason = "no client 3 in /etc/vesper/VesperProperties.txt";
    FakeServer server;
    server.refuseClient(3, reason);
    ClientOptions o = optionsFor(server);
    o.closeTimeout = 20s;
    Client client(o);
    for (int i = 0; i < 5; ++i)
        client.log("first " + std::to_string(i));
    // LifeSign and the five rows; a question is no row to refuse.
    ASSERT_TRUE(waitUntil([&] { return client.stats().rowsRefused == 6; }));
    EXPECT_EQ(client.stats().lastRefusedReason, reason);
    // Arrival times of the messages that hold a question. The tabs around the word make sure that
    // it is the command cell and not part of a text.
    std::vector<std::chrono::steady_clock::time_point> asked;
    for (const auto& m : server.messages())
        if (m.text.find("\tTellRefused\t") != std::string::npos)
            asked.push_back(m.at);
    // The question that opens the connection precedes the rows, so it cannot account for them:
    // learning of all six takes at least one more.
    ASSERT_GE(asked.size(), 2u);
    // 900 ms instead of a full second leaves room for uneven arrival.
    for (std::size_t i = 1; i < asked.size(); ++i)
        EXPECT_GE(asked[i] - asked[i - 1], 900ms) << "at most one question a second";

    for (int i = 0; i < 4; ++i)
        client.log("second " + std::to_string(i));
    testing::internal::CaptureStderr();
    const auto start = std::chrono::steady_clock::now();
    client.close(o.closeTimeout);
    const auto took = std::chrono::steady_clock::now() - start;
    const std::string said = testing::internal::GetCapturedStderr();
    // Far below the 20 s allowed, so close returned because of the answer and not because its time
    // ran out.
    EXPECT_LT(took, o.closeTimeout / 2);
    const ClientStats stats = client.stats();
    // LifeSign, the five first and the four second rows. rowsSent is 9 because it leaves LifeSign
    // out, although the server can refuse it.
    EXPECT_EQ(stats.rowsRefused, 10u);
    EXPECT_EQ(stats.lastRefusedReason, reason);
    EXPECT_EQ(stats.rowsDropped, 0u);
    EXPECT_EQ(stats.rowsSent, 9u);
    EXPECT_EQ(said, "vesper_client: client 3: 10 rows refused by the server: " + reason + "\n");
    EXPECT_TRUE(isQuestion(server.rows().back()));
    // The answers came over the first connection; asking does not make the client reconnect.
    EXPECT_EQ(server.connectionsAccepted(), 1);
}

// The server closes as soon as it reads the client's end, and an answer it
// has not sent by then is lost: close() must not end its side while the
// question after its last row waits for an answer.
TEST(ClientLibrary, CloseEndsItsSideOnlyOnceTheLastQuestionIsAnswered)
{
    FakeServer server;
    server.refuseClient(3, "not taken");
    Client client(optionsFor(server));
    // Once a connection has answered, close waits for up to its full timeout. Without this step it
    // could give up after half a second, while the answer is still held.
    ASSERT_TRUE(waitUntil([&] { return server.answersSent() == 1; }));
    server.holdAnswers(true);
    for (int i = 0; i < 4; ++i)
        client.log("row " + std::to_string(i));

    // close blocks until the answer is there, and this thread has to release it.
    std::thread closing([&] { client.close(20s); });
    // The question follows the rows, in the same message or alone.
    ASSERT_TRUE(waitUntil([&] { return hasRows(server, 7) && isQuestion(server.rows().back()); }));
    EXPECT_EQ(server.endsSeen(), 0);
    server.holdAnswers(false);
    // The counts below are final only when close has returned.
    closing.join();
    EXPECT_EQ(server.endsSeen(), 1);
    // LifeSign and the four rows, all in the last answer.
    EXPECT_EQ(client.stats().rowsRefused, 5u);
    EXPECT_EQ(client.stats().lastError, "") << "an end of stream asked for is no failure";
}

// How long close() waits after the last row. For the answers: within the
// close timeout on a connection that has answered before, half a second on
// one that has not (a server of before never answers; each connection counts
// on its own). Then for the server's end, within the close timeout.
TEST(ClientLibrary, CloseWaitsForTheAnswersAndTheServersEndWithinTheirBounds)
{
    enum class Server { Answers, Old, NeverCloses, HoldsTheLastAnswer, OldAfterReconnecting };
    // atLeast proves that close did wait, and below that it did not wait for longer than its
    // bound. For the held answer that is 1500 ms plus 5 s of slack for a slow machine; for the
    // servers that never answer, half a second even though the timeout is 20 s.
    const struct {
        Server server;
        std::chrono::milliseconds timeout;
        std::chrono::milliseconds atLeast;
        std::chrono::milliseconds below;
    } cases[] = {
        { Server::Answers, 20s, 0ms, 5s },
        { Server::Old, 20s, 500ms, 5s },
        { Server::NeverCloses, 300ms, 300ms, 5s },
        { Server::HoldsTheLastAnswer, 1500ms, 1500ms, 6500ms },
        { Server::OldAfterReconnecting, 20s, 500ms, 5s },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.server));
        FakeServer server;
        server.refuseClient(4, "rows of another client"); // not ours: nothing to tell
        server.setAnswering(c.server != Server::Old);
        server.setClosingAtEnd(c.server != Server::NeverCloses);
        Client client(optionsFor(server));
        // Both cases need a connection that has answered: one to make close wait for the full
        // timeout, the other to show that this does not carry over to the next connection.
        if (c.server == Server::HoldsTheLastAnswer || c.server == Server::OldAfterReconnecting) {
            ASSERT_TRUE(waitUntil([&] { return server.answersSent() == 1; }));
            server.holdAnswers(c.server == Server::HoldsTheLastAnswer);
        }
        if (c.server == Server::OldAfterReconnecting) {
            // Answering is turned off before the reset, so the second connection never gets an
            // answer. Four rows are the question and LifeSign of both connections.
            server.setAnswering(false);
            server.resetConnections();
            ASSERT_TRUE(waitUntil([&] { return client.stats().connects == 2 && hasRows(server, 4); }));
        }
        for (int i = 0; i < 20; ++i)
            client.log("row " + std::to_string(i));

        testing::internal::CaptureStderr();
        const auto start = std::chrono::steady_clock::now();
        client.close(c.timeout);
        const auto took = std::chrono::steady_clock::now() - start;
        // An answer that never came is not reported: nothing is known to be refused or dropped.
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_GE(took, c.atLeast);
        EXPECT_LT(took, c.below);
        // close may return before a server that does not answer has read everything, hence the
        // wait. Exactly one copy is expected, as waiting must not lead to sending again.
        EXPECT_TRUE(waitUntil([&] {
            const auto rows = rowsButQuestions(server);
            return std::count(rows.begin(), rows.end(), Cells { "WrToLog", "row 19" }) == 1;
        }));
        EXPECT_TRUE(isQuestion(server.rows().back()));
        const ClientStats stats = client.stats();
        EXPECT_EQ(stats.rowsRefused, 0u);
        EXPECT_EQ(stats.rowsDropped, 0u);
        EXPECT_FALSE(stats.connected);
    }
}

TEST(ClientLibrary, RejectsOptionsNoServerCanWorkWith)
{
    // Each case has one bad value among good ones, so no other check can cause its exception. The
    // values lie just outside the range: -1 and 50 for the client number, port 0, and one byte
    // below and above the message limits.
    const struct {
        int clientNo;
        std::uint16_t port;
        std::size_t maxMessageBytes;
    } cases[] = { { -1, 4800, 4096 }, { 50, 4800, 4096 }, { 3, 0, 4096 }, { 3, 4800, 1023 },
        { 3, 4800, kServerPauseMark + 1 } };
    for (const auto& c : cases) {
        ClientOptions o;
        o.clientNo = c.clientNo;
        o.port = c.port;
        o.maxMessageBytes = c.maxMessageBytes;
        // The constructor itself throws, so no client ever exists with such options.
        EXPECT_THROW(Client { o }, std::invalid_argument)
            << c.clientNo << " " << c.port << " " << c.maxMessageBytes;
    }
}
