// The client list against real loopback connections: check list and
// consoles, dispatch of rows, connection bookkeeping, commands sent back.
#include "ServerWindowFixture.h"

#include "ClientStateMark.h"
#include "DateTimeFormat.h"

#include <QDir>

#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>

#include <algorithm>
#include <thread>

namespace vesper::test {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;

std::string msg(const std::vector<std::string>& cells)
{
    return row(cells) + "\r\n";
}

std::string memo(TSimpleDebugForm* console)
{
    return console->memoText();
}

TEST_F(ServerWindowTest, CheckListShowsHeaderAndClients)
{
    start(standardProperties());
    tick();
    QListWidget& box = *form->theCheckListBox;
    ASSERT_EQ(box.count(), 4);
    EXPECT_EQ(box.item(0)->text(), QStringLiteral("=================  client-console  =================  "));
    EXPECT_FALSE(box.item(0)->flags() & Qt::ItemIsUserCheckable);
    EXPECT_FALSE(box.item(0)->data(Qt::CheckStateRole).isValid());
    EXPECT_EQ(box.item(1)->text(), QStringLiteral("Alpha  <--  cliOffline  -->  "));
    EXPECT_EQ(box.item(2)->text(), QStringLiteral("Beta  <--  cliOffline  -->  "));
    EXPECT_EQ(box.item(3)->text(), QStringLiteral("Gamma  <--  cliOffline  -->  "));
    EXPECT_TRUE(box.item(2)->flags() & Qt::ItemIsUserCheckable);
    EXPECT_EQ(box.visualItemRect(box.item(2)).height(), 16);
}

// Checking a client opens its console at the next tick; its lines appear; a
// typed command reaches the client as a CmdOfCons row and an empty message;
// a closed console stays closed.
TEST_F(ServerWindowTest, ClientConsoleRoundTrip)
{
    start(standardProperties());
    tick();
    auto beta = connectClient();
    sendAndWait(*beta, 0, msg({ "5", "LifeSign", "0", "t" }));
    tick();
    EXPECT_TRUE(ownLinesHold(">new tcp-assignement of aClientAdmin#5> TcpClientConnIndex: -1 -> 0"));
    EXPECT_EQ(client(5).CurrentTcpConnState(), cliConnected);

    QListWidget& box = *form->theCheckListBox;
    box.setCurrentRow(2);
    QTest::keyClick(box.viewport(), Qt::Key_Space);
    ASSERT_EQ(box.item(2)->checkState(), Qt::Checked);
    tick();
    TSimpleDebugForm* c = console(5);
    ASSERT_NE(c, nullptr);
    EXPECT_TRUE(c->isVisible());
    EXPECT_EQ(c->caption(), "Beta  <--  cliConnected  -->  ");
    // The dump goes to the log folder, through a "Save as" dialog.
    EXPECT_EQ(c->dumpFileName(), form->server().logDirectory + "/debCli5.txt");
    EXPECT_TRUE(static_cast<bool>(c->askDumpFile));
    EXPECT_EQ(c->palette().color(c->backgroundRole()), QColor(128, 0, 128));
    EXPECT_EQ(box.item(1)->checkState(), Qt::Unchecked);
    EXPECT_EQ(box.item(3)->checkState(), Qt::Unchecked);
    EXPECT_EQ(box.item(2)->text(), QStringLiteral("Beta  <--  cliConnected  -->  "));

    sendAndWait(*beta, 0, msg({ "5", "WrToCons", "0", "t", "hello", "world" }));
    tick(2);
    EXPECT_NE(memo(c).find("hello"), std::string::npos);
    EXPECT_EQ(memo(c).find("world"), std::string::npos);

    c->debugMemo->setFocus();
    QTest::keyClicks(c->debugMemo, QStringLiteral("list"));
    QTest::keyClick(c->debugMemo, Qt::Key_Return);
    tick();
    const std::string expected
        = "5\tCmdOfCons\t0\t" + formatDateTime("yy-mm-dd hh:nn:ss", clock.now()) + "\tlist\r\n\r\n";
    ASSERT_TRUE(waitUntil([&] {
        beta->poll();
        return beta->received().size() >= expected.size();
    }));
    EXPECT_EQ(beta->received(), expected);

    QTest::mouseClick(c->closeButton, Qt::LeftButton);
    tick();
    EXPECT_EQ(console(5), nullptr);
    EXPECT_EQ(box.item(2)->checkState(), Qt::Unchecked);
    tick(3);
    EXPECT_EQ(console(5), nullptr);
}

TEST_F(ServerWindowTest, CommandForAClientNotConnectedIsRefused)
{
    start(standardProperties());
    tick();
    form->theCheckListBox->item(3)->setCheckState(Qt::Checked);
    tick();
    TSimpleDebugForm* c = console(7);
    ASSERT_NE(c, nullptr);
    QTest::keyClicks(c->debugMemo, QStringLiteral("hi"));
    QTest::keyClick(c->debugMemo, Qt::Key_Return);
    tick(2);
    const std::string text = memo(c);
    EXPECT_NE(
        text.find(">!TClientAdmin> cannot transmit: hi\r\n>TClientAdmin.CurrentTcpConnState> cliOffline"),
        std::string::npos)
        << text;
}

// A client that reads no commands gets no more once 1 MiB of them wait: the
// console says so, as for a client that is not connected.
TEST_F(ServerWindowTest, CommandForAClientThatDoesNotReadIsRefused)
{
    start(standardProperties());
    tick();
    auto deaf = connectClient();
    sendAndWait(*deaf, 0, msg({ "7", "LifeSign", "0", "t" }));
    tick();
    // Fill the queue to within a few bytes of its bound.
    for (const std::size_t size : { std::size_t { 65536 }, std::size_t { 1 } })
        for (int i = 0; i < 1000000 && form->server().theIcsTcpServer->SendTcpMsg(0, std::string(size, 'f'));
             ++i) { }
    form->theCheckListBox->item(3)->setCheckState(Qt::Checked);
    tick();
    QTest::keyClicks(console(7)->debugMemo, QStringLiteral("hi"));
    QTest::keyClick(console(7)->debugMemo, Qt::Key_Return);
    tick(2);
    const std::string text = memo(console(7));
    EXPECT_NE(text.find(">!TClientAdmin> cannot transmit: hi\r\n>TClientAdmin> the client has not read"),
        std::string::npos)
        << text.substr(0, 300);
}

// A table of received messages and what the own console shows for them.
struct DispatchCase {
    const char* name;
    std::string wire;
    std::vector<std::string> ownLines; // expected, in order, after one tick
    int assignedClient; // -1: no connection assigned
};

void PrintTo(const DispatchCase& c, std::ostream* out)
{
    *out << c.name;
}

class Dispatch : public ServerWindowTest, public ::testing::WithParamInterface<DispatchCase> { };

const std::vector<DispatchCase>& dispatchCases()
{
    static const std::vector<DispatchCase> cases {
        { "ThreeCellsIsGarbage", "2\tWrToLog\t0\r\n", { "> garbage tcpMsg received: 2\tWrToLog\t0\r\n" },
            -1 },
        { "LetterInCellZeroIsDropped", "x\tLifeSign\t0\tt\r\n", {}, -1 },
        { "UnknownNumberIsDropped", "99\tLifeSign\t0\tt\r\n", {}, -1 },
        { "ClientWithoutRecordIsDropped", "3\tLifeSign\t0\tt\r\n", {}, -1 },
        { "LeadingBlankNamesTheClient", " 2\tLifeSign\t0\tt\r\n",
            { ">new tcp-assignement of aClientAdmin#2> TcpClientConnIndex: -1 -> 0" }, 2 },
        { "HexNamesTheClient", "0x5\tLifeSign\t0\tt\r\n",
            { ">new tcp-assignement of aClientAdmin#5> TcpClientConnIndex: -1 -> 0" }, 5 },
        { "UnknownCommandOnlyAssigns", "2\twrtocons\t0\tt\thello\r\n",
            { ">new tcp-assignement of aClientAdmin#2> TcpClientConnIndex: -1 -> 0" }, 2 },
        { "LoneLfMakesTwoRows", "1\t2\t3\n2\tLifeSign\t0\tt\r\n",
            { "> garbage tcpMsg received: 1\t2\t3\r\n",
                ">new tcp-assignement of aClientAdmin#2> TcpClientConnIndex: -1 -> 0" },
            2 },
        { "NoLogFileIsACannotEntry", "7\tWrToLog\t0\tt\tx\r\n",
            { ">new tcp-assignement of aClientAdmin#7> TcpClientConnIndex: -1 -> 0",
                ">CannotLogfileEntry aClientAdmin#7" },
            7 },
        { "EmptyMessageIsNothing", "\r\n", {}, -1 },
        // A message of many garbage rows, or one long one, reports in
        // proportion to what a reader can use, not to the message's size.
        { "GarbageRowsPastThreeAreCounted", "a\nb\nc\nd\ne\n2\tLifeSign\t0\tt\r\n",
            { "> garbage tcpMsg received: a\r\n", "> garbage tcpMsg received: b\r\n",
                "> garbage tcpMsg received: c\r\n",
                ">new tcp-assignement of aClientAdmin#2> TcpClientConnIndex: -1 -> 0",
                "> garbage tcpMsg received: 2 more garbage rows in this message" },
            2 },
        { "LongGarbageRowIsQuotedInPart", std::string(300, 'x') + "\r\n",
            { "> garbage tcpMsg received: " + std::string(200, 'x') + " ... (300 bytes)\r\n" }, -1 },
        { "TextAfterNulIsLost", "2\tLifeSign\t0\tt\0"s + "5\tLifeSign\t0\tt\r\n",
            { ">new tcp-assignement of aClientAdmin#2> TcpClientConnIndex: -1 -> 0" }, 2 },
    };
    return cases;
}

TEST_P(Dispatch, OwnConsoleReports)
{
    const DispatchCase& c = GetParam();
    start(standardProperties());
    tick();
    auto peer = connectClient();
    sendAndWait(*peer, 0, c.wire);
    tick();
    EXPECT_EQ(ownLines().lines(), c.ownLines);
    for (const int n : { 2, 5, 7 })
        EXPECT_EQ(client(n).TcpClientConnIndex(), n == c.assignedClient ? 0 : -1) << n;
}

INSTANTIATE_TEST_SUITE_P(ServerDispatch, Dispatch, ::testing::ValuesIn(dispatchCases()),
    [](const auto& paramInfo) { return std::string(paramInfo.param.name); });

TEST_F(ServerWindowTest, WrToConsWithoutTextEndsThePassWhileTheConsoleIsOpen)
{
    start(standardProperties());
    tick();
    form->theCheckListBox->item(1)->setCheckState(Qt::Checked);
    tick();
    auto peer = connectClient();
    sendAndWait(*peer, 0, msg({ "2", "WrToCons", "0", "t" }) + msg({ "2", "WrToCons", "0", "t", "after" }));
    tick();
    ASSERT_EQ(ownLines().count(), 2);
    EXPECT_EQ(ownLines().get(1).rfind(">!exception TClientAdminList.HandleMessages> ", 0), 0u)
        << ownLines().get(1);
    tick(2);
    EXPECT_NE(memo(console(2)).find("after"), std::string::npos);
}

// A cycle takes every message a connection holds while its time lasts, in
// rounds that give each connection its share of bytes in turn: a
// connection of small messages does not wait behind one of large ones.
TEST_F(ServerWindowTest, ACycleTakesTheMessagesThatWaitFairlyByBytes)
{
    start(standardProperties());
    tick();
    form->theCheckListBox->item(1)->setCheckState(Qt::Checked);
    tick();
    auto small = connectClient();
    auto large = connectClient();
    std::string smalls;
    for (int i = 0; i < 100; ++i)
        smalls += msg({ "2", "WrToCons", "0", "t", "small " + std::to_string(i) });
    std::string larges;
    const std::string pad(TClientAdminList::roundShareBytes, 'x');
    for (int i = 0; i < 3; ++i)
        larges += msg({ "5", "WrToLog", "0", "t", "large " + std::to_string(i) + " " + pad });
    sendAndWait(*small, 0, smalls);
    sendAndWait(*large, 1, larges);
    // The console shows in the same tick what the dispatch handed it: all
    // of it, in order.
    tick();
    const std::string shown = memo(console(2));
    EXPECT_NE(shown.find("small 0"), std::string::npos);
    EXPECT_NE(shown.find("small 99"), std::string::npos);
    EXPECT_LT(shown.find("small 0"), shown.find("small 99"));
    // A cycle that took messages asks for the next one at once; one that
    // found nothing ends the run.
    EXPECT_TRUE(form->server().workWaiting());
    tick();
    EXPECT_FALSE(form->server().workWaiting());

    // Without time to spare, one message a cycle, the connections in turn.
    form->server().theClientAdminList->setMessageBudget(std::chrono::nanoseconds::zero());
    sendAndWait(
        *small, 0, msg({ "2", "WrToCons", "0", "t", "one" }) + msg({ "2", "WrToCons", "0", "t", "two" }));
    tick();
    EXPECT_TRUE(form->server().workWaiting());
    EXPECT_EQ(memo(console(2)).find("two"), std::string::npos);
    tick();
    EXPECT_NE(memo(console(2)).find("two"), std::string::npos);
}

// The ten seconds count from when the server first looked at the connection
// (a long pass must not make a new connection old), and the end is orderly:
// the peer reads end of stream, and what it sent before it saw that is still
// handled. Its place is given back as soon as it closes.
TEST_F(ServerWindowTest, UnclaimedConnectionGoesAfterMoreThanTenSeconds)
{
    start(standardProperties());
    tick();
    auto silent = connectClient();
    clock.advance(30s); // as if a pass had run long while it waited
    tick();
    EXPECT_FALSE(connections().at(0).closing());
    clock.advance(10900ms);
    tick();
    EXPECT_FALSE(connections().at(0).closing());
    clock.advance(100ms);
    tick();
    EXPECT_TRUE(ownLinesHold(">!removing unassigned IcsTcpPort> 0"));
    ASSERT_EQ(connections().count(), 1);
    EXPECT_TRUE(connections().at(0).closing());

    // Sent before the peer noticed: still reaches the log.
    ASSERT_TRUE(silent->send(msg({ "2", "WrToLog", "0", "t", "late row" })));
    EXPECT_TRUE(waitUntil([&] { return !silent->poll() && silent->peerClosed(); }));
    silent->close();
    ASSERT_TRUE(waitUntil([&] { return connections().at(0).IcsState() == ICSCLOSED; }));
    tick();
    EXPECT_EQ(connections().count(), 0);
    EXPECT_EQ(client(2).TcpClientConnIndex(), -1);
    form->server().theBigStringLogFileWrapList->FlushAll();
    EXPECT_NE(readFile(logPath("alpha.log")).find("late row"), std::string::npos);
}

// A client that sends and goes within one tick: the cycle that took its
// message asks for one more, which finds no connection and asks for none.
TEST_F(ServerWindowTest, NoCycleIsAskedForOnceTheLastConnectionWent)
{
    start(standardProperties());
    tick();
    auto brief = connectClient();
    tick();
    sendAndWait(*brief, 0, msg({ "2", "WrToLog", "0", "t", "brief" }));
    brief->close();
    ASSERT_TRUE(waitUntil([&] { return connections().at(0).IcsState() == ICSCLOSED; }));
    tick();
    ASSERT_EQ(connections().count(), 0);
    tick();
    EXPECT_FALSE(form->server().workWaiting());
    form->server().theBigStringLogFileWrapList->FlushAll();
    EXPECT_NE(readFile(logPath("alpha.log")).find("brief"), std::string::npos);
}

// A peer that ignores the end of stream is cut off after the grace period.
TEST_F(ServerWindowTest, ConnectionThatDoesNotCloseIsCutOffAfterTheGrace)
{
    start(standardProperties());
    tick();
    auto silent = connectClient();
    tick();
    clock.advance(11s);
    tick();
    ASSERT_TRUE(connections().at(0).closing());
    clock.advance(std::chrono::seconds(TClientAdminList::closingGraceSeconds));
    tick();
    EXPECT_EQ(connections().count(), 0);
}

// When an earlier connection goes, the records above it move down with it:
// a quiet client keeps its connection and its commands reach it.
TEST_F(ServerWindowTest, RemovalRenumbersTheRecordsAbove)
{
    start(standardProperties());
    tick();
    auto alpha = connectClient();
    auto beta = connectClient();
    sendAndWait(*alpha, 0, msg({ "2", "LifeSign", "0", "t" }));
    sendAndWait(*beta, 1, msg({ "5", "LifeSign", "0", "t" }));
    tick();
    EXPECT_TRUE(ownLinesHold(">new tcp-assignement of aClientAdmin#5> TcpClientConnIndex: -1 -> 1"));

    alpha->close();
    ASSERT_TRUE(waitUntil([&] { return connections().at(0).IcsState() == ICSCLOSED; }));
    clock.advance(30s);
    tick();
    EXPECT_TRUE(ownLinesHold(">ICSCLOSED of aClientAdmin#2> TcpClientConnIndex: 0 -> -1"));
    EXPECT_EQ(client(2).TcpClientConnIndex(), -1);
    EXPECT_EQ(client(5).TcpClientConnIndex(), 0);
    ASSERT_EQ(connections().count(), 1);
    tick(2);
    EXPECT_EQ(connections().count(), 1);
    EXPECT_EQ(client(5).CurrentTcpConnState(), cliConnected);

    form->theCheckListBox->item(2)->setCheckState(Qt::Checked);
    tick();
    QTest::keyClicks(console(5)->debugMemo, QStringLiteral("ping"));
    QTest::keyClick(console(5)->debugMemo, Qt::Key_Return);
    tick();
    ASSERT_TRUE(waitUntil([&] {
        beta->poll();
        return beta->received().find("\tping\r\n\r\n") != std::string::npos;
    }));
    EXPECT_EQ(beta->received().rfind("5\tCmdOfCons\t0\t", 0), 0u);

    form.reset();
    const std::string own = readFile(logPath("own.log"));
    EXPECT_NE(own.find("\tnew tcp-assignement of aClientAdmin#2\r\n"), std::string::npos);
    EXPECT_NE(own.find("\tICSCLOSED of aClientAdmin#2\r\n"), std::string::npos);
}

// Two clients whose rows came on one connection both lose it when it closes;
// neither is left pointing at the connection that moves into its place.
TEST_F(ServerWindowTest, ClosedConnectionOfTwoClientsFreesBoth)
{
    start(standardProperties());
    tick();
    auto shared = connectClient();
    auto other = connectClient();
    sendAndWait(*shared, 0, msg({ "2", "LifeSign", "0", "t" }) + msg({ "5", "LifeSign", "0", "t" }));
    tick(2);
    ASSERT_EQ(client(2).TcpClientConnIndex(), 0);
    ASSERT_EQ(client(5).TcpClientConnIndex(), 0);
    shared->close();
    ASSERT_TRUE(waitUntil([&] { return connections().at(0).IcsState() == ICSCLOSED; }));
    tick();
    EXPECT_TRUE(ownLinesHold(">ICSCLOSED of aClientAdmin#2> TcpClientConnIndex: 0 -> -1"));
    EXPECT_TRUE(ownLinesHold(">ICSCLOSED of aClientAdmin#5> TcpClientConnIndex: 0 -> -1"));
    ASSERT_EQ(connections().count(), 1);
    EXPECT_EQ(client(2).TcpClientConnIndex(), -1);
    EXPECT_EQ(client(5).TcpClientConnIndex(), -1);
    EXPECT_EQ(client(5).CurrentTcpConnState(), cliOffline);
}

TEST_F(ServerWindowTest, ClientOnASecondConnectionLeavesTheFirstUnclaimed)
{
    start(standardProperties());
    tick();
    auto first = connectClient();
    sendAndWait(*first, 0, msg({ "2", "LifeSign", "0", "t" }));
    tick();
    // The move is said when no assignment line was written in the last 10 s.
    clock.advance(10s);
    auto second = connectClient();
    sendAndWait(*second, 1, msg({ "2", "LifeSign", "0", "t" }));
    tick();
    EXPECT_TRUE(ownLinesHold(">new tcp-assignement of aClientAdmin#2> TcpClientConnIndex: 0 -> 1"));
    clock.advance(11s);
    tick();
    EXPECT_TRUE(ownLinesHold(">!removing unassigned IcsTcpPort> 0"));
    EXPECT_TRUE(connections().at(0).closing());
    EXPECT_TRUE(waitUntil([&] { return !first->poll() && first->peerClosed(); }));
    first->close();
    ASSERT_TRUE(waitUntil([&] { return connections().at(0).IcsState() == ICSCLOSED; }));
    tick();
    ASSERT_EQ(connections().count(), 1);
    EXPECT_EQ(client(2).TcpClientConnIndex(), 0);
    EXPECT_EQ(client(2).CurrentTcpConnState(), cliConnected);
}

// Client 2 on connection 0 and a crowd of 49 on every other place (the
// crowd's connections are 1 to 49), none of them heard from yet.
std::vector<std::unique_ptr<LoopbackClient>> takeEveryPlace(
    ServerWindowTest& test, std::unique_ptr<LoopbackClient>& client)
{
    client = test.connectClient();
    test.sendAndWait(*client, 0, msg({ "2", "LifeSign", "0", "t" }));
    std::vector<std::unique_ptr<LoopbackClient>> crowd;
    for (int i = 0; i < 49; ++i)
        crowd.push_back(test.connectClient());
    return crowd;
}

// When every place is taken, the unclaimed connection silent longest is ended
// (in order), so a crowd of idle connections cannot shut a real client out.
TEST_F(ServerWindowTest, IdleCrowdMakesRoomForANewcomer)
{
    start(standardProperties());
    tick();
    auto client = connectClient();
    sendAndWait(*client, 0, msg({ "2", "LifeSign", "0", "t" }));
    std::vector<std::unique_ptr<LoopbackClient>> crowd;
    for (int i = 0; i < 49; ++i) {
        crowd.push_back(connectClient());
        clock.advance(10ms);
        tick();
    }
    ASSERT_EQ(connections().count(), 50);
    EXPECT_EQ(form->server().theIcsTcpServer->placesTaken(), 50); // nobody silent long enough yet
    clock.advance(std::chrono::seconds(TClientAdminList::makeRoomQuietSeconds));
    tick();
    EXPECT_EQ(form->server().theIcsTcpServer->placesTaken(), 49);
    EXPECT_TRUE(connections().at(1).closing()); // the first of the crowd, silent longest
    EXPECT_FALSE(connections().at(0).closing()); // the client's own
    auto newcomer = connectClient();
    EXPECT_FALSE(connections().at(50).closing());
}

// A connection ended to make room that turns out to be sending (a slow
// starter) delivers all it sends while it goes on sending; it goes once it
// has been quiet for the grace.
TEST_F(ServerWindowTest, ASenderEndedToMakeRoomDeliversWhileItSends)
{
    start(standardProperties());
    tick();
    std::unique_ptr<LoopbackClient> client;
    const auto crowd = takeEveryPlace(*this, client);
    tick();
    clock.advance(std::chrono::seconds(TClientAdminList::makeRoomQuietSeconds));
    tick();
    ASSERT_TRUE(connections().at(1).closing());
    const std::string row = msg({ "2", "WrToLog", "0", "t", "late but whole" });
    for (std::size_t part = 0; part < 5; ++part) {
        sendAndWait(*crowd[0], 1, row.substr(part * row.size() / 5, row.size() / 5 + (part == 4 ? 5 : 0)));
        clock.advance(1s);
        tick();
        ASSERT_TRUE(connections().at(1).closing()) << "still delivering after " << part + 1 << " s";
    }
    clock.advance(std::chrono::seconds(TClientAdminList::closingGraceSeconds));
    tick();
    EXPECT_EQ(connections().count(), 49) << "quiet for the grace: gone";
    form->server().theBigStringLogFileWrapList->FlushAll();
    EXPECT_NE(readFile(logPath("alpha.log")).find("late but whole"), std::string::npos);
}

// A line held back by the 10 s interval names where the client came from
// at its last change, also when that connection has gone meanwhile.
TEST_F(ServerWindowTest, AHeldBackAssignmentLineNamesWhereTheClientCameFrom)
{
    start(standardProperties());
    tick();
    auto a = connectClient();
    sendAndWait(*a, 0, msg({ "2", "LifeSign", "0", "t" }));
    tick();
    EXPECT_TRUE(ownLinesHold(">new tcp-assignement of aClientAdmin#2> TcpClientConnIndex: -1 -> 0"));
    clock.advance(5s);
    auto b = connectClient();
    sendAndWait(*b, 1, msg({ "2", "LifeSign", "0", "t" }));
    tick(); // held back: the last line is 5 s old
    b->close();
    ASSERT_TRUE(waitUntil([&] { return connections().at(1).IcsState() == ICSCLOSED; }));
    tick();
    ASSERT_EQ(client(2).TcpClientConnIndex(), -1);
    clock.advance(7s);
    sendAndWait(*a, 0, msg({ "2", "LifeSign", "0", "t" }));
    tick();
    EXPECT_TRUE(ownLinesHold(">new tcp-assignement of aClientAdmin#2> TcpClientConnIndex: -1 -> 0"))
        << "a takes the client back after b held it 7 s";
    EXPECT_FALSE(ownLinesHold(">new tcp-assignement of aClientAdmin#2> TcpClientConnIndex: 0 -> 0"));
}

// Connections that trickle a byte a second of a row they never finish hold
// every place: once their rows have stalled for 30 s, making room ends them
// like silent ones, one each time a newcomer takes the last place, and the
// own log says once that places were short.
TEST_F(ServerWindowTest, TricklingCrowdMakesRoomOnceItsRowsStall)
{
    start(standardProperties());
    tick();
    std::unique_ptr<LoopbackClient> client;
    const auto crowd = takeEveryPlace(*this, client);
    const auto trickle = [&] {
        for (int i = 0; i < 49; ++i)
            sendAndWait(*crowd[static_cast<std::size_t>(i)], i + 1, "x");
        tick();
        clock.advance(1s);
    };
    for (int second = 0; second < vesper::stalledRowSeconds; ++second)
        trickle();
    EXPECT_EQ(form->server().theIcsTcpServer->placesTaken(), 50) << "they were sending";
    trickle();
    EXPECT_EQ(form->server().theIcsTcpServer->placesTaken(), 49);
    EXPECT_FALSE(connections().at(0).closing()); // the client's own
    auto newcomer = connectClient();
    EXPECT_FALSE(connections().at(50).closing());
    tick();
    EXPECT_EQ(form->server().theIcsTcpServer->placesTaken(), 49) << "a place stays free";
    EXPECT_FALSE(connections().at(50).closing());

    form->server().theBigStringLogFileWrapList->FlushAll();
    const std::string own = readFile(logPath("own.log"));
    std::size_t said = 0;
    for (std::size_t at = own.find("places taken"); at != std::string::npos;
         at = own.find("places taken", at + 1))
        ++said;
    EXPECT_EQ(said, 1u) << own;
    EXPECT_NE(own.find("row unfinished for 3"), std::string::npos) << own;
}

// Two programs sending as one client number (an application and a shell
// pipe, say) both keep their connections while they send; commands go to
// the one that sent last, and the assignment is reported when that changes
// within a pass, not for every row.
TEST_F(ServerWindowTest, TwoBusyConnectionsOfOneClientBothStay)
{
    start(standardProperties());
    tick();
    auto app = connectClient();
    auto pipe = connectClient();
    int assignments = 0;
    for (int second = 0; second < 30; ++second) {
        sendAndWait(*app, 0, msg({ "2", "WrToLog", "0", "t", "app " + std::to_string(second) }));
        sendAndWait(*pipe, 1, msg({ "2", "WrToLog", "0", "t", "pipe " + std::to_string(second) }));
        tick();
        for (const auto& line : ownLines().lines())
            if (line.rfind(">new tcp-assignement", 0) == 0)
                ++assignments;
        clock.advance(1s);
    }
    EXPECT_EQ(connections().count(), 2);
    EXPECT_FALSE(connections().at(0).closing());
    EXPECT_FALSE(connections().at(1).closing());
    EXPECT_EQ(assignments, 1);
    EXPECT_EQ(client(2).TcpClientConnIndex(), 1);
    form->server().theBigStringLogFileWrapList->FlushAll();
    const std::string log = readFile(logPath("alpha.log"));
    for (const char* row : { "app 0", "pipe 0", "app 29", "pipe 29" })
        EXPECT_NE(log.find(row), std::string::npos) << row;

    // When one stops sending, it is an abandoned connection like any other.
    clock.advance(11s);
    sendAndWait(*pipe, 1, msg({ "2", "LifeSign", "0", "t" }));
    tick();
    EXPECT_TRUE(connections().at(0).closing());
    EXPECT_FALSE(connections().at(1).closing());
}

// Every complete message of a closed connection is dispatched before it goes.
TEST_F(ServerWindowTest, LastRowsBeforeACloseAreKept)
{
    start(standardProperties());
    tick();
    auto alpha = connectClient();
    std::string burst;
    for (int i = 0; i < 5; ++i)
        burst += msg({ "2", "WrToLog", "0", "t", "row " + std::to_string(i) });
    sendAndWait(*alpha, 0, burst + "2\tWrToLog\t0\tt\tpartial");
    alpha->close();
    ASSERT_TRUE(waitUntil([&] { return connections().at(0).IcsState() == ICSCLOSED; }));
    tick();
    EXPECT_EQ(connections().count(), 0);
    form.reset();
    std::string expected;
    for (int i = 0; i < 5; ++i)
        expected += std::string(i ? "\r\n" : "") + "2\r\n0\r\nt\r\nrow " + std::to_string(i);
    EXPECT_EQ(readFile(logPath("alpha.log")), expected);
}

// At stop, what the connections hold and what the kernel already has is
// dispatched before the final flush.
TEST_F(ServerWindowTest, StopDispatchesEverythingHeld)
{
    start(standardProperties());
    tick();
    auto alpha = connectClient();
    auto beta = connectClient();
    // Alpha's rows reach the connection's buffer, beta's stay in the kernel:
    // no event is handled between their sending and the stop.
    std::string a;
    std::string b;
    for (int i = 0; i < 300; ++i) {
        a += msg({ "2", "WrToLog", "0", "t", "a" + std::to_string(i) });
        b += msg({ "5", "WrToLog", "0", "t", "b" + std::to_string(i) });
    }
    sendAndWait(*alpha, 0, a);
    tick();
    ASSERT_TRUE(beta->send(b));
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (beta->unsentBytes() != 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    ASSERT_EQ(beta->unsentBytes(), 0);
    form.reset();
    std::string expectedA;
    std::string expectedB;
    for (int i = 0; i < 300; ++i) {
        expectedA += std::string(i ? "\r\n" : "") + "2\r\n0\r\nt\r\na" + std::to_string(i);
        expectedB += std::string(i ? "\r\n" : "") + "5\r\n0\r\nt\r\nb" + std::to_string(i);
    }
    EXPECT_EQ(readFile(logPath("alpha.log")), expectedA);
    EXPECT_EQ(readFile(logPath("beta.log")), expectedB);
}

// A peer that never sends CR LF is cut off at the backlog limit; the report
// reaches the own console and the other connections go on.
TEST_F(ServerWindowTest, BacklogLimitIsReportedInTheOwnConsole)
{
    start(standardProperties());
    tick();
    auto good = connectClient();
    auto flood = connectClient();
    const std::string block(64 * 1024, 'x');
    bool failed = false;
    ASSERT_TRUE(waitUntil(
        [&] {
            while (!failed) {
                const long n = flood->trySend(block);
                failed = n < 0;
                if (n <= 0)
                    break;
            }
            return connections().at(1).IcsState() == ICSCLOSED;
        },
        30s));
    EXPECT_TRUE(ownLinesHold(">!closing IcsTcpPort> 1 reached the backlog limit of "
        + std::to_string(vesper::kBacklogHardLimit) + " bytes without CR LF"));
    sendAndWait(*good, 0, msg({ "2", "WrToLog", "0", "t", "still served" }));
    tick();
    form.reset();
    EXPECT_EQ(readFile(logPath("alpha.log")), "2\r\n0\r\nt\r\nstill served");
}

TEST_F(ServerWindowTest, LogFileNamesDifferingInCaseShareOneFile)
{
    start(standardProperties("0",
        "VesperClient[5].LogFileName=ALPHA.log\r\n"
        "VesperClient[7].LogFileName=own.log\r\n"));
    tick();
    auto peer = connectClient();
    sendAndWait(*peer, 0, msg({ "2", "WrToLog", "0", "t", "from alpha" }));
    tick();
    sendAndWait(*peer, 0, msg({ "5", "WrToLog", "0", "t", "from beta" }));
    tick();
    sendAndWait(*peer, 0, msg({ "7", "WrToLog", "0", "t", "from gamma" }));
    tick();
    // The own log and alpha.log: two file objects for three clients and the server.
    EXPECT_EQ(form->server().theBigStringLogFileWrapList->count(), 2);
    form.reset();
    EXPECT_EQ(readFile(logPath("alpha.log")), "2\r\n0\r\nt\r\nfrom alpha\r\n5\r\n0\r\nt\r\nfrom beta");
    EXPECT_NE(readFile(logPath("own.log")).find("\r\n7\r\n0\r\nt\r\nfrom gamma\r\n"), std::string::npos);
}

TEST_F(ServerWindowTest, BlankLogFileNameWritesNothing)
{
    start(standardProperties("0", "VesperClient[2].LogFileName=   \r\n"));
    tick();
    auto peer = connectClient();
    sendAndWait(*peer, 0, msg({ "2", "WrToLog", "0", "t", "x" }));
    tick();
    EXPECT_TRUE(ownLinesHold(">CannotLogfileEntry aClientAdmin#2"));
}

TEST_F(ServerWindowTest, ClientContentText)
{
    start(standardProperties());
    EXPECT_EQ(client(2).GetContentStr(),
        "theCNb: 2\r\nPresentOnName: Alpha\r\nPresentOnColor: red\r\nLogFileName: alpha.log\r\n"
        "LogFileMaxLineNb: 10000\r\nLogFileToCutLines: 100\r\ntheTcpClientConnIndex: -1\r\n"
        "actTcpConnState: cliOffline\r\n\r\n");
    EXPECT_EQ(form->server().theClientAdminList->GetContentStr().rfind(
                  ">Content of TClientAdminList> 3\r\ntheCNb: 2\r\n", 0),
        0u);
    EXPECT_EQ(TClientAdmin::TcpConnStateStr(7), "??");
}

TEST_F(ServerWindowTest, DebugConsoleOpenedTwiceOpensOnce)
{
    start(standardProperties());
    tick();
    EXPECT_TRUE(form->clientViews().DebugConsoleOpened(client(2)));
    EXPECT_EQ(form->theCheckListBox->item(1)->checkState(), Qt::Checked);
    EXPECT_FALSE(form->clientViews().DebugConsoleOpened(client(2)));
    EXPECT_EQ(form->theClientDebugFormList->count(), 1);
    EXPECT_TRUE(form->clientViews().DebugConsoleClosed(client(2)));
    EXPECT_FALSE(form->clientViews().DebugConsoleClosed(client(2)));
}

// ---- state marks and captions of the consoles ---------------------------

QColor markPixel(const QListWidgetItem& item, int x, int y)
{
    return item.icon().pixmap(vesper::clientMarkWidth, vesper::clientMarkHeight).toImage().pixelColor(x, y);
}

TEST_F(ServerWindowTest, StateMarkAndConsoleCaptionFollowTheConnection)
{
    start(standardProperties());
    tick();
    QListWidget& box = *form->theCheckListBox;
    QListWidgetItem& beta = *box.item(2);
    box.item(2)->setCheckState(Qt::Checked);
    tick();
    ASSERT_NE(console(5), nullptr);

    const auto expectState = [&](const char* state, const char* caption) {
        EXPECT_EQ(beta.data(vesper::clientStateRole).toString(), QLatin1String(state));
        EXPECT_EQ(beta.toolTip(), QLatin1String(state));
        EXPECT_EQ(beta.text(), QString::fromLatin1(caption));
        EXPECT_EQ(console(5)->caption(), caption);
        // The swatch is the console's colour; the dot is green only while connected.
        EXPECT_EQ(markPixel(beta, 6, 7), QColor(128, 0, 128));
        const QColor dot = markPixel(beta, 21, 7);
        EXPECT_EQ(dot.green() > 150 && dot.red() < 100, std::string(state) == "connected")
            << dot.name().toStdString();
    };
    expectState("offline", "Beta  <--  cliOffline  -->  ");
    // Gamma has no console colour: an empty swatch.
    EXPECT_EQ(markPixel(*box.item(3), 6, 7).alpha(), 0);

    auto client = connectClient();
    sendAndWait(*client, 0, msg({ "5", "LifeSign", "0", "t" }));
    tick(2);
    expectState("connected", "Beta  <--  cliConnected  -->  ");

    client->close();
    ASSERT_TRUE(waitUntil([&] { return connections().at(0).IcsState() == ICSCLOSED; }));
    tick(2);
    expectState("offline", "Beta  <--  cliOffline  -->  ");
}

TEST_F(ServerWindowTest, AFailedFlushIsReportedInTheOwnConsoleAndTheOwnLog)
{
    start(standardProperties());
    // A folder where alpha.log should be: every flush of it fails.
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(logPath("alpha.log"))));
    tick();
    auto peer = connectClient();
    sendAndWait(*peer, 0, msg({ "2", "WrToLog", "0", "t", "kept" }));
    tick();
    form->server().theBigStringLogFileWrapList->FlushAll();
    const std::string report = ">!exception TBigStringFileWrap.BufferFlushed> ";
    const std::vector<std::string> lines = ownLines().lines();
    EXPECT_TRUE(std::any_of(
        lines.begin(), lines.end(), [&](const std::string& line) { return line.rfind(report, 0) == 0; }));
    form.reset();
    const std::string ownLog = readFile(logPath("own.log"));
    EXPECT_NE(ownLog.find("selfLog(1)"), std::string::npos) << ownLog;
    EXPECT_NE(ownLog.find(report), std::string::npos) << ownLog;
    EXPECT_NE(ownLog.find("log file " + logPath("alpha.log") + " could not be written ("), std::string::npos)
        << ownLog;
}

