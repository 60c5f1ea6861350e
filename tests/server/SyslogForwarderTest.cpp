// The forwarder against a collector of our own on loopback, whose every byte
// the test sees: order, framing, reconnection with back-off (on a manual
// clock), a frame cut by a lost connection, the bounded queue's drops and
// their marker, and the drain at stop; then the same over TLS, with the
// handshakes that must fail and the one that never ends.
#include "SyslogForwarder.h"

#include "Clock.h"
#include "Loopback.h"
#include "TestCertificates.h"
#include "TestSupport.h"
#include "TlsContext.h"
#include "TlsStream.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <fcntl.h>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vesper::forward {
namespace {

using namespace std::chrono_literals;
using test::waitUntil;

// The complete octet-counted frames at the start of bytes; nullopt when the
// stream is not made of frames (a stream that begins in the middle of one,
// say).
std::optional<std::vector<std::string>> framesOf(const std::string& bytes)
{
    std::vector<std::string> out;
    std::size_t at = 0;
    while (at < bytes.size()) {
        const auto blank = bytes.find(' ', at);
        if (blank == std::string::npos)
            break;
        std::size_t length = 0;
        const auto [end, ec] = std::from_chars(bytes.data() + at, bytes.data() + blank, length);
        if (ec != std::errc() || end != bytes.data() + blank || blank == at || bytes[at] == '0')
            return std::nullopt;
        if (blank + 1 + length > bytes.size())
            break;
        out.push_back(bytes.substr(blank + 1, length));
        at = blank + 1 + length;
    }
    return out;
}

int listenOn(const char* address, std::uint16_t port, std::uint16_t& bound, int receiveBuffer = 0)
{
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    const int one = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (receiveBuffer > 0)
        ::setsockopt(listener, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_in addr {};
    addr.sin_family = AF_INET;
    ::inet_pton(AF_INET, address, &addr.sin_addr);
    addr.sin_port = htons(port);
    socklen_t len = sizeof addr;
    if (::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listener, 8) != 0
        || ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        ::close(listener);
        throw std::runtime_error("collector cannot listen");
    }
    bound = ntohs(addr.sin_port);
    return listener;
}

// A listening socket on 127.0.0.1 that keeps its latest connection and cuts
// what arrived on it into octet-counted frames.
class FrameCollector final {
public:
    explicit FrameCollector(std::uint16_t port = 0, int receiveBuffer = 0)
        : listener_(listenOn("127.0.0.1", port, port_, receiveBuffer))
    {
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

    std::optional<std::vector<std::string>> frames() const { return framesOf(bytes_); }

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
    std::uint16_t port_ = 0; // before listener_, whose making sets it
    int listener_ = -1;
    int connection_ = -1;
    std::string bytes_;
    bool closedByPeer_ = false;
};

// A TLS listener in a thread of its own (a drain holds the test's thread
// while its handshake waits for an answer). One session at a time; what the
// latest one carried is kept.
class TlsCollector final {
public:
    explicit TlsCollector(std::shared_ptr<tls::Context> context, const char* address = "127.0.0.1")
        : context_(std::move(context))
        , listener_(listenOn(address, 0, port_))
    {
        if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0)
            throw std::runtime_error("collector cannot make its pipe");
        thread_ = std::thread([this] { run(); });
    }
    ~TlsCollector()
    {
        stop_ = true;
        wake();
        thread_.join();
        ::close(listener_);
        ::close(wake_[0]);
        ::close(wake_[1]);
    }
    TlsCollector(const TlsCollector&) = delete;
    TlsCollector& operator=(const TlsCollector&) = delete;

