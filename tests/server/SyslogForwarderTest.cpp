// The forwarder against a collector of our own on loopback, whose every byte
// the test sees: order, framing, reconnection with back-off (on a manual
// clock), a frame cut by a lost connection, the bounded queue's drops and
// their marker, and the drain at stop.
#include "SyslogForwarder.h"

#include "Clock.h"
#include "Loopback.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <charconv>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vesper::forward {
namespace {

using namespace std::chrono_literals;
using test::waitUntil;

// A listening socket on 127.0.0.1 that keeps its latest connection and cuts
// what arrived on it into octet-counted frames.
class FrameCollector final {
public:
    explicit FrameCollector(std::uint16_t port = 0, int receiveBuffer = 0)
    {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        const int one = 1;
        ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        if (receiveBuffer > 0)
            ::setsockopt(listener_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        sockaddr_in addr {};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(port);
        socklen_t len = sizeof addr;
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0
            || ::listen(listener_, 8) != 0
            || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
            throw std::runtime_error("collector cannot listen");
        port_ = ntohs(addr.sin_port);
    }
    ~FrameCollector()
    {
        closeConnection();
        ::close(listener_);
    }
    FrameCollector(const FrameCollector&) = delete;
    FrameCollector& operator=(const FrameCollector&) = delete;

    std::uint16_t port() const { return port_; }

    // Takes a waiting connection in; true when there is one (now or before).
    bool accepted()
    {
        const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd >= 0) {
            closeConnection();
            connection_ = fd;
            bytes_.clear();
            closedByPeer_ = false;
        }
        return connection_ >= 0;
    }
    // Reads what has arrived; the peer's orderly close is remembered.
    void read()
    {
        char buffer[65536];
        while (connection_ >= 0) {
            const ssize_t n = ::recv(connection_, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n > 0) {
                bytes_.append(buffer, static_cast<std::size_t>(n));
                continue;
            }
            if (n == 0)
                closedByPeer_ = true;
            return;
        }
    }
    bool closedByPeer() const { return closedByPeer_; }
    const std::string& bytes() const { return bytes_; }

    // The complete frames so far; nullopt when the stream is not made of
    // frames (a stream that begins in the middle of one, say).
    std::optional<std::vector<std::string>> frames() const
    {
        std::vector<std::string> out;
        std::size_t at = 0;
        while (at < bytes_.size()) {
            const auto blank = bytes_.find(' ', at);
            if (blank == std::string::npos)
                break;
            std::size_t length = 0;
            const auto [end, ec] = std::from_chars(bytes_.data() + at, bytes_.data() + blank, length);
            if (ec != std::errc() || end != bytes_.data() + blank || blank == at || bytes_[at] == '0')
                return std::nullopt;
            if (blank + 1 + length > bytes_.size())
                break;
            out.push_back(bytes_.substr(blank + 1, length));
            at = blank + 1 + length;
        }
        return out;
    }

    // An orderly close, or a reset that throws away what was not read.
    void closeConnection(bool reset = false)
    {
        if (connection_ < 0)
            return;
        if (reset) {
            linger hard { 1, 0 };
            ::setsockopt(connection_, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
        }
        ::close(connection_);
        connection_ = -1;
    }

private:
    int listener_ = -1;
    int connection_ = -1;
    std::uint16_t port_ = 0;
    std::string bytes_;
    bool closedByPeer_ = false;
};

// A row of client 4 from its cell 3 on, as the dispatch hands it over.
std::string rowCells(int serial, const std::string& text = {})
{
    return "d" + std::to_string(serial) + "\t" + "r" + std::to_string(serial) + text;
}

// The row serial a frame carries ("r<serial>" as its MSG), -1 for any other.
int serialOf(const std::string& frame)
{
    const auto at = frame.rfind("] r");
    if (at == std::string::npos || frame.find(" WrToLog ") == std::string::npos)
        return -1;
    return std::atoi(frame.c_str() + at + 3);
}

std::vector<int> serials(const std::vector<std::string>& frames)
{
    std::vector<int> out;
    for (const auto& f : frames)
        out.push_back(serialOf(f));
    return out;
}

std::vector<int> range(int from, int to)
{
    std::vector<int> out;
    for (int i = from; i < to; ++i)
        out.push_back(i);
    return out;
}

class SyslogForwarderTest : public ::testing::Test {
public:
    ManualClock clock;
    ScopedClock useClock { clock };
    std::vector<std::string> console;
    std::vector<std::string> log;