TEST_F(ServerWindowTest, ConnectionsLeftOutByTheCycleBudgetGoFirstNextCycle)
{
    start(standardProperties());
    tick();
    std::vector<std::unique_ptr<LoopbackClient>> peers;
    for (const char* name : { "a", "b", "c" }) {
        peers.push_back(connectClient());
        const int index = static_cast<int>(peers.size()) - 1;
        sendAndWait(*peers.back(), index,
            msg({ "2", "WrToLog", "0", "t", std::string(name) + "1" })
                + msg({ "2", "WrToLog", "0", "t", std::string(name) + "2" }));
    }
    // No budget at all: one message a cycle, each cycle starting where the
    // last one stopped, so every connection has its turn in order.
    form->server().theClientAdminList->setMessageBudget(std::chrono::nanoseconds::zero());
    tick(6);
    form.reset();
    const std::string log = readFile(logPath("alpha.log"));
    std::vector<std::size_t> at;
    for (const char* row : { "a1", "b1", "c1", "a2", "b2", "c2" })
        at.push_back(log.find(row));
    EXPECT_TRUE(std::is_sorted(at.begin(), at.end())) << log;
    EXPECT_EQ(std::count(at.begin(), at.end(), std::string::npos), 0) << log;
}

TEST_F(ServerWindowTest, AConsoleOpensOnWhatArrivedWhileItWasClosedWithMarksAndColourRules)
{
    start(standardProperties("0",
        "VesperServer.Highlight[0]=disk.*full;#00aa00\r\n"
        "VesperServer.Highlight[1]=nothing;no-such-colour\r\n"));
    tick();
    auto client = connectClient();
    sendAndWait(*client, 0, msg({ "5", "WrToCons", "0", "t", "before the console opened" }));
    sendAndWait(*client, 0, msg({ "5", "WrToCons", "0", "t", "ERROR: the disk is full" }));
    tick(2);
    client->close();
    ASSERT_TRUE(waitUntil([&] { return connections().at(0).IcsState() == ICSCLOSED; }));
    tick(2);

    form->theCheckListBox->item(2)->setCheckState(Qt::Checked);
    tick(2);
    TSimpleDebugForm* c = console(5);
    ASSERT_NE(c, nullptr);
    const QTextDocument& doc = *c->debugMemo->document();
    const auto blockOf = [&](const char* text) { return doc.find(QString::fromUtf8(text)).block(); };
    const auto formats = [](const QTextBlock& block) { return block.layout()->formats(); };

    const QTextBlock connected = blockOf("\xe2\x80\x94 connected ");
    const QTextBlock line = blockOf("before the console opened");
    const QTextBlock disk = blockOf("ERROR: the disk is full");
    const QTextBlock gone = blockOf("\xe2\x80\x94 client disconnected ");
    ASSERT_TRUE(connected.isValid() && line.isValid() && disk.isValid() && gone.isValid());
    EXPECT_LT(connected.blockNumber(), line.blockNumber());
    EXPECT_LT(disk.blockNumber(), gone.blockNumber());
    // The server's marks are drawn apart; the file's rule comes before the
    // default ERROR colour; a colour nobody knows is said once.
    ASSERT_FALSE(formats(gone).isEmpty());
    EXPECT_TRUE(formats(gone).first().format.fontItalic());
    ASSERT_FALSE(formats(disk).isEmpty());
    EXPECT_EQ(formats(disk).first().format.foreground().color(), QColor(0, 0xaa, 0));
    EXPECT_TRUE(formats(line).isEmpty());
    const std::vector<std::string> own = form->server().ownConsoleBuffer().textsFrom(0);
    EXPECT_EQ(std::count_if(own.begin(), own.end(),
                  [](const std::string& s) { return s.find("no-such-colour") != std::string::npos; }),
        1);
    EXPECT_EQ(c->lineLimit(), static_cast<int>(form->server().consoleOf(5)->lineLimit()));
}

