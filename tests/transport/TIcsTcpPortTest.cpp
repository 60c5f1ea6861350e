/*
 * Checks TIcsTcpPort and TIcsTcpPortList against real loopback sockets. Connected builds the usual
 * scene: a listening port, a LoopbackClient, and a second port that takes over the accepted
 * descriptor. Tests then drive either end and compare the port's accessors and its GetContentStr()
 * text, which lines() and lineStarting() take apart. Socket events arrive asynchronously, so
 * effects of the far end are awaited with waitUntil, and times are compared under a ManualClock
 * that moves only when advanced.
 */
#include "TIcsTcpPort.h"
#include "TIcsTcpPortList.h"

#include "DateTimeFormat.h"
#include "LoopbackClient.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

using vesper::test::LoopbackClient;
using vesper::test::waitUntil;

namespace {

std::string stamp(vesper::DateTime t)
{
    return vesper::formatDateTime("", t);
}

// Splits at CR LF and drops the terminators: "a\r\nb\r\n" gives "a" and "b", with start ending at
// 6, the text's size. An unterminated tail is left out of the result and fails the running test.
std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> out;
    std::size_t start = 0;
    for (std::size_t pos; (pos = text.find("\r\n", start)) != std::string::npos; start = pos + 2)
        out.push_back(text.substr(start, pos - start));
    EXPECT_EQ(start, text.size()) << "text does not end with CR LF";
    return out;
}

// When no line has the label, the returned placeholder names it, so the caller's comparison fails
// with a readable message.
std::string lineStarting(const std::string& text, const std::string& label)
{
    for (const auto& l : lines(text)) {
        if (l.rfind(label, 0) == 0)
            return l;
    }
    return "<no " + label + "line>";
}

// A listening port and one connection taken over by a port of mode
// ICSTCP_SRVCLIENTCONN, the way the server makes them.
struct Connected {
    // Members are initialised in the order they are declared, so listening exists before client.
    // The comma expression then opens it first, because port "0" lets the system choose and
    // localPort() is known only after that.
    Connected()
        : listening("127.0.0.1", "0", ICSTCP_SERVER)
        , client((listening.Open(), listening.icsSocket().localPort()))
    {
        int fd = -1;
        // The accept is repeated until it yields a descriptor; a negative result means there is
        // none yet.
        EXPECT_TRUE(waitUntil([&] {
            int error = 0;
            fd = listening.icsSocket().accept(error);
            return fd >= 0;
        }));
        port = std::make_unique<TIcsTcpPort>("127.0.0.1", "0", ICSTCP_SRVCLIENTCONN);
        // The descriptor is handed over before the handlers are attached, so the port's state
        // record misses the change to connected. AcceptedConnectionLifecycle relies on this when
        // it expects lastSocketState to be wsClosed still.
        port->icsSocket().dup(fd);
        port->AttachEventHandlers();
    }
    TIcsTcpPort listening;
    LoopbackClient client;
    std::unique_ptr<TIcsTcpPort> port;
};

} // namespace

TEST(TIcsTcpPort, NewPortContentText)
{
    vesper::ManualClock clock;
    vesper::ScopedClock scoped(clock);
    TIcsTcpPort port("10.1.2.3", "7777", ICSTCP_SRVCLIENTCONN);
    const std::string t = stamp(clock.now());
    // The clock stands still, so both times in the text equal t. With no socket the handle is -1,
    // which prints as FFFFFFFF. There is no PartnerIpAddress line, as that appears only while
    // connected.
    const std::string expected = "TIcsTcpPort.Content: \r\n"
                                 "tcpAddress: 10.1.2.3\r\n"
                                 "tcpPortNb: 7777\r\n"
                                 "icsTcpMode: ICSTCP_SRVCLIENTCONN\r\n"
                                 "IcsState: ICSCLOSED\r\n"
                                 "icsSocketHandle: FFFFFFFF\r\n"
                                 "lastError: 0000\r\n"
                                 "lastErrSince: "
        + t
        + "\r\n"
          "lastSocketState: wsClosed\r\n"
          "thisSocketState: wsClosed\r\n"
          "thisStatSince: "
        + t
        + "\r\n"
          "nbOfBytesSendt: 0\r\n"
          "nbOfBytesReceived: 0\r\n"
          "Length(dataReceived): 0\r\n";
    EXPECT_EQ(port.GetContentStr(), expected);
    EXPECT_EQ(port.PartnerIpAddress(), "0.0.0.0");
    EXPECT_FALSE(port.opened());
}

