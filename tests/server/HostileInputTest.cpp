// The real program against what any client can send: rows of many cells,
// messages of many garbage rows, several connections on one client number,
// crowds of idle connections, floods of long rows. Whatever one peer does, a
// second client's rows keep reaching its file, no row of a configured client
// is lost or doubled, and the server's memory stays bounded.
#include "ServerTestSupport.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <functional>
#include <iostream>
#include <mutex>
#include <thread>

namespace vesper::test {
namespace {

using namespace std::chrono_literals;

// A row reaches its file at the first timed flush at least this long after
// the last one, plus one pass of the flush checks; this leaves room for a
// loaded machine without letting a frozen server pass.
constexpr auto kFlushInterval = 5s;
constexpr auto kWitnessDeadline = kFlushInterval + 2s + 3s;

std::string logRow(int client, const std::string& text)
{
    return row({ std::to_string(client), "WrToLog", "0", "t", text }) + "\r\n";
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
    for (int n = 0; n < 4; ++n) {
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
    // Rows of configured clients each case expects in their files afterwards.
    std::vector<std::string> expected[4];
};

struct HostileCase {
    const char* name;
    std::function<void(Peers&)> act;
    std::size_t memoryLimitMb;
};

void PrintTo(const HostileCase& c, std::ostream* os)
{
    *os << c.name;
}

// Sends from one thread per client, all at once.
void sendFromThreads(std::vector<std::unique_ptr<LoopbackClient>>& clients, const std::string& bytes)
{
    std::vector<std::thread> senders;
    std::atomic<int> failed { 0 };
    for (auto& c : clients)
        senders.emplace_back([&c, &bytes, &failed] {
            if (!c->send(bytes))
                ++failed;
        });
    for (auto& t : senders)
        t.join();
    EXPECT_EQ(failed.load(), 0);
}

// Paces a loop without a fixed sleep: waits until the moment has come.
void waitFor(std::chrono::steady_clock::time_point moment)
{
    waitUntil([&] { return std::chrono::steady_clock::now() >= moment; }, 10s);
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
        { "TwoConnectionsOnOneClientNumberForThirtySeconds",
            [](Peers& p) {
                LoopbackClient app(p.port);
                LoopbackClient pipe(p.port);
                const auto start = std::chrono::steady_clock::now();
                for (int k = 0; std::chrono::steady_clock::now() - start < 32s; ++k) {
                    for (auto* c : { &app, &pipe }) {
                        const std::string text = (c == &app ? "app " : "pipe ") + std::to_string(k);
                        ASSERT_TRUE(c->send(logRow(2, text)));
                        p.expected[2].push_back(text);
                    }
                    waitFor(start + (k + 1) * 100ms);
                }
                EXPECT_TRUE(app.poll());
                EXPECT_TRUE(pipe.poll());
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
                std::vector<std::unique_ptr<LoopbackClient>> idle;
                for (int i = 0; i < 49; ++i)
                    idle.push_back(std::make_unique<LoopbackClient>(p.port));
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
                std::vector<std::unique_ptr<LoopbackClient>> peers;
                for (int i = 0; i < 49; ++i)
                    peers.push_back(std::make_unique<LoopbackClient>(p.port));
                const std::string text((std::size_t { 4 } << 20) - 64, 'x');
                sendFromThreads(peers, logRow(0, text) + logRow(0, text));
                for (int i = 0; i < 2 * 49; ++i)
                    p.expected[0].push_back(text);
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
    ASSERT_TRUE(server.start(port));
    Witness witness(port, server.logPath("c1.log"));
    Peers peers { port, server, {} };
    c.act(peers);
    // One more flush interval under watch after the hostile part.
    waitFor(std::chrono::steady_clock::now() + kFlushInterval + 1s);
    witness.stop();
    EXPECT_EQ(witness.failure(), "");
    const std::size_t peakMb = server.peakResidentBytes() >> 20;
    std::cout << c.name << ": server's peak resident memory " << peakMb << " MB\n";
    EXPECT_LT(peakMb, c.memoryLimitMb);
    ASSERT_EQ(server.stop(SIGTERM), 0);
    if (HasFailure())
        std::cerr << "standard error of the server:\n" << server.standardError();

    EXPECT_EQ(readFile(server.logPath("c1.log")), logLines(1, witness.sent()));
    for (int n : { 0, 2, 3 }) {
        if (!peers.expected[n].empty()) {
            EXPECT_TRUE(
                readFile(server.logPath("c" + std::to_string(n) + ".log")) == logLines(n, peers.expected[n]))
                << "client " << n;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Server, Hostile, ::testing::ValuesIn(hostileCases()),
    [](const auto& paramInfo) { return std::string(paramInfo.param.name); });

} // namespace
} // namespace vesper::test