// With AcceptUnknownClients, the first row for a number the file does not
// name makes the client: its item in the check list, a console that can be
// opened, its own log file with every row in order, and one line in the own
// log; a number that is no client number is still refused.
TEST_F(ServerWindowTest, AnUnknownClientIsMadeOnTheFlyWhenTheFileSaysSo)
{
    start(standardProperties("0", "VesperServer.AcceptUnknownClients=yes\r\n"));
    tick();
    auto peer = connectClient();
    sendAndWait(*peer, 0,
        msg({ "9", "WrToLog", "0", "t", "first" }) + msg({ "9", "WrToCons", "0", "t", "hello" })
            + msg({ "50", "WrToLog", "0", "t", "no client number" })
            + msg({ "9", "WrToLog", "0", "t", "second" }));
    tick(2);
    QListWidget& box = *form->theCheckListBox;
    ASSERT_EQ(box.count(), 5);
    EXPECT_EQ(box.item(4)->text(), QStringLiteral("client-9  <--  cliConnected  -->  "));
    box.item(4)->setCheckState(Qt::Checked);
    tick(2);
    ASSERT_NE(console(9), nullptr);
    EXPECT_NE(memo(console(9)).find("hello"), std::string::npos);
    EXPECT_EQ(form->server().theClientAdminList->FindByCNb(50), nullptr);

    // The next connection for it finds the same client.
    auto again = connectClient();
    sendAndWait(*again, 1, msg({ "9", "WrToLog", "0", "t", "third" }));
    tick();
    form.reset();
    EXPECT_EQ(readFile(logPath("client-9.log")),
        "9\r\n0\r\nt\r\nfirst\r\n9\r\n0\r\nt\r\nsecond\r\n9\r\n0\r\nt\r\nthird");
    const std::string own = readFile(logPath("own.log"));
    const std::string said = "client 9 is not in " + folder()
        + "VesperProperties.txt: taken as client-9, its rows logged to " + logPath("client-9.log");
    EXPECT_NE(own.find(said), std::string::npos) << own;
    EXPECT_EQ(own.find(said), own.rfind(said));
}