    std::unique_ptr<SyslogForwarder> make(std::uint16_t port, std::size_t limit = 0)
    {
        SyslogForwarder::Settings settings;
        settings.target = ForwardTarget { "127.0.0.1", port };
        settings.hostName = "test host";
        if (limit > 0)
            settings.queueLimitBytes = limit;
        auto f = std::make_unique<SyslogForwarder>(settings);
        f->consoleLine = [this](const std::string& line) { console.push_back(line); };
        f->logLine = [this](const std::string& line) { log.push_back(line); };
        f->timeSource = [] { return MicroTime { std::chrono::microseconds { 1'136'300'709'000'123 } }; };
        return f;
    }
    bool connect(SyslogForwarder& f, FrameCollector& c)
    {
        f.tick();
        return waitUntil([&] { return f.state() == SyslogForwarder::State::Connected && c.accepted(); });
    }
    // Ticks until the collector holds count frames.
    std::vector<std::string> receive(SyslogForwarder& f, FrameCollector& c, std::size_t count)
    {
        waitUntil([&] {
            f.tick();
            c.read();
            const auto frames = c.frames();
            return frames && frames->size() >= count;
        });
        return c.frames().value_or(std::vector<std::string> {});
    }
};

TEST_F(SyslogForwarderTest, SendsRowsInOrderAndCountsThem)
{
    FrameCollector collector;
    auto f = make(collector.port());
    EXPECT_EQ(f->state(), SyslogForwarder::State::Waiting);
    ASSERT_TRUE(connect(*f, collector));
    for (int i = 0; i < 3; ++i)
        f->forwardRow(4, "Importer", rowCells(i));
    const auto frames = receive(*f, collector, 3);
    EXPECT_EQ(serials(frames), range(0, 3));
    EXPECT_EQ(frames.at(0),
        "<14>1 2006-01-03T15:05:09.000123" + frames.at(0).substr(32, 6)
            + " testhost Importer - WrToLog [vesper@32473 client=\"4\" sent=\"d0\"] r0");
    EXPECT_EQ(f->sentMessages(), 3u);
    EXPECT_EQ(f->queuedMessages(), 0u);
    EXPECT_EQ(f->GetContentStr(),
        ">Content of SyslogForwarder> 127.0.0.1:" + std::to_string(collector.port())
            + "\r\nstate: connected\r\nqueue: 0 messages, 0 of 33554432 bytes\r\nsent: 3\r\ndropped: 0\r\n");
    EXPECT_EQ(log.size(), 1u); // connected
}

TEST_F(SyslogForwarderTest, BacksOffFromATenthOfASecondToFiveSecondsAndStartsOverOnceConnected)
{
    const std::uint16_t port = test::freeLoopbackPort();
    auto f = make(port);
    std::vector<long> delays;
    for (int attempt = 0; attempt < 8; ++attempt) {
        f->tick();
        ASSERT_TRUE(waitUntil([&] { return f->state() == SyslogForwarder::State::Waiting; }));
        delays.push_back(static_cast<long>(f->nextAttemptIn().count()));
        // Just before the time nothing happens.
        clock.advance(f->nextAttemptIn() - 1ms);
        f->tick();
        EXPECT_EQ(f->nextAttemptIn(), 1ms);
        clock.advance(1ms);
    }
    EXPECT_EQ(delays, (std::vector<long> { 100, 200, 400, 800, 1600, 3200, 5000, 5000 }));
    // One report of the outage, not one per attempt.
    EXPECT_EQ(log.size(), 1u);
    EXPECT_NE(log.at(0).find("interrupted: connect: Connection refused"), std::string::npos) << log.at(0);

    FrameCollector collector(port);
    ASSERT_TRUE(connect(*f, collector));
    collector.closeConnection();
    ASSERT_TRUE(waitUntil([&] { return f->state() == SyslogForwarder::State::Waiting; }));
    EXPECT_EQ(f->nextAttemptIn(), 100ms);
}

TEST_F(SyslogForwarderTest, RowsQueuedWhileTheCollectorIsAwayFollowAfterTheReconnect)
{
    FrameCollector collector;
    auto f = make(collector.port());
    ASSERT_TRUE(connect(*f, collector));
    for (int i = 0; i < 10; ++i)
        f->forwardRow(4, "Importer", rowCells(i));
    EXPECT_EQ(serials(receive(*f, collector, 10)), range(0, 10));

    collector.closeConnection();
    // Rows that come before the forwarder has looked at the connection again
    // must not go into the dead one: the tick looks first.
    for (int i = 10; i < 20; ++i)
        f->forwardRow(4, "Importer", rowCells(i));
    f->tick();
    EXPECT_EQ(f->state(), SyslogForwarder::State::Waiting);
    EXPECT_EQ(f->queuedMessages(), 10u);
    EXPECT_EQ(f->sentMessages(), 10u);

    clock.advance(100ms);
    ASSERT_TRUE(connect(*f, collector));
    EXPECT_EQ(serials(receive(*f, collector, 10)), range(10, 20));
    EXPECT_EQ(f->sentMessages(), 20u);
    ASSERT_EQ(log.size(), 3u); // connected, interrupted, connected again
    EXPECT_NE(log.at(1).find("connection lost (closed by the collector); 10 rows queued, 10 sent"),
        std::string::npos)
        << log.at(1);
    EXPECT_NE(log.at(2).find("connected; 10 rows queued, 10 sent, 0 dropped"), std::string::npos)
        << log.at(2);
}

// A connection lost in the middle of a frame: the collector drops the stump,
// so the whole frame goes again and the new connection starts on a frame.
TEST_F(SyslogForwarderTest, AFrameCutByALostConnectionGoesAgainWhole)
{
    FrameCollector collector(0, 4096);
    auto f = make(collector.port());
    ASSERT_TRUE(connect(*f, collector));
    const std::string filler(1000, 'f');
    constexpr int rows = 8000;
    for (int i = 0; i < rows; ++i)
        f->forwardRow(4, "Importer", rowCells(i, filler));
    f->tick();
    // The collector reads nothing: the kernels fill up and the rest waits.
    ASSERT_GT(f->queuedMessages(), 0u);
    collector.closeConnection(true);
    ASSERT_TRUE(waitUntil([&] {
        f->tick();
        return f->state() == SyslogForwarder::State::Waiting;
    }));
    const auto sentBefore = static_cast<int>(f->sentMessages());

    clock.advance(100ms);
    ASSERT_TRUE(connect(*f, collector));
    const auto frames = receive(*f, collector, static_cast<std::size_t>(rows - sentBefore));
    ASSERT_TRUE(collector.frames().has_value()) << collector.bytes().substr(0, 40);
    EXPECT_EQ(serials(frames), range(sentBefore, rows));
}

TEST_F(SyslogForwarderTest, AFullQueueDropsRowsAndSaysSoWhereTheyWentMissing)
{
    FrameCollector collector;
    // Room for about five rows.
    auto f = make(collector.port(), 700);
    for (int i = 0; i < 12; ++i)
        f->forwardRow(4, "Importer", rowCells(i));
    const auto kept = static_cast<int>(f->queuedMessages());
    ASSERT_GE(kept, 3);
    ASSERT_LT(kept, 12);
    EXPECT_EQ(f->droppedMessages(), static_cast<std::uint64_t>(12 - kept));
    EXPECT_EQ(console,
        std::vector<std::string> {
            ">!forward: queue full (" + std::to_string(f->queuedBytes()) + " bytes), dropping rows" });

    ASSERT_TRUE(connect(*f, collector));
    auto frames = receive(*f, collector, static_cast<std::size_t>(kept) + 1);
    for (int i = 12; i < 15; ++i)
        f->forwardRow(4, "Importer", rowCells(i));
    frames = receive(*f, collector, static_cast<std::size_t>(kept) + 4);

    std::vector<int> expected = range(0, kept);
    expected.push_back(-1);
    for (int i = 12; i < 15; ++i)
        expected.push_back(i);
    EXPECT_EQ(serials(frames), expected);
    const std::string marker = frames.at(static_cast<std::size_t>(kept));
    const std::string count = std::to_string(12 - kept);
    EXPECT_NE(marker.find("<12>1 "), std::string::npos) << marker;
    EXPECT_NE(
        marker.find(" VesperSrv - Dropped [vesper@32473 dropped=\"" + count + "\"] " + count + " log rows"),
        std::string::npos)
        << marker;
    EXPECT_EQ(f->droppedMessages(), static_cast<std::uint64_t>(12 - kept));
    EXPECT_NE(f->GetContentStr().find("\r\ndropped: " + count + "\r\n"), std::string::npos);
    ASSERT_EQ(log.size(), 2u);
    EXPECT_NE(log.at(1).find("dropped " + count + " rows: the queue was full"), std::string::npos)
        << log.at(1);
}

TEST_F(SyslogForwarderTest, DrainAtStopConnectsSendsAndCloses)
{
    FrameCollector collector;
    auto f = make(collector.port());
    for (int i = 0; i < 500; ++i)
        f->forwardRow(4, "Importer", rowCells(i));
    // Never ticked: the drain connects by itself, without the event loop.
    f->drain(2000ms);
    EXPECT_EQ(f->state(), SyslogForwarder::State::Stopped);
    EXPECT_EQ(f->sentMessages(), 500u);
    ASSERT_TRUE(collector.accepted());
    ASSERT_TRUE(waitUntil([&] {
        collector.read();
        return collector.closedByPeer();
    }));
    EXPECT_EQ(serials(collector.frames().value()), range(0, 500));
    f->forwardRow(4, "Importer", rowCells(500));
    EXPECT_EQ(f->queuedMessages(), 0u);
}

TEST_F(SyslogForwarderTest, DrainWithoutACollectorGivesUpAndReportsWhatWasLeft)
{
    auto f = make(test::freeLoopbackPort());
    for (int i = 0; i < 7; ++i)
        f->forwardRow(4, "Importer", rowCells(i));
    f->drain(300ms);
    EXPECT_EQ(f->state(), SyslogForwarder::State::Stopped);
    ASSERT_FALSE(log.empty());
    EXPECT_NE(log.back().find("stopped with 7 rows unsent; 0 sent, 0 dropped"), std::string::npos)
        << log.back();
}

} // namespace
} // namespace vesper::forward
