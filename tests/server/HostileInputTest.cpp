// The real program against what any client can send and any road a row can
// take: rows of many cells, messages of many garbage rows, crowds of idle
// or closing connections, floods of long rows, a log file locked for a while, a stop
// while clients flood, a log folder made after the start. Whatever one peer
// does, a second client's rows keep reaching its file, no row of a
// configured client is lost or doubled, the own log says what happened once,
// and the server's memory stays bounded. The rules that take tens of
// seconds of a clock (two connections on one client number, rows that
// trickle and stall) are tested on a manual clock with the window's tests.
#include "ServerTestSupport.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <mutex>
#include <sys/file.h>
#include <thread>
#include <unistd.h>

namespace vesper::test {
namespace {

using namespace std::chrono_literals;

// A row reaches its file at the first timed flush at least this long after
// the last one, plus one pass of the flush checks; this leaves room for a
// loaded machine without letting a frozen server pass.
constexpr auto kFlushInterval = 5s;
constexpr auto kWitnessDeadline = kFlushInterval + 2s + 3s;

// Rows of one stream: "s" and a sequence number of nine digits.
std::string streamText(std::size_t seq)
{
    std::string digits = std::to_string(seq);
    return "s" + std::string(digits.size() < 9 ? 9 - digits.size() : 0, '0') + digits;
}

std::string logRow(int client, const std::string& text)
{
    return row({ std::to_string(client), "WrToLog", "0", "t", text }) + "\r\n";
}

// One message of many rows, as the client library sends them: rows apart by
// LF, the message ended by CR LF.
std::string logMessage(int client, std::size_t firstSeq, std::size_t rows, const std::string& pad = {})
{
    std::string message;
    for (std::size_t k = 0; k < rows; ++k) {
        if (k > 0)
            message += "\n";
        message += row({ std::to_string(client), "WrToLog", "0", "t", streamText(firstSeq + k) + pad });
    }
    return message + "\r\n";
}

// What the file of a client holds for the rows logRow made, in order.
std::string logLines(int client, const std::vector<std::string>& texts)
{
    std::string out;
    for (const auto& t : texts) {
        if (!out.empty())
            out += "\r\n";
        out += std::to_string(client) + "\r\n0\r\nt\r\n" + t;
    }
    return out;
}

std::string properties(int port)
{
    std::string text = "VesperServer.LogYourself=yes\r\n"
                       "VesperServer.LogFileName=own.log\r\n"
                       "VesperServer.LogDirectory=logs\r\n"
                       "VesperServer.HostTcpIpPortNb="
        + std::to_string(port) + "\r\n";
    // Clients 4 and up have a file each for the cases that need many files.
    for (int n = 0; n < 24; ++n) {
        const std::string key = "VesperClient[" + std::to_string(n) + "].";
        text += key + "PresentOnName=Client " + std::to_string(n) + "\r\n";
        text += key + "LogFileName=c" + std::to_string(n) + ".log\r\n";
    }
    return text;
}

// Client 1 logs a row every quarter second from its own thread and checks
// that each reaches the file in time.
class Witness final {
public:
    // Connected before the case's peers, as a client that was there first.
    Witness(int port, std::string file)
        : file_(std::move(file))
        , client_(port)
        , thread_([this] { run(); })
    {
    }
    ~Witness() { stop(); }

    void stop()
    {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        if (thread_.joinable())
            thread_.join();
    }
    const std::vector<std::string>& sent() const { return sent_; }
    std::string failure() const { return failure_; }

private:
    void run()
    {
        std::size_t confirmed = 0;
        std::vector<std::chrono::steady_clock::time_point> sentAt;
        std::unique_lock lock(mutex_);
        while (!stopping_) {
            const std::string text = "w" + std::to_string(sent_.size());
            if (!client_.send(logRow(1, text))) {
                failure_ = "the witness lost its connection";
                return;
            }
            sent_.push_back(text);
            sentAt.push_back(std::chrono::steady_clock::now());
            const std::string held = readFile(file_);
            while (confirmed < sent_.size()
                && held.find(sent_[confirmed] + (confirmed + 1 < sent_.size() ? "\r\n" : ""))
                    != std::string::npos)
                ++confirmed;
            if (confirmed < sent_.size()
                && std::chrono::steady_clock::now() - sentAt[confirmed] > kWitnessDeadline) {
                failure_ = "row " + sent_[confirmed] + " was not in the file in time";
                return;
            }
            wake_.wait_for(lock, 250ms, [this] { return stopping_; });
        }
    }