// A client that asks is told, in answer to each question, how many of its
// rows since the last answer were not taken and why the first was not; a
// client that does not ask is never sent anything it did not ask for.
TEST_F(ServerWindowTest, RowsNotTakenAreToldOnlyToAClientThatAsks)
{
    start(standardProperties());
    tick();
    auto asker = connectClient();
    auto quiet = connectClient();
    const std::string ask = msg({ "9", "TellRefused", "0", "t" });
    sendAndWait(*asker, 0,
        ask + msg({ "9", "WrToLog", "0", "t", "unknown" }) + msg({ "x", "WrToLog", "0", "t", "no number" })
            + msg({ "2", "WrToLog", "0", "t", "taken" })
            + msg({ "7", "WrToLog", "0", "t", "Gamma has no file" }) + ask);
    sendAndWait(*quiet, 1, msg({ "9", "WrToLog", "0", "t", "unknown" }) + msg({ "2", "LifeSign", "0", "t" }));
    tick(2);
    const std::string at = formatDateTime("yy-mm-dd hh:nn:ss", clock.now());
    const std::string answers = "9\tRefused\t0\t" + at + "\t\r\n" + "9\tRefused\t3\t" + at
        + "\tno client 9 in " + folder() + "VesperProperties.txt\r\n";
    ASSERT_TRUE(waitUntil([&] {
        asker->poll();
        return asker->received().size() >= answers.size();
    }));
    EXPECT_EQ(asker->received(), answers);

    // A number cell that is no number is named as such.
    sendAndWait(*asker, 0, msg({ "x", "WrToLog", "0", "t", "no number" }) + ask);
    tick();
    const std::string third = "9\tRefused\t1\t" + at + "\t\"x\" is no client number (0 to 49)\r\n";
    ASSERT_TRUE(waitUntil([&] {
        asker->poll();
        return asker->received().size() >= answers.size() + third.size();
    }));
    EXPECT_EQ(asker->received().substr(answers.size()), third);

    form.reset();
    ASSERT_TRUE(waitUntil([&] { return quiet->peerClosed(); }));
    EXPECT_EQ(quiet->received(), "");
    EXPECT_EQ(readFile(logPath("alpha.log")), "2\r\n0\r\nt\r\ntaken");
}

} // namespace
} // namespace vesper::test