TEST(TIcsTcpPort, StateNamesFollowTheSocketState)
{
    const std::vector<std::pair<TSocketState, TIcsState>> table
        = { { wsInvalidState, ICSINACTIV }, { wsOpened, ICSHANDSHAKING }, { wsBound, ICSHANDSHAKING },
              { wsConnecting, ICSHANDSHAKING }, { wsConnected, ICSOPEN }, { wsAccepting, ICSHANDSHAKING },
              { wsListening, ICSLISTEN }, { wsClosed, ICSCLOSED } };
    // Eight socket states fold into five: opened, bound, connecting and accepting all count as
    // ICSHANDSHAKING.
    for (const auto& [socketState, icsState] : table)
        EXPECT_EQ(vesper::icsStateOf(socketState), icsState) << vesper::socketStateName(socketState);
}

// Only a non-zero error is recorded, with the moment it came.
TEST(TIcsTcpPort, EventsRecordNonZeroErrors)
{
    vesper::ManualClock clock;
    vesper::ScopedClock scoped(clock);
    TIcsTcpPort port("127.0.0.1", "0", ICSTCP_SRVCLIENTCONN);
    port.AttachEventHandlers();
    vesper::TcpSocket& s = port.icsSocket();
    const vesper::DateTime created = clock.now();

    clock.advance(std::chrono::seconds(5));
    // The handlers are called directly, so no connection is needed. Zero means success and must
    // leave both the code and its time as they were at creation.
    s.onDataSent(0);
    s.onSessionClosed(0);
    EXPECT_EQ(port.lastError(), 0);
    EXPECT_EQ(port.lastErrSince(), created);

    s.onSessionClosed(10054);
    // The code is shown in hexadecimal: 10054 is 2746.
    EXPECT_EQ(lineStarting(port.GetContentStr(), "lastError: "), "lastError: 2746");
    EXPECT_EQ(port.lastErrSince(), clock.now());
    const vesper::DateTime recorded = clock.now();

    clock.advance(std::chrono::seconds(5));
    // A later success does not clear the recorded error or move its time.
    s.onDataSent(0);
    EXPECT_EQ(port.lastError(), 10054);
    EXPECT_EQ(port.lastErrSince(), recorded);

    s.onSessionAvailable(104);
    // 104 is 68 in hexadecimal, padded to four digits.
    EXPECT_EQ(lineStarting(port.GetContentStr(), "lastError: "), "lastError: 0068");
    // Error events change nothing about the state record.
    EXPECT_EQ(port.lastSocketState(), wsClosed);
    EXPECT_EQ(port.thisStatSince(), created);
}

