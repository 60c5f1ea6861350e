/*
 * Exercises TcpSocket against real loopback connections, from listening and accepting through
 * reading, queued sending, closing and peer resets. A Listener turns each incoming connection into
 * a TcpSocket, the client end plays the peer, and the tests hang handlers on the accepted socket
 * to record what it reports. Both ends live on one thread, so handlers get their turn while
 * waitUntil runs the event loop. Handlers therefore have to be attached before the wait that
 * should trigger them.
 */
#include "TcpSocket.h"

#include "LoopbackClient.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

using vesper::TcpSocket;
using vesper::test::LoopbackClient;
using vesper::test::waitUntil;

namespace {

// A listening socket (on 127.0.0.1 unless told otherwise) that takes over
// every connection into a TcpSocket of its own, with no handlers, for the
// test to equip.
struct Listener {
    // The handler captures this, so a Listener has to stay where it was constructed. Port "0" lets
    // the kernel choose a free port, which port() then reports.
    explicit Listener(const std::string& address = "127.0.0.1")
    {
        listening.listen(address, "0");
        listening.onSessionAvailable = [this](int) {
            int error = 0;
            const int fd = listening.accept(error);
            if (fd < 0)
                return;
            auto s = std::make_unique<TcpSocket>();
            // The raw descriptor is handed to the new socket and is not closed here.
            s->dup(fd);
            accepted.push_back(std::move(s));
        };
    }
    // n counts connections from one, so n = 2 waits for two and returns accepted[1]. A timed-out
    // wait only records a failure, and at() then throws instead of indexing past the end.
    TcpSocket& waitForConnection(std::size_t n = 1)
    {
        EXPECT_TRUE(waitUntil([&] { return accepted.size() >= n; }));
        return *accepted.at(n - 1);
    }
    int port() const { return listening.localPort(); }

    TcpSocket listening;
    // Holding pointers keeps the references given out by waitForConnection valid when a later
    // connection makes the vector grow.
    std::vector<std::unique_ptr<TcpSocket>> accepted;
};

} // namespace

TEST(TcpSocket, ListensThroughBoundOnAnEphemeralPort)
{
    TcpSocket s;
    std::vector<std::pair<TSocketState, TSocketState>> changes;
    // Attached before listen(), because both transitions are expected to have been recorded by the
    // time that call returns.
    s.onChangeState = [&](TSocketState o, TSocketState n) { changes.emplace_back(o, n); };
    EXPECT_EQ(s.state(), wsClosed);
    s.listen("127.0.0.1", "0");
    EXPECT_EQ(s.state(), wsListening);
    EXPECT_GT(s.localPort(), 0);
    EXPECT_GE(s.handle(), 0);
    const std::vector<std::pair<TSocketState, TSocketState>> expected
        = { { wsClosed, wsBound }, { wsBound, wsListening } };
    EXPECT_EQ(changes, expected);
}

TEST(TcpSocket, ListenFailuresRaiseErrnoAndTextAndLeakNothing)
{
    // Stays open for the whole test: it keeps the port of the first case occupied, and its
    // descriptor is part of the count taken before the loop.
    TcpSocket taken;
    taken.listen("127.0.0.1", "0");
    const std::string takenPort = std::to_string(taken.localPort());

    struct Case {
        std::string address, port;
        int code;
        std::string textPart;
    };
    const std::vector<Case> cases = {
        { "127.0.0.1", takenPort, EADDRINUSE, "Address already in use" },
        { "127.0.0.1", "abc", EINVAL, "is not a port number" },
        { "127.0.0.1", "70000", EINVAL, "is not a port number" },
        { "127.0.0.1", "", EINVAL, "is not a port number" },
        { "127.0.0.1", "-1", EINVAL, "is not a port number" },
        { "127.0.0.1", "80x", EINVAL, "is not a port number" },
        { "127.0.1", "0", EINVAL, "is not an IPv4 or IPv6 address" },
        { "1::2::3", "0", EINVAL, "is not an IPv4 or IPv6 address" },
        { "localhost", "0", EINVAL, "is not an IPv4 or IPv6 address" },
        { "[::1]", "0", EINVAL, "is not an IPv4 or IPv6 address" },
        { "::1", "x", EINVAL, "is not a port number" },
        { "192.0.2.1", "0", EADDRNOTAVAIL, "bind 192.0.2.1:0" },
    };
    const int before = vesper::test::openDescriptorCount();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address + " " + c.port);
        TcpSocket s;
        try {
            s.listen(c.address, c.port);
            ADD_FAILURE() << "listen succeeded";
        } catch (const vesper::SocketError& e) {
            EXPECT_EQ(e.code(), c.code);
            EXPECT_NE(std::string(e.what()).find(c.textPart), std::string::npos) << e.what();
        }
        // Checked while s still exists, so the cleanup must come from the failed listen() itself
        // and not from the destructor.
        EXPECT_EQ(s.state(), wsClosed);
        EXPECT_EQ(s.handle(), -1);
    }
    EXPECT_EQ(vesper::test::openDescriptorCount(), before);
    EXPECT_EQ(taken.state(), wsListening);
}