    std::string file_;
    LoopbackClient client_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::vector<std::string> sent_;
    std::string failure_;
    std::thread thread_;
};

struct Peers {
    int port;
    ServerProcess& server;
    Witness& witness;
    // Rows of configured clients each case expects in their files afterwards.
    std::map<int, std::vector<std::string>> expected;
    // What the own log must say, and how often.
    std::vector<std::pair<std::string, std::size_t>> ownLogSays;
    // Checks that can only run once the server has ended.
    std::vector<std::function<void()>> checks;
    // A case that stops the server itself (the witness first) says so.
    bool stopped = false;
    std::size_t peakMb = 0;
};

struct HostileCase {
    const char* name;
    std::function<void(Peers&)> act;
    std::size_t memoryLimitMb;
    // Before the start, and after it before the witness connects.
    std::function<void(ServerProcess&)> beforeStart = {};
    std::function<void(ServerProcess&)> afterStart = {};
};

void PrintTo(const HostileCase& c, std::ostream* os)
{
    *os << c.name;
}

// Sends from one thread per client, all at once; client i sends bytesOf(i).
void sendFromThreads(
    std::vector<std::unique_ptr<LoopbackClient>>& clients, const std::function<std::string(int)>& bytesOf)
{
    std::vector<std::thread> senders;
    std::atomic<int> failed { 0 };
    for (std::size_t i = 0; i < clients.size(); ++i)
        senders.emplace_back([&clients, &bytesOf, &failed, i] {
            if (!clients[i]->send(bytesOf(static_cast<int>(i))))
                ++failed;
        });
    for (auto& t : senders)
        t.join();
    EXPECT_EQ(failed.load(), 0);
}

// Paces a loop without a fixed sleep: waits until the moment has come.
void waitFor(std::chrono::steady_clock::time_point moment)
{
    waitUntil([&] { return std::chrono::steady_clock::now() >= moment; }, 60s);
}

std::size_t countOf(const std::string& text, const std::string& part)
{
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++n;
    return n;
}

// The texts of the rows in a client's file (logRow's rows: four lines each).
std::vector<std::string> rowTextsOf(const std::string& file)
{
    std::vector<std::string> lines;
    std::size_t from = 0;
    const std::string text = readFile(file);
    while (from <= text.size() && !text.empty()) {
        const auto end = text.find("\r\n", from);
        lines.push_back(text.substr(from, end == std::string::npos ? std::string::npos : end - from));
        if (end == std::string::npos)
            break;
        from = end + 2;
    }
    std::vector<std::string> texts;
    for (std::size_t i = 0; i < lines.size();) {
        // A line the server wrote itself (a drop line) stands alone.
        if (lines[i].rfind("VesperSrv: ", 0) == 0) {
            texts.push_back(lines[i++]);
            continue;
        }
        if (i + 3 < lines.size())
            texts.push_back(lines[i + 3]);
        i += 4;
    }
    return texts;
}

// Does a piece of work now and then every period from its own thread until
// stopped; stopping wakes it at once.
class Periodic final {
public:
    Periodic(std::chrono::milliseconds period, std::function<void()> work)
        : thread_([this, period, work = std::move(work)] {
            std::unique_lock lock(mutex_);
            for (auto next = std::chrono::steady_clock::now(); !stopping_; next += period) {
                lock.unlock();
                work();
                lock.lock();
                wake_.wait_until(lock, next + period, [this] { return stopping_; });
            }
        })
    {
    }
    ~Periodic() { stop(); }
    void stop()
    {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        if (thread_.joinable())
            thread_.join();
    }

private:
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::thread thread_;
};

// Samples the server's peak memory until stopped; gives it in MB.
class PeakWatch final {
public:
    explicit PeakWatch(ServerProcess& server)
        : sampler_(
            20ms, [this, &server] { peak_ = std::max<std::size_t>(peak_, server.peakResidentBytes()); })
    {
    }
    std::size_t stop()
    {
        sampler_.stop();
        return peak_ >> 20;
    }

private:
    std::atomic<std::size_t> peak_ { 0 };
    Periodic sampler_;
};

// n connections made at once, as a crowd of peers.
std::vector<std::unique_ptr<LoopbackClient>> connectMany(int port, int n)
{
    std::vector<std::unique_ptr<LoopbackClient>> clients;
    for (int i = 0; i < n; ++i)
        clients.push_back(std::make_unique<LoopbackClient>(port));
    return clients;
}

const std::vector<HostileCase>& hostileCases()
{
    static const std::vector<HostileCase> cases {
        { "RowOfOneHundredThousandTabs",
            [](Peers& p) {
                LoopbackClient c(p.port);
                std::string text;
                for (int i = 0; i < 100000; ++i)
                    text += (i ? "\t" : "") + std::to_string(i % 10);
                ASSERT_TRUE(c.send(logRow(0, text)));
                // Each cell is a line of the log.
                std::string lines;
                for (const char ch : text)
                    lines += ch == '\t' ? std::string("\r\n") : std::string(1, ch);
                p.expected[0].push_back(lines);
            },
            150 },
        { "MessageOfLoneLfGarbageRows",
            [](Peers& p) {
                LoopbackClient c(p.port);
                std::string message;
                while (message.size() < 192 * 1024 - 2)
                    message += "g\n";
                ASSERT_TRUE(c.send(message + "\r\n" + logRow(0, "after the garbage")));
                p.expected[0].push_back("after the garbage");
            },
            150 },
        { "StreamJustUnderTheLimitOfGarbageRows",
            [](Peers& p) {
                LoopbackClient c(p.port);
                std::string message;
                while (message.size() < (std::size_t { 4 } << 20) - 64)
                    message += "g\n";
                ASSERT_TRUE(c.send(message + "\r\n" + logRow(0, "after the stream")));
                p.expected[0].push_back("after the stream");
            },
            150 },
        { "ConnectionAcceptedWhileALongMessageIsDispatched",
            [](Peers& p) {
                LoopbackClient hostile(p.port);
                std::string message;
                while (message.size() < (std::size_t { 4 } << 20) - 64)
                    message += "\t";
                ASSERT_TRUE(hostile.send("0\tWrToLog" + message + "\r\n"));
                LoopbackClient late(p.port);
                ASSERT_TRUE(late.send(logRow(3, "late")));
                p.expected[3].push_back("late");
                const auto start = std::chrono::steady_clock::now();
                waitFor(start + 12s);
                EXPECT_TRUE(late.poll()); // it named a client: still connected
            },
            150 },
        { "IdleConnectionsHoldingEveryPlace",
            [](Peers& p) {
                auto idle = connectMany(p.port, 49);
                // A client library reads end of stream as "reconnect after a
                // moment" (0.1 s, doubling); what it sent before is handled
                // all the same.
                bool placed = false;
                auto backOff = 100ms;
                for (int attempt = 0; attempt < 6 && !placed; ++attempt, backOff *= 2) {
                    if (attempt > 0)
                        waitFor(std::chrono::steady_clock::now() + backOff);
                    LoopbackClient real(p.port);
                    const std::string text = "attempt " + std::to_string(attempt);
                    ASSERT_TRUE(real.send(logRow(3, text)));
                    p.expected[3].push_back(text);
                    placed = !waitUntil([&] { return !real.poll(); }, 1500ms);
                }
                EXPECT_TRUE(placed);
            },
            150 },
        { "FortyNinePeersSendingFourMiBRows",
            [](Peers& p) {
                auto peers = connectMany(p.port, 49);
                const std::string text((std::size_t { 4 } << 20) - 64, 'x');
                sendFromThreads(peers, [&](int) { return logRow(0, text) + logRow(0, text); });
                for (int i = 0; i < 2 * 49; ++i)
                    p.expected[0].push_back(text);
            },
            200 },
        { "OwnLogFolderMadeAfterTheStart",
            [](Peers& p) {
                LoopbackClient c(p.port);
                ASSERT_TRUE(c.send(logRow(0, "once the folder is there")));
                p.expected[0].push_back("once the folder is there");
                p.ownLogSays.emplace_back("\tnew tcp-assignement of aClientAdmin#0\r\n", 1);
                p.ownLogSays.emplace_back("\tTcpVesperSrv closed ", 1);
            },
            150, [](ServerProcess& s) { std::filesystem::remove(s.folder() + "logs"); },
            [](ServerProcess& s) { std::filesystem::create_directory(s.folder() + "logs"); } },
        { "BurstOfConnectionsThenAShortLivedSender",
            [](Peers& p) {
                auto crowd = connectMany(p.port, 200);
                waitFor(std::chrono::steady_clock::now() + 300ms);
                {
                    // As a sender started from a shell loop: send, see it
                    // acknowledged, close.
                    LoopbackClient sender(p.port);
                    ASSERT_TRUE(sender.send(logRow(3, "after the burst")));
                    ASSERT_TRUE(waitUntil([&] { return sender.unsentBytes() == 0; }));
                }
                p.expected[3].push_back("after the burst");
                waitFor(std::chrono::steady_clock::now() + 5s);
            },
            150 },
        { "TwentyFilesGivenFourMiBRowsAtOnce",
            [](Peers& p) {
                auto peers = connectMany(p.port, 20);
                const std::string text((std::size_t { 4 } << 20) - 64, 'x');
                sendFromThreads(peers, [&](int i) { return logRow(4 + i, text); });
                for (int i = 0; i < 20; ++i)
                    p.expected[4 + i].push_back(text);
                p.ownLogSays.emplace_back("rows are dropped", 0);
            },
            200 },
        { "LockedFileReleasedWhileRowsArrive",
            [](Peers& p) {
                const std::string file = p.server.logPath("c0.log");
                const int lockFd = ::open(file.c_str(), O_RDWR | O_CREAT, 0644);
                ASSERT_GE(lockFd, 0);
                ASSERT_EQ(::flock(lockFd, LOCK_EX), 0);
                LoopbackClient c(p.port);
                // Past what one file may hold unwritten (32 MiB), in rows of
                // 256 KiB and messages of almost the longest a message may be.
                const std::string pad(256 << 10, '.');
                std::size_t seq = 0;
                for (; seq < 160; seq += 15)
                    ASSERT_TRUE(c.send(logMessage(0, seq, 15, pad)));
                ASSERT_TRUE(waitUntil([&] { return c.unsentBytes() == 0; }, 30s));
                waitFor(std::chrono::steady_clock::now() + 1s);
                ::close(lockFd);
                // Rows after the release, a few a second for three seconds.
                const std::size_t released = seq;
                for (const auto start = std::chrono::steady_clock::now(); seq < released + 30; ++seq) {
                    ASSERT_TRUE(c.send(logMessage(0, seq, 1, pad)));
                    waitFor(start + (seq - released + 1) * 100ms);
                }
                p.ownLogSays.emplace_back("cannot take rows of aClientAdmin#0", 1);
                p.ownLogSays.emplace_back("rows dropped here", 0);
                const std::size_t total = seq;
                p.checks.push_back([file, total] {
                    // Rows kept in order, one line where rows went missing
                    // that counts them, then rows to the last: every row is
                    // either in the file once or counted.
                    const std::vector<std::string> texts = rowTextsOf(file);
                    std::size_t next = 0;
                    std::size_t dropLines = 0;
                    for (const std::string& t : texts) {
                        if (t.rfind("VesperSrv: ", 0) == 0) {
                            ++dropLines;
                            std::size_t dropped = 0;
                            ASSERT_EQ(std::sscanf(t.c_str(), "VesperSrv: %zu rows dropped here", &dropped), 1)
                                << t;
                            next += dropped;
                            continue;
                        }
                        ASSERT_EQ(t.substr(0, 10), streamText(next)) << "row " << next;
                        ++next;
                    }
                    EXPECT_EQ(dropLines, 1u);
                    EXPECT_EQ(next, total);
                });
            },
            200 },
        { "StopWhileTwentyClientsFlood",
            [](Peers& p) {
                constexpr int flooders = 20;
                auto peers = connectMany(p.port, flooders);
                std::vector<std::atomic<std::size_t>> sent(flooders);
                // Messages of the same size each: a row counts once its message is whole.
                constexpr std::size_t rowsPerMessage = 200;
                std::vector<std::size_t> messageBytes(flooders);
                std::atomic<bool> go { true };
                std::vector<std::thread> threads;
                for (int i = 0; i < flooders; ++i) {
                    messageBytes[static_cast<std::size_t>(i)] = logMessage(4 + i, 0, rowsPerMessage).size();
                    threads.emplace_back([&, i] {
                        LoopbackClient& c = *peers[static_cast<std::size_t>(i)];
                        for (std::size_t seq = 0; go; seq += rowsPerMessage) {
                            const std::string message = logMessage(4 + i, seq, rowsPerMessage);
                            if (!c.send(message))
                                return;
                            sent[static_cast<std::size_t>(i)] += message.size();
                        }
                    });
                }
                waitFor(std::chrono::steady_clock::now() + 3s);
                p.witness.stop();
                // What the server's kernel holds or has taken: sent less what
                // still waits in the sender's queue. Read before the signal,
                // so it is no more than what reached the server by then.
                std::vector<std::size_t> delivered(flooders);
                for (int i = 0; i < flooders; ++i) {
                    const std::size_t s = sent[static_cast<std::size_t>(i)];
                    const int unsent = peers[static_cast<std::size_t>(i)]->unsentBytes();
                    delivered[static_cast<std::size_t>(i)]
                        = s > static_cast<std::size_t>(unsent) ? s - unsent : 0;
                }
                PeakWatch peak(p.server);
                const auto stopAt = std::chrono::steady_clock::now();
                EXPECT_EQ(p.server.stop(SIGTERM), 0);
                std::cout << "stop while flooding took "
                          << std::chrono::duration_cast<std::chrono::milliseconds>(
                                 std::chrono::steady_clock::now() - stopAt)
                                 .count()
                          << " ms\n";
                p.peakMb = peak.stop();
                p.stopped = true;
                go = false;
                for (auto& t : threads)
                    t.join();
                for (int i = 0; i < flooders; ++i) {
                    const std::vector<std::string> texts
                        = rowTextsOf(p.server.logPath("c" + std::to_string(4 + i) + ".log"));
                    const std::size_t due = delivered[static_cast<std::size_t>(i)]
                        / messageBytes[static_cast<std::size_t>(i)] * rowsPerMessage;
                    EXPECT_GE(texts.size(), due) << "client " << 4 + i << " lost rows it had delivered";
                    for (std::size_t k = 0; k < texts.size(); ++k)
                        ASSERT_EQ(texts[k], streamText(k)) << "client " << 4 + i;
                }
                p.ownLogSays.emplace_back("\tTcpVesperSrv closed ", 1);
            },
            200 },
    };
    return cases;
}

class Hostile : public ::testing::TestWithParam<HostileCase> { };

TEST_P(Hostile, OthersAreServedNothingIsLostMemoryStaysBounded)
{
    const HostileCase& c = GetParam();
    ServerProcess server;
    const int port = freeLoopbackPort();
    server.writeProperties(properties(port));
    if (c.beforeStart)
        c.beforeStart(server);
    ASSERT_TRUE(server.start(port));
    if (c.afterStart)
        c.afterStart(server);
    Witness witness(port, server.logPath("c1.log"));
    Peers peers { port, server, witness, {}, {}, {}, false, 0 };
    c.act(peers);
    if (!peers.stopped) {
        // One more flush interval under watch after the hostile part.
        waitFor(std::chrono::steady_clock::now() + kFlushInterval + 1s);
        witness.stop();
        peers.peakMb = server.peakResidentBytes() >> 20;
        ASSERT_EQ(server.stop(SIGTERM), 0);
    }
    EXPECT_EQ(witness.failure(), "");
    std::cout << c.name << ": server's peak resident memory " << peers.peakMb << " MB\n";
    EXPECT_LT(peers.peakMb, c.memoryLimitMb);
    if (HasFailure())
        std::cerr << "standard error of the server:\n" << server.standardError();

    EXPECT_EQ(readFile(server.logPath("c1.log")), logLines(1, witness.sent()));
    for (const auto& [n, rows] : peers.expected)
        EXPECT_TRUE(readFile(server.logPath("c" + std::to_string(n) + ".log")) == logLines(n, rows))
            << "client " << n << "\nthe own log:\n"
            << readFile(server.logPath("own.log")).substr(0, 4000);
    const std::string own = readFile(server.logPath("own.log"));
    for (const auto& [text, times] : peers.ownLogSays)
        EXPECT_EQ(countOf(own, text), times) << "\"" << text << "\" in the own log:\n" << own.substr(0, 4000);
    for (const auto& check : peers.checks)
        check();
}

INSTANTIATE_TEST_SUITE_P(Server, Hostile, ::testing::ValuesIn(hostileCases()),
    [](const auto& paramInfo) { return std::string(paramInfo.param.name); });

} // namespace
} // namespace vesper::test