TEST(TIcsTcpPort, ListeningPortOpensOnceAndSendsNothing)
{
    TIcsTcpPort port("127.0.0.1", "0", ICSTCP_SERVER);
    port.Open();
    ASSERT_TRUE(port.opened());
    const int handle = port.icsSocket().handle();
    port.Open(); // a second Open does nothing
    EXPECT_EQ(port.icsSocket().handle(), handle);
    EXPECT_EQ(port.IcsState(), ICSLISTEN);
    // Opening passes through bound to listening, and lastSocketState holds the state before the
    // present one.
    EXPECT_EQ(port.lastSocketState(), wsBound);

    port.AddDataToSend("nobody listens to a listener");
    EXPECT_EQ(port.nbOfBytesSendt(), 0);
    port.Close(); // leaves a listening socket alone
    EXPECT_EQ(port.IcsState(), ICSLISTEN);

    const std::string text = port.GetContentStr();
    EXPECT_EQ(lineStarting(text, "IcsState: "), "IcsState: ICSLISTEN");
    EXPECT_EQ(lineStarting(text, "lastSocketState: "), "lastSocketState: wsBound");
    EXPECT_EQ(lineStarting(text, "icsTcpMode: "), "icsTcpMode: ICSTCP_SERVER");
    char handleText[16];
    // %04X sets a minimum width, so a handle of 9 reads 0009 while longer values are not cut.
    std::snprintf(handleText, sizeof handleText, "%04X", static_cast<unsigned>(handle));
    EXPECT_EQ(lineStarting(text, "icsSocketHandle: "), std::string("icsSocketHandle: ") + handleText);
    EXPECT_EQ(lines(text).size(), 14u);
}

TEST(TIcsTcpPort, OpenActsOnlyOnServerPorts)
{
    for (TIcsTcpMode mode : { ICSTCP_CLIENT, ICSTCP_SRVCLIENTCONN }) {
        TIcsTcpPort port("127.0.0.1", "0", mode);
        port.Open();
        EXPECT_FALSE(port.opened());
        EXPECT_EQ(port.IcsState(), ICSCLOSED);
    }
}

TEST(TIcsTcpPort, OpenFailureGoesToTheCallerAndLeavesItUnopened)
{
    TIcsTcpPort first("127.0.0.1", "0", ICSTCP_SERVER);
    first.Open();
    // The first port's number, picked by the system, is reused here to make sure that it is taken.
    TIcsTcpPort second("127.0.0.1", std::to_string(first.icsSocket().localPort()), ICSTCP_SERVER);
    try {
        second.Open();
        ADD_FAILURE() << "Open succeeded on a taken port";
    } catch (const vesper::SocketError& e) {
        EXPECT_EQ(e.code(), EADDRINUSE);
    }
    EXPECT_FALSE(second.opened());
    EXPECT_EQ(second.IcsState(), ICSCLOSED);
}

TEST(TIcsTcpPort, AcceptedConnectionLifecycle)
{
    vesper::ManualClock clock;
    vesper::ScopedClock scoped(clock);
    const vesper::DateTime accepted = clock.now();
    // The clock does not move while Connected waits, so the new port's times equal accepted.
    Connected c;
    TIcsTcpPort& port = *c.port;

    // Taking the connection over happened before the handlers were attached.
    EXPECT_EQ(port.IcsState(), ICSOPEN);
    EXPECT_EQ(port.lastSocketState(), wsClosed);
    EXPECT_EQ(port.thisStatSince(), accepted);
    EXPECT_EQ(port.PartnerIpAddress(), "127.0.0.1");
    const std::string open = port.GetContentStr();
    EXPECT_EQ(lines(open).size(), 15u);
    EXPECT_EQ(lines(open).back(), "PartnerIpAddress: 127.0.0.1");
    EXPECT_EQ(lineStarting(open, "lastError: "), "lastError: 0000");

    // Every byte value is kept as it came; sending counts what it hands over.
    const std::string bytes = std::string("a\0b\rc\nd\xff", 8) + std::string(3000, 'z');
    // The text is 8 + 3000 = 3008 bytes long. Its explicit length of 8 carries the first part past
    // the embedded NUL.
    ASSERT_TRUE(c.client.send(bytes));
    port.AddDataToSend("hello\r\n");
    // Five letters plus CR LF make 7, counted at once, before the client has read anything.
    EXPECT_EQ(port.nbOfBytesSendt(), 7);
    ASSERT_TRUE(
        waitUntil([&] { return port.nbOfBytesReceived() == static_cast<std::int64_t>(bytes.size()); }));
    EXPECT_EQ(port.dataReceived(), bytes);
    std::string echoed;
    // TCP may deliver the text in pieces, so they are gathered until it is complete.
    ASSERT_TRUE(waitUntil([&] {
        echoed += c.client.readAvailable();
        return echoed == "hello\r\n";
    }));

    clock.advance(std::chrono::seconds(3));
    c.client.close();
    // Nobody calls Close() on the port: the client's end alone must bring it to ICSCLOSED. The
    // clock was advanced beforehand so that thisStatSince shows the time of this change and not
    // that of the acceptance.
    ASSERT_TRUE(waitUntil([&] { return port.IcsState() == ICSCLOSED; }));
    EXPECT_EQ(port.lastSocketState(), wsConnected);
    EXPECT_EQ(port.thisStatSince(), clock.now());
    EXPECT_EQ(port.lastError(), 0);
    EXPECT_EQ(port.PartnerIpAddress(), "0.0.0.0");
    EXPECT_EQ(port.dataReceived(), bytes); // what was received stays
    const std::string closed = port.GetContentStr();
    EXPECT_EQ(lines(closed).size(), 14u);
    EXPECT_EQ(closed.find("PartnerIpAddress"), std::string::npos);
    EXPECT_EQ(lineStarting(closed, "Length(dataReceived): "),
        "Length(dataReceived): " + std::to_string(bytes.size()));

    port.AddDataToSend("dropped");
    // Data given to a closed port is not counted, so the 7 from before remains.
    EXPECT_EQ(port.nbOfBytesSendt(), 7);
}