// An IPv6 literal listens as well. On "::" an IPv4 client arrives as a mapped
// address and is still known by its IPv4 address; an IPv6 peer has none.
TEST(TcpSocket, ListensOnIPv6Literals)
{
    Listener six("::1");
    ASSERT_EQ(six.listening.state(), wsListening);
    ASSERT_GT(six.port(), 0);
    // A plain system socket serves as the IPv6 client, as LoopbackClient arrives with an IPv4
    // address.
    const int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in6 a {};
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_loopback;
    a.sin6_port = htons(static_cast<std::uint16_t>(six.port()));
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    std::uint32_t peer = 0;
    EXPECT_FALSE(six.waitForConnection().peerIPv4(peer));
    ::close(fd);

    std::string bindV6Only = vesper::test::readFile("/proc/sys/net/ipv6/bindv6only");
    // Only position 0 is examined, so "0" followed by a newline passes, while "1" or empty text
    // ends the test here.
    if (bindV6Only.rfind('0', 0) != 0)
        return; // "::" takes IPv6 clients only on this machine
    Listener any("::");
    LoopbackClient client(any.port());
    ASSERT_GE(client.descriptor(), 0);
    ASSERT_TRUE(any.waitForConnection().peerIPv4(peer));
    EXPECT_EQ(peer, 0x7F000001u);
}

// Reads of at most 1023 bytes drain everything, and the peer's orderly close
// is reported only after the last byte sent before it.
TEST(TcpSocket, DeliversBlocksOf1023ThenThePeersClose)
{
    Listener l;
    LoopbackClient client(l.port());
    const std::string sent(3000, 'q');
    ASSERT_TRUE(client.send(sent));
    client.close();

    TcpSocket& s = l.waitForConnection();
    std::vector<std::string> events;
    std::string received;
    s.onDataAvailable = [&](int error) {
        char buffer[1024];
        const long n = s.receive(buffer, 1023);
        events.push_back("data " + std::to_string(error) + " " + std::to_string(n));
        if (n > 0)
            received.append(buffer, static_cast<std::size_t>(n));
    };
    s.onChangeState = [&](TSocketState o, TSocketState n) {
        events.push_back(
            std::string("state ") + vesper::socketStateName(o) + ">" + vesper::socketStateName(n));
    };
    s.onSessionClosed = [&](int error) { events.push_back("closed " + std::to_string(error)); };

    ASSERT_TRUE(waitUntil([&] { return s.state() == wsClosed; }));
    // 3000 bytes split into 1023 + 1023 + 954. After the close has been reported, the data handler
    // runs once more and reads 0 bytes, so a handler must cope with a socket that is already
    // closed.
    const std::vector<std::string> expected = { "data 0 1023", "data 0 1023", "data 0 954",
        "state wsConnected>wsClosed", "closed 0", "data 0 0" };
    EXPECT_EQ(events, expected);
    EXPECT_EQ(received, sent);
    EXPECT_EQ(s.handle(), -1);
}

// An event that nobody answers with a read is not raised again until someone
// reads: nothing spins on unread data.
TEST(TcpSocket, UnansweredDataEventIsNotRaisedAgainUntilARead)
{
    Listener l;
    LoopbackClient quiet(l.port());
    TcpSocket& a = l.waitForConnection(1);
    LoopbackClient busy(l.port());
    TcpSocket& b = l.waitForConnection(2);

    int aEvents = 0;
    a.onDataAvailable = [&](int) { ++aEvents; };
    std::string bReceived;
    b.onDataAvailable = [&](int) {
        char c;
        if (b.receive(&c, 1) == 1)
            bReceived += c;
    };
    ASSERT_TRUE(quiet.send("unread"));
    ASSERT_TRUE(waitUntil([&] { return aEvents == 1; }));
    // Each byte for b needs a round of the event loop of its own; a stays silent.
    for (std::string expected : { "x", "xy", "xyz" }) {
        ASSERT_TRUE(busy.send(expected.substr(expected.size() - 1)));
        ASSERT_TRUE(waitUntil([&] { return bReceived == expected; }));
    }
    EXPECT_EQ(aEvents, 1);

    char buffer[16];
    // Takes 2 of the 6 unread bytes. The remaining 4 are enough to raise the second event, as the
    // peer sends nothing more.
    EXPECT_EQ(a.receive(buffer, 2), 2);
    ASSERT_TRUE(waitUntil([&] { return aEvents == 2; }));
}