    std::uint16_t port() const { return port_; }
    int sessions() const { return sessions_; }
    int refusedHandshakes() const { return refused_; }
    std::string bytes() const
    {
        const std::lock_guard lock(mutex_);
        return bytes_;
    }
    // Ends the session as a collector going away does: close_notify, close.
    void endSession()
    {
        endSession_ = true;
        wake();
    }

private:
    void wake()
    {
        const char byte = 0;
        (void)!::write(wake_[1], &byte, 1);
    }
    // Waits until fd is ready; false when the test ends (or the session, in one).
    bool await(int fd, short events, bool inSession)
    {
        for (;;) {
            pollfd p[2] { { fd, events, 0 }, { wake_[0], POLLIN, 0 } };
            if (::poll(p, 2, -1) < 0)
                continue;
            if (p[1].revents != 0) {
                char drained[16];
                while (::read(wake_[0], drained, sizeof drained) > 0) { }
            }
            if (stop_ || (inSession && endSession_.exchange(false)))
                return false;
            if (p[0].revents != 0)
                return true;
        }
    }
    void run()
    {
        while (!stop_) {
            if (!await(listener_, POLLIN, false))
                continue;
            const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd < 0)
                continue;
            endSession_ = false;
            serve(fd);
            ::close(fd);
        }
    }
    void serve(int fd)
    {
        {
            const std::lock_guard lock(mutex_);
            bytes_.clear();
        }
        tls::Stream stream(context_, fd, tls::Stream::Role::Accepting);
        for (;;) {
            const tls::Stream::Step step = stream.handshake();
            if (step == tls::Stream::Step::Done)
                break;
            if (step == tls::Stream::Step::Failed) {
                ++refused_;
                return;
            }
            if (!await(fd, step == tls::Stream::Step::WantRead ? POLLIN : POLLOUT, true))
                return;
        }
        ++sessions_;
        char buffer[65536];
        for (;;) {
            int error = 0;
            const long n = stream.read(buffer, sizeof buffer, error);
            if (n > 0) {
                const std::lock_guard lock(mutex_);
                bytes_.append(buffer, static_cast<std::size_t>(n));
            } else if (n < 0 && error == EAGAIN) {
                if (!await(fd, POLLIN, true)) {
                    stream.sendCloseNotify();
                    return;
                }
            } else {
                return;
            }
        }
    }