TEST(TIcsTcpPort, CloseEndsTheConnectionAtOnce)
{
    Connected c;
    c.port->Close();
    // The state is checked without waiting, since Close() takes effect before it returns; only the
    // client's view of it needs time.
    EXPECT_EQ(c.port->IcsState(), ICSCLOSED);
    EXPECT_EQ(c.port->lastSocketState(), wsConnected);
    EXPECT_TRUE(waitUntil([&] { return c.client.peerClosed(); }));
}

TEST(TIcsTcpPortList, DeleteAndFreeMovesLaterEntriesDown)
{
    TIcsTcpPortList list;
    std::vector<TIcsTcpPort*> ports;
    for (int i = 0; i < 5; ++i)
        ports.push_back(
            &list.add(std::make_unique<TIcsTcpPort>("127.0.0.1", std::to_string(i), ICSTCP_SRVCLIENTCONN)));
    // Removing index 2 of 0 to 4 shifts entry 3 to 2 and entry 4 to 3. The pointers stay the same,
    // so references to the remaining ports keep their meaning.
    list.DeleteAndFree(2);
    ASSERT_EQ(list.count(), 4);
    EXPECT_EQ(&list.at(2), ports[3]);
    EXPECT_EQ(&list.at(3), ports[4]);
    EXPECT_EQ(list.at(3).tcpPortNb(), "4");
    EXPECT_EQ(list.indexOf(ports[4]), 3);
    EXPECT_EQ(list.indexOf(ports[2]), -1);
    // Four entries remain, so 3 is the last valid index and 4 the first to throw.
    EXPECT_THROW(list.DeleteAndFree(4), std::out_of_range);
    EXPECT_THROW(list.at(-1), std::out_of_range);
    list.Clear();
    EXPECT_EQ(list.count(), 0);
}

TEST(TIcsTcpPortList, FreeingClosesOpenConnections)
{
    Connected c;
    {
        TIcsTcpPortList list;
        // Ownership moves into the list and c.port becomes null, so it is the list's end at the
        // closing brace that closes the connection. c.client outlives the block to observe it.
        list.add(std::move(c.port));
        // A port that was never connected is freed along with the open one.
        list.add(std::make_unique<TIcsTcpPort>("127.0.0.1", "0", ICSTCP_SRVCLIENTCONN));
    }
    EXPECT_TRUE(waitUntil([&] { return c.client.peerClosed(); }));
}