TEST(TcpSocket, CloseIsSynchronousAndReportedOnce)
{
    Listener l;
    LoopbackClient client(l.port());
    TcpSocket& s = l.waitForConnection();
    std::uint32_t peer = 0;
    ASSERT_TRUE(s.peerIPv4(peer));
    EXPECT_EQ(peer, 0x7F000001u);

    std::vector<std::string> events;
    s.onChangeState = [&](TSocketState o, TSocketState n) {
        events.push_back(std::string(vesper::socketStateName(o)) + ">" + vesper::socketStateName(n));
    };
    s.onSessionClosed = [&](int error) { events.push_back("closed " + std::to_string(error)); };
    s.close();
    EXPECT_EQ(s.state(), wsClosed);
    EXPECT_EQ(s.handle(), -1);
    EXPECT_FALSE(s.peerIPv4(peer));
    // Closing again must add no events, which the two-entry list below confirms.
    s.close();
    const std::vector<std::string> expected = { "wsConnected>wsClosed", "closed 0" };
    EXPECT_EQ(events, expected);
    EXPECT_TRUE(waitUntil([&] { return client.peerClosed(); }));
}

// More than the kernel takes at once is queued, goes out in order once the
// peer reads, and onDataSent follows the last byte.
TEST(TcpSocket, SendQueuesWhatTheKernelDoesNotTakeAndNeverBlocks)
{
    Listener l;
    LoopbackClient client(l.port());
    TcpSocket& s = l.waitForConnection();
    int sentEvents = 0;
    s.onDataSent = [&](int error) {
        EXPECT_EQ(error, 0);
        ++sentEvents;
    };

    // Running numbers make lost or reordered pieces show up in the comparison, which a repeated
    // character would hide.
    std::string payload;
    for (int i = 0; payload.size() < 24u * 1024 * 1024; ++i)
        payload += std::to_string(i) + ",";
    s.send(payload.substr(0, payload.size() / 2));
    // This half has to line up behind whatever remains of the first; overtaking it would break the
    // order.
    s.send(payload.substr(payload.size() / 2));
    EXPECT_GT(s.pendingOutput(), 0u);
    EXPECT_EQ(sentEvents, 0);

    std::string received;
    ASSERT_TRUE(waitUntil(
        [&] {
            // Reading inside the wait lets the queue drain as the peer makes room. A send() that
            // blocked would never get this far, since the same thread does the reading.
            received += client.readAvailable();
            return received.size() == payload.size();
        },
        std::chrono::seconds(60)));
    EXPECT_TRUE(received == payload);
    // Two send() calls give a single event, because it marks the queue running empty and not the
    // end of each call.
    ASSERT_TRUE(waitUntil([&] { return sentEvents == 1; }));
    EXPECT_EQ(s.pendingOutput(), 0u);
    EXPECT_EQ(s.state(), wsConnected);
}

// Sending to a peer that reset the connection neither raises SIGPIPE nor
// throws; the socket closes with the error once it has read what came before.
TEST(TcpSocket, SendToAResetPeerClosesWithTheError)
{
    Listener l;
    LoopbackClient client(l.port());
    TcpSocket& s = l.waitForConnection();
    std::string received;
    s.onDataAvailable = [&](int) {
        char buffer[1024];
        const long n = s.receive(buffer, 1023);
        if (n > 0)
            received.append(buffer, static_cast<std::size_t>(n));
    };
    // -1 means not reported yet, as 0 would stand for an orderly close.
    int closedWith = -1;
    s.onSessionClosed = [&](int error) { closedWith = error; };

    client.reset();
    // poll() waits without running the event loop, so the socket has not yet handled the reset
    // when send() is called.
    pollfd p { s.handle(), POLLIN, 0 };
    ASSERT_EQ(::poll(&p, 1, 5000), 1); // the reset has reached our end
    EXPECT_NO_THROW(s.send("after the reset\r\n"));
    EXPECT_NO_THROW(s.send("and again\r\n"));
    ASSERT_TRUE(waitUntil([&] { return s.state() == wsClosed; }));
    // Which error appears depends on the call that meets the reset first: the pending ECONNRESET
    // is reported once, and later writes get EPIPE.
    EXPECT_TRUE(closedWith == ECONNRESET || closedWith == EPIPE) << closedWith;
}

TEST(TcpSocket, HandlerMayDestroyItsSocket)
{
    Listener l;
    LoopbackClient client(l.port());
    l.waitForConnection();
    bool destroyed = false;
    l.accepted[0]->onDataAvailable = [&](int) {
        // Frees the socket whose event is being delivered, so the delivering code must not touch
        // its members once the handler returns. The emptied slot stays in accepted, which is why
        // the next connection is number 2.
        l.accepted[0].reset();
        destroyed = true;
    };
    ASSERT_TRUE(client.send("bye"));
    ASSERT_TRUE(waitUntil([&] { return destroyed; }));
    // A further connection shows that the event loop and the listener still work after the
    // destruction.
    LoopbackClient second(l.port());
    l.waitForConnection(2);
}