    std::shared_ptr<tls::Context> context_;
    std::uint16_t port_ = 0; // before listener_, whose making sets it
    int listener_ = -1;
    int wake_[2] = { -1, -1 };
    std::atomic<bool> stop_ { false };
    std::atomic<bool> endSession_ { false };
    std::atomic<int> sessions_ { 0 };
    std::atomic<int> refused_ { 0 };
    mutable std::mutex mutex_;
    std::string bytes_;
    std::thread thread_;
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
    std::unique_ptr<SyslogForwarder> makeTls(
        const std::string& host, std::uint16_t port, std::shared_ptr<tls::Context> context)
    {
        SyslogForwarder::Settings settings;
        settings.target = ForwardTarget { host, port };
        settings.hostName = "test host";
        settings.tls = std::move(context);
        auto f = std::make_unique<SyslogForwarder>(settings);
        f->consoleLine = [this](const std::string& line) { console.push_back(line); };
        f->logLine = [this](const std::string& line) { log.push_back(line); };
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

// ---- over TLS ---------------------------------------------------------------

class SyslogForwarderTlsTest : public SyslogForwarderTest {
public:
    static void SetUpTestSuite()
    {
        certificates_ = std::make_unique<QTemporaryDir>();
        if (!test::makeTestCertificates(certificates_->path().toStdString() + "/"))
            throw std::runtime_error("make-test-certs failed");
    }
    static void TearDownTestSuite() { certificates_.reset(); }

    static std::string file(const std::string& name)
    {
        return certificates_->path().toStdString() + "/" + name;
    }
    // The collector's side: its certificate (server or expired), and the CA
    // its clients must be signed by, if any.
    static std::shared_ptr<tls::Context> collectorContext(
        const std::string& own, const std::string& clientCa = {})
    {
        std::string error;
        auto context = tls::Context::forServer(
            { file(own + ".pem"), file(own + ".key"), clientCa.empty() ? std::string() : file(clientCa) },
            error);
        EXPECT_NE(context, nullptr) << error;
        return context;
    }
    static std::shared_ptr<tls::Context> forwarderContext(const std::string& ca, const std::string& own = {})
    {
        std::string error;
        auto context = tls::Context::forClient({ file(ca), own.empty() ? std::string() : file(own + ".pem"),
                                                   own.empty() ? std::string() : file(own + ".key") },
            error);
        EXPECT_NE(context, nullptr) << error;
        return context;
    }
    // Ticks as the time goes on: a new session takes rows only after the
    // collector has let it stand for a while.
    std::vector<std::string> receive(SyslogForwarder& f, TlsCollector& c, std::size_t count)
    {
        waitUntil([&] {
            f.tick();
            clock.advance(SyslogForwarder::sessionProof);
            const auto frames = framesOf(c.bytes());
            return frames && frames->size() >= count;
        });
        return framesOf(c.bytes()).value_or(std::vector<std::string> {});
    }

private:
    static inline std::unique_ptr<QTemporaryDir> certificates_;
};

// The collector asks for a client certificate; the forwarder was never
// ticked, so the drain connects and shakes hands without the event loop.
TEST_F(SyslogForwarderTlsTest, TheDrainShakesHandsSendsEverythingInOrderAndSaysGoodbye)
{
    TlsCollector collector(collectorContext("server", "ca.pem"));
    auto f = makeTls("127.0.0.1", collector.port(), forwarderContext("ca.pem", "alice"));
    for (int i = 0; i < 500; ++i)
        f->forwardRow(4, "Importer", rowCells(i));
    f->drain(5000ms);
    EXPECT_EQ(f->state(), SyslogForwarder::State::Stopped);
    EXPECT_EQ(f->sentMessages(), 500u);
    EXPECT_EQ(f->failedHandshakes(), 0u);
    ASSERT_TRUE(waitUntil(
        [&] { return framesOf(collector.bytes()).value_or(std::vector<std::string> {}).size() >= 500; }));
    EXPECT_EQ(serials(framesOf(collector.bytes()).value()), range(0, 500));
    EXPECT_EQ(collector.sessions(), 1);
    ASSERT_FALSE(log.empty());
    EXPECT_NE(log.at(0).find(" connected (TLSv1."), std::string::npos) << log.at(0);
}

// Each refusal is one failed attempt like a refused connect: reported once
// per outage with the library's reason, counted every time, retried on the
// usual back-off, and nothing of the rows goes out meanwhile.
TEST_F(SyslogForwarderTlsTest, RefusedCertificatesAreReportedOnceCountedAndRetried)
{
    struct Case {
        const char* name;
        const char* trusted; // the forwarder's CA
        const char* served; // the collector's certificate
        const char* address; // where the collector listens, and the name checked
        const char* reason;
        const char* clientCa = ""; // the CA the collector wants a client certificate of
    };
    const Case cases[] = {
        { "unknown CA", "other-ca.pem", "server", "127.0.0.1",
            "certificate verify failed: unable to get local issuer certificate" },
        { "name not in the certificate", "ca.pem", "server", "127.0.0.2",
            "certificate verify failed: IP address mismatch" },
        { "expired", "ca.pem", "expired", "127.0.0.1", "certificate verify failed: certificate has expired" },
        // Under TLS 1.3 this refusal comes after our side of the handshake
        // is done: the session is given no row before it could come.
        { "no client certificate", "ca.pem", "server", "127.0.0.1", "tlsv13 alert certificate required",
            "ca.pem" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        console.clear();
        log.clear();
        TlsCollector collector(collectorContext(c.served, c.clientCa), c.address);
        auto f = makeTls(c.address, collector.port(), forwarderContext(c.trusted));
        for (int i = 0; i < 3; ++i)
            f->forwardRow(4, "Importer", rowCells(i));
        f->tick();
        ASSERT_TRUE(waitUntil(
            [&] { return f->failedHandshakes() == 1 && f->state() == SyslogForwarder::State::Waiting; }));
        EXPECT_EQ(f->nextAttemptIn(), 100ms);
        clock.advance(100ms);
        f->tick();
        ASSERT_TRUE(waitUntil(
            [&] { return f->failedHandshakes() == 2 && f->state() == SyslogForwarder::State::Waiting; }));
        EXPECT_EQ(f->nextAttemptIn(), 200ms);

        const std::string where = std::string(c.address) + ":" + std::to_string(collector.port());
        EXPECT_EQ(console,
            std::vector<std::string> {
                ">!forward: " + where + ": TLS handshake: " + c.reason + "; retrying" });
        EXPECT_EQ(log,
            std::vector<std::string> { "forwarding to " + where + " interrupted: TLS handshake: " + c.reason
                + "; 3 rows queued, 0 sent" });
        EXPECT_EQ(f->queuedMessages(), 3u);
        EXPECT_EQ(f->sentMessages(), 0u);
        EXPECT_EQ(f->GetContentStr(),
            ">Content of SyslogForwarder> " + where
                + " over TLS\r\nstate: waiting to reconnect (next attempt in "
                  "200 ms)\r\nqueue: 3 messages, "
                + std::to_string(f->queuedBytes())
                + " of 33554432 bytes\r\nsent: 0\r\ndropped: 0\r\nfailed TLS handshakes: 2\r\n");
        EXPECT_EQ(collector.sessions(), 0);
        EXPECT_EQ(collector.bytes(), "");
    }
}

// A peer that takes the connection and never answers the hello: the
// handshake has its own connect timeout, after which it is a failed attempt.
TEST_F(SyslogForwarderTlsTest, AHandshakeWithoutAnAnswerFailsAtTheConnectTimeout)
{
    FrameCollector silent;
    auto f = makeTls("127.0.0.1", silent.port(), forwarderContext("ca.pem"));
    f->tick();
    ASSERT_TRUE(
        waitUntil([&] { return f->state() == SyslogForwarder::State::Handshaking && silent.accepted(); }));
    clock.advance(SyslogForwarder::connectTimeout - 1ms);
    f->tick();
    EXPECT_EQ(f->state(), SyslogForwarder::State::Handshaking);
    clock.advance(1ms);
    f->tick();
    EXPECT_EQ(f->state(), SyslogForwarder::State::Waiting);
    EXPECT_EQ(f->failedHandshakes(), 1u);
    EXPECT_EQ(f->nextAttemptIn(), 100ms);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_NE(log.at(0).find(" interrupted: TLS handshake: Connection timed out;"), std::string::npos)
        << log.at(0);
    // What the silent peer got is the hello, a handshake record, and no row.
    silent.read();
    ASSERT_FALSE(silent.bytes().empty());
    EXPECT_EQ(silent.bytes().front(), '\x16');
    EXPECT_EQ(silent.bytes().find("WrToLog"), std::string::npos);
}

TEST_F(SyslogForwarderTlsTest, RowsQueuedWhileTheCollectorIsAwayFollowInTheNextSession)
{
    TlsCollector collector(collectorContext("server"));
    auto f = makeTls("127.0.0.1", collector.port(), forwarderContext("ca.pem"));
    f->tick();
    ASSERT_TRUE(waitUntil([&] {
        f->tick();
        clock.advance(SyslogForwarder::sessionProof);
        return f->state() == SyslogForwarder::State::Connected;
    }));
    for (int i = 0; i < 10; ++i)
        f->forwardRow(4, "Importer", rowCells(i));
    EXPECT_EQ(serials(receive(*f, collector, 10)), range(0, 10));

    collector.endSession();
    ASSERT_TRUE(waitUntil([&] {
        f->tick();
        return f->state() == SyslogForwarder::State::Waiting;
    }));
    for (int i = 10; i < 20; ++i)
        f->forwardRow(4, "Importer", rowCells(i));
    clock.advance(100ms);
    ASSERT_TRUE(waitUntil([&] {
        f->tick();
        return collector.sessions() == 2;
    }));
    // The collector keeps only the new session's bytes: it starts on a frame.
    EXPECT_EQ(serials(receive(*f, collector, 10)), range(10, 20));
    EXPECT_EQ(f->sentMessages(), 20u);
    EXPECT_EQ(f->failedHandshakes(), 0u);
    ASSERT_EQ(log.size(), 3u);
    EXPECT_NE(
        log.at(1).find("interrupted: connection lost (closed by the collector); 0 rows queued, 10 sent"),
        std::string::npos)
        << log.at(1);
}

} // namespace
} // namespace vesper::forward
