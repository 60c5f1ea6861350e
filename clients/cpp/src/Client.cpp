#include "vesper/client/Client.h"

#include "TcpConnection.h"
#include "TlsSession.h"
#include "vesper/client/SendQueue.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <limits>
#include <mutex>
#include <poll.h>
#include <stdexcept>
#include <sys/eventfd.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace vesper::client {
namespace {

using SteadyClock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// A connection that lived this long counts as good: the back-off starts over.
constexpr milliseconds kStableConnection { 2000 };
// While someone waits for the kernel to empty its send queue, look this often.
constexpr milliseconds kDrainPoll { 5 };
constexpr std::size_t kReadChunk = 16 * 1024;
// Room in a message beside one row: a TellRefused and a LifeSign row before
// it, a TellRefused row after it (some 120 bytes), their LFs and the CR LF.
constexpr std::size_t kMessageOverhead = 128;
constexpr std::size_t kMinMessageBytes = 1024;
// A client that runs for long learns what was refused while it runs, not only
// at its close: a TellRefused row goes with a message, or alone, when rows
// went out since the last one, and at most this often, so that asking costs
// one short row a second at the most.
constexpr milliseconds kAskInterval { 1000 };
// How long closing waits for the answers on a connection that has answered
// nothing yet. A server of before drops the question and never answers, and
// a client cannot tell it from a current server that has not got round to
// its first answer; the server answers within a cycle or two (100 ms each),
// so this is ample for one, and it is what the other costs every close: a
// short-lived client such as vesper-send pays it on each run.
constexpr milliseconds kFirstAnswerWait { 500 };

std::string nowText()
{
    return formatRowDateTime(std::chrono::system_clock::now());
}

int pollTimeout(std::optional<SteadyClock::time_point> until)
{
    if (!until)
        return -1;
    const auto left = std::chrono::ceil<milliseconds>(*until - SteadyClock::now()).count();
    return left < 0 ? 0 : static_cast<int>(std::min<long long>(left, 60'000));
}

std::optional<SteadyClock::time_point> earliest(
    std::optional<SteadyClock::time_point> a, std::optional<SteadyClock::time_point> b)
{
    if (!a)
        return b;
    if (!b)
        return a;
    return std::min(*a, *b);
}

} // namespace

struct Client::Impl {
    Impl(ClientOptions o, std::unique_ptr<TlsContext> tlsContext);

    void run();
    bool enqueue(std::string row);
    void wake();
    std::string reportRow(std::uint64_t dropped) const;

    // Run on the client's thread only.
    bool connect();
    void welcome();
    void disconnect(const std::string& why);
    void closedAfterHalfClose();
    bool receive();
    void deliver(std::vector<Command>& commands);
    void countRefused(const std::vector<Refusal>& refusals);
    bool sendInFlight();
    bool shouldExit();
    void reportLosses() const;

    const ClientOptions options;
    const std::unique_ptr<TlsContext> tls; // null: plain TCP
    const int wakeFd;

    mutable std::mutex mutex;
    std::condition_variable roomFreed;
    mutable std::condition_variable progress; // connection state, rows sent, kernel drained
    SendQueue queue;
    std::deque<Command> commands;
    std::function<void(const Command&)> handler;
    ClientStats counters;
    std::uint64_t rowsWritten = 0; // queue rows written whole: the flush mark
    std::uint64_t rowsAcknowledged = 0; // ... of which the peer's kernel has acknowledged all
    int flushWaiters = 0;
    bool closing = false;
    SteadyClock::time_point closeDeadline {};

    // Owned by the client's thread.
    TcpConnection connection;
    CommandParser parser;
    SendQueue::Batch inFlight;
    std::size_t inFlightOffset = 0;
    bool lifeSignDue = false;
    // The server has taken the connection: rows may go. At once on plain TCP;
    // with TLS at the first answer (see Client.h).
    bool welcomed = false;
    bool halfClosed = false; // closing: our FIN is out, the server's end of stream awaited
    bool endUnsent = false; // ... but the socket was full for TLS's close_notify before it
    // This connection's TellRefused rows written and answers read. The server
    // answers each on the connection it came on, in order: once the counts
    // are equal, it has dispatched every row written before the last question.
    std::uint64_t questionsAsked = 0;
    std::uint64_t answersReceived = 0;
    std::optional<SteadyClock::time_point> lastQuestionAt; // written
    bool questionIsLast = false; // the last row written is a TellRefused row
    int inFlightQuestions = 0;
    bool inFlightEndsWithQuestion = false;
    std::optional<SteadyClock::time_point> lastMessageAt;
    SteadyClock::time_point connectedAt {};
    SteadyClock::time_point nextAttempt {};
    milliseconds backoff;

    std::thread thread;
};

Client::Impl::Impl(ClientOptions o, std::unique_ptr<TlsContext> tlsContext)
    : options(std::move(o))
    , tls(std::move(tlsContext))
    , wakeFd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC))
    , queue(
          { options.maxQueuedRows, options.maxQueuedBytes }, [this](std::uint64_t n) { return reportRow(n); })
    , connection(tls.get(), options.checkHostName)
    , backoff(options.reconnectMin)
{
    if (wakeFd < 0)
        throw std::system_error(errno, std::generic_category(), "eventfd");
}

std::string Client::Impl::reportRow(std::uint64_t dropped) const
{
    const std::string text = "vesper_client: " + std::to_string(dropped)
        + " rows dropped before this one (send queue full or server not reachable)";
    const std::array<std::string_view, 1> cells { text };
    return buildRow(options.clientNo, kWrToLog, nowText(), cells);
}

void Client::Impl::wake()
{
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(wakeFd, &one, sizeof one);
}

bool Client::Impl::enqueue(std::string row)
{
    // The message holds this row and perhaps the TellRefused and LifeSign rows and CR LF.
    if (truncateRow(row, options.maxMessageBytes - kMessageOverhead)) {
        std::lock_guard lock(mutex);
        ++counters.rowsTruncated;
    }
    bool wasEmpty = false;
    {
        std::unique_lock lock(mutex);
        if (closing) {
            queue.countDropped(1);
            return false;
        }
        // Waiting makes sense only while a connection drains the queue; with
        // the server gone every caller would wait the full time for nothing.
        if (options.maxBlock.count() > 0 && counters.connected && !queue.hasRoomFor(row.size())) {
            roomFreed.wait_for(lock, options.maxBlock,
                [&] { return closing || !counters.connected || queue.hasRoomFor(row.size()); });
            if (closing) {
                queue.countDropped(1);
                return false;
            }
        }
        wasEmpty = queue.empty();
        if (!queue.push(std::move(row)))
            return false;
        ++counters.rowsAccepted;
    }
    if (wasEmpty)
        wake();
    return true;
}

bool Client::Impl::connect()
{
    std::string error;
    const bool ok = connection.open(
        options.host, options.port, options.connectTimeout, wakeFd,
        [this] {
            std::lock_guard lock(mutex);
            return closing && SteadyClock::now() >= closeDeadline;
        },
        error);
    const auto now = SteadyClock::now();
    std::lock_guard lock(mutex);
    if (!ok) {
        ++counters.connectFailures;
        counters.lastError = error;
        nextAttempt = now + backoff;
        backoff = std::min(backoff * 2, options.reconnectMax);
        progress.notify_all();
        return false;
    }
    parser.reset();
    lifeSignDue = true;
    welcomed = false;
    halfClosed = false;
    endUnsent = false;
    questionsAsked = 0;
    answersReceived = 0;
    lastQuestionAt.reset();
    questionIsLast = false;
    lastMessageAt.reset();
    connectedAt = now;
    if (!tls)
        welcome();
    return true;
}

// Called with the lock held.
void Client::Impl::welcome()
{
    welcomed = true;
    ++counters.connects;
    counters.connected = true;
    progress.notify_all();
}

void Client::Impl::disconnect(const std::string& why)
{
    connection.close();
    const auto now = SteadyClock::now();
    std::lock_guard lock(mutex);
    // A batch not written whole never became a message at the server (its
    // CR LF is missing), so it goes again, in order, on the next connection.
    if (!inFlight.empty()) {
        queue.giveBack(std::move(inFlight.rows));
        inFlight = {};
        inFlightOffset = 0;
    }
    counters.bytesUnwritten = 0;
    if (!welcomed) {
        // The server ended the session before it took it, as a refused
        // handshake does: a failed connection, its rows still queued.
        ++counters.connectFailures;
        counters.lastError
            = "cannot connect to " + options.host + ":" + std::to_string(options.port) + ": " + why;
    } else {
        if (now - connectedAt >= kStableConnection)
            backoff = options.reconnectMin;
        counters.lastError = why;
    }
    nextAttempt = now + backoff;
    backoff = std::min(backoff * 2, options.reconnectMax);
    counters.connected = false;
    progress.notify_all();
    roomFreed.notify_all();
}

// The server has read everything up to our FIN and said all it had to say:
// the connection ends as intended, not as a failure to recover from.
void Client::Impl::closedAfterHalfClose()
{
    connection.close();
    std::lock_guard lock(mutex);
    counters.connected = false;
    progress.notify_all();
    roomFreed.notify_all();
}

void Client::Impl::countRefused(const std::vector<Refusal>& refusals)
{
    std::lock_guard lock(mutex);
    for (const Refusal& r : refusals) {
        // A count that overflows can only come from a broken peer; it stays at the top.
        const std::uint64_t room = std::numeric_limits<std::uint64_t>::max() - counters.rowsRefused;
        counters.rowsRefused += std::min(r.rows, room);
        if (!r.reason.empty())
            counters.lastRefusedReason = r.reason;
    }
}

void Client::Impl::deliver(std::vector<Command>& received)
{
    std::function<void(const Command&)> call;
    {
        std::lock_guard lock(mutex);
        call = handler;
        if (!call) {
            for (Command& c : received) {
                commands.push_back(std::move(c));
                if (commands.size() > options.maxPendingCommands) {
                    commands.pop_front();
                    ++counters.commandsDropped;
                }
            }
            return;
        }
    }
    for (const Command& c : received)
        call(c);
}

bool Client::Impl::receive()
{
    std::vector<Command> received;
    std::vector<Refusal> refusals;
    char buffer[kReadChunk];
    bool open = true;
    for (;;) {
        const ssize_t n = connection.receiveSome(buffer, sizeof buffer);
        if (n > 0) {
            parser.feed(std::string_view(buffer, static_cast<std::size_t>(n)), received, refusals);
            continue;
        }
        if (n == 0 && halfClosed) {
            closedAfterHalfClose();
            open = false;
        } else if (n == 0) {
            disconnect("the server closed the connection");
            open = false;
        } else if (errno != EAGAIN && errno != EWOULDBLOCK) {
            disconnect("connection failed: " + connection.failureText());
            open = false;
        }
        break;
    }
    if (!refusals.empty()) {
        answersReceived += refusals.size();
        countRefused(refusals);
        if (open && !welcomed) {
            std::lock_guard lock(mutex);
            welcome();
        }
    }
    if (!received.empty())
        deliver(received);
    return open;
}

bool Client::Impl::sendInFlight()
{
    while (inFlightOffset < inFlight.message.size()) {
        const ssize_t n = connection.sendSome(
            inFlight.message.data() + inFlightOffset, inFlight.message.size() - inFlightOffset);
        if (n < 0) {
            disconnect("send failed: " + connection.failureText());
            return false;
        }
        if (n == 0) {
            // The kernel is full; wait for POLLOUT.
            std::lock_guard lock(mutex);
            counters.bytesUnwritten = inFlight.message.size() - inFlightOffset;
            return true;
        }
        inFlightOffset += static_cast<std::size_t>(n);
    }
    if (inFlightQuestions > 0) {
        questionsAsked += static_cast<std::uint64_t>(inFlightQuestions);
        lastQuestionAt = SteadyClock::now();
    }
    questionIsLast = inFlightEndsWithQuestion;
    inFlightQuestions = 0;
    std::lock_guard lock(mutex);
    counters.bytesUnwritten = 0;
    rowsWritten += inFlight.rows.size();
    counters.rowsSent += inFlight.rows.size();
    ++counters.messagesSent;
    inFlight = {};
    inFlightOffset = 0;
    progress.notify_all();
    return true;
}

bool Client::Impl::shouldExit()
{
    std::lock_guard lock(mutex);
    if (!closing)
        return false;
    if (SteadyClock::now() >= closeDeadline)
        return true;
    if (!queue.empty() || !inFlight.empty())
        return false;
    // Everything is written: what is left is the answers to our questions and
    // the server's end of stream after ours.
    return !connection.isOpen();
}

void Client::Impl::run()
{
    for (;;) {
        if (shouldExit())
            break;

        if (!connection.isOpen()) {
            std::optional<SteadyClock::time_point> until = nextAttempt;
            {
                std::lock_guard lock(mutex);
                if (closing) {
                    if (queue.empty())
                        break; // nothing left worth a new connection
                    until = std::min(*until, closeDeadline);
                }
            }
            if (SteadyClock::now() < *until) {
                pollfd fd { wakeFd, POLLIN, 0 };
                if (::poll(&fd, 1, pollTimeout(until)) > 0) {
                    std::uint64_t value;
                    while (::read(wakeFd, &value, sizeof value) > 0) { }
                }
                continue;
            }
            if (!connect())
                continue;
        }

        {
            const auto now = SteadyClock::now();
            std::lock_guard lock(mutex);
            // A server of before behind a TLS proxy never answers; like
            // closing, the connection waits for its first answer this long.
            if (!welcomed && lastQuestionAt && inFlight.empty() && now >= *lastQuestionAt + kFirstAnswerWait)
                welcome();
            const bool due = !lastMessageAt || now >= *lastMessageAt + options.messageInterval;
            // Closing, every message ends with a question, so that the last
            // one asks about every row before it.
            const bool ask
                = welcomed && (closing || (lastQuestionAt && now >= *lastQuestionAt + kAskInterval));
            if (inFlight.empty() && due && !halfClosed
                && (lifeSignDue || (welcomed && (!queue.empty() || (ask && !questionIsLast))))) {
                const std::string dateTime = nowText();
                std::string leading;
                if (lifeSignDue) {
                    // TellRefused must come before any other row of the connection.
                    leading = buildRow(options.clientNo, kTellRefused, dateTime, {});
                    leading += kRowSeparator;
                    leading += buildRow(options.clientNo, kLifeSign, dateTime, {});
                }
                const std::string trailing
                    = ask ? buildRow(options.clientNo, kTellRefused, dateTime, {}) : "";
                if (welcomed) {
                    inFlight = queue.takeBatch(options.maxMessageBytes, leading, trailing);
                } else {
                    // Until the server has taken the session, the rows wait.
                    inFlight = {};
                    inFlight.message = leading + std::string(kMessageEnd);
                }
                inFlightOffset = 0;
                inFlightQuestions = (lifeSignDue ? 1 : 0) + (ask ? 1 : 0);
                inFlightEndsWithQuestion = ask;
                lifeSignDue = false;
                lastMessageAt = now;
                roomFreed.notify_all();
            }
        }
        if (!inFlight.empty() && !sendInFlight())
            continue;

        std::optional<SteadyClock::time_point> wakeAt;
        {
            const auto now = SteadyClock::now();
            std::lock_guard lock(mutex);
            if (!welcomed) {
                if (inFlight.empty() && lastQuestionAt)
                    wakeAt = *lastQuestionAt + kFirstAnswerWait;
            } else if (inFlight.empty() && !halfClosed) {
                const auto paced = lastMessageAt ? *lastMessageAt + options.messageInterval : now;
                if (!queue.empty() || (closing && !questionIsLast))
                    wakeAt = paced;
                else if (!questionIsLast && lastQuestionAt)
                    wakeAt = std::max(paced, *lastQuestionAt + kAskInterval);
            }
            if (inFlight.empty() && queue.empty() && closing && !halfClosed && questionIsLast) {
                // The server closes as soon as it reads our end, possibly
                // before it answered what came just before: the answers are
                // awaited first. A connection that has answered knows the
                // question; one that has not may never answer.
                const auto answersDue = answersReceived > 0
                    ? closeDeadline
                    : std::min(closeDeadline, *lastQuestionAt + kFirstAnswerWait);
                if (answersReceived >= questionsAsked || now >= answersDue) {
                    halfClosed = true;
                    endUnsent = !connection.shutdownSending();
                } else {
                    wakeAt = earliest(wakeAt, answersDue);
                }
            }
            if (inFlight.empty() && queue.empty() && flushWaiters > 0) {
                if (connection.unacknowledgedBytes() == 0) {
                    if (rowsAcknowledged != rowsWritten) {
                        rowsAcknowledged = rowsWritten;
                        progress.notify_all();
                    }
                } else {
                    wakeAt = SteadyClock::now() + kDrainPoll;
                }
            }
            if (closing)
                wakeAt = earliest(wakeAt, closeDeadline);
        }

        pollfd fds[2] = { { connection.fd(), connection.pollEvents(!inFlight.empty() || endUnsent), 0 },
            { wakeFd, POLLIN, 0 } };
        const int n = ::poll(fds, 2, pollTimeout(wakeAt));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            disconnect(std::string("poll failed: ") + std::strerror(errno));
            continue;
        }
        if (fds[1].revents != 0) {
            std::uint64_t value;
            while (::read(wakeFd, &value, sizeof value) > 0) { }
        }
        if (endUnsent && (fds[0].revents & POLLOUT))
            endUnsent = !connection.shutdownSending();
        if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR))
            || ((fds[0].revents & POLLOUT) && connection.receiveWaitsForWritable())) {
            if (!receive())
                continue;
        }
    }

    connection.close();
    {
        std::lock_guard lock(mutex);
        const std::uint64_t lost = queue.rows() + inFlight.rows.size();
        if (lost > 0)
            queue.countDropped(lost);
        inFlight = {};
        counters.connected = false;
        progress.notify_all();
        roomFreed.notify_all();
    }
    if (options.reportOnClose)
        reportLosses();
}

// Rows that never reached the server, or that it did not take, are said where
// the program's user looks when rows are missing, not only in stats() that
// a program may never read.
void Client::Impl::reportLosses() const
{
    std::string text;
    {
        std::lock_guard lock(mutex);
        const std::string who = "vesper_client: client " + std::to_string(options.clientNo) + ": ";
        if (const std::uint64_t dropped = queue.droppedTotal(); dropped > 0) {
            text += who + std::to_string(dropped) + " rows could not be delivered";
            if (!counters.lastError.empty())
                text += " (" + counters.lastError + ")";
            text += "\n";
        }
        if (counters.rowsRefused > 0) {
            text += who + std::to_string(counters.rowsRefused) + " rows refused by the server";
            if (!counters.lastRefusedReason.empty())
                text += ": " + counters.lastRefusedReason;
            text += "\n";
        }
    }
    // Both lines in one write, so that what other threads print does not cut into them.
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(STDERR_FILENO, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += static_cast<std::size_t>(n);
    }
}

Client::Client(ClientOptions options)
{
    if (options.clientNo < kMinClientNo || options.clientNo > kMaxClientNo)
        throw std::invalid_argument("client number must be 0 to 49");
    if (options.port == 0)
        throw std::invalid_argument("port must not be 0");
    if (options.maxMessageBytes < kMinMessageBytes || options.maxMessageBytes > kServerPauseMark)
        throw std::invalid_argument("maxMessageBytes must be 1 KiB to the server's pause mark (256 KiB)");
    std::unique_ptr<TlsContext> tls;
    if (options.tls) {
        tls = std::make_unique<TlsContext>(options.caFile, options.certFile, options.keyFile);
    } else if (!options.caFile.empty() || !options.certFile.empty() || !options.keyFile.empty()) {
        // Rows that were meant to go encrypted must not go in the clear.
        throw std::invalid_argument("caFile, certFile and keyFile need tls on");
    }
    d_ = std::make_unique<Impl>(std::move(options), std::move(tls));
    d_->thread = std::thread([impl = d_.get()] { impl->run(); });
}

Client::~Client()
{
    close(d_->options.closeTimeout);
    ::close(d_->wakeFd);
}

void Client::close(std::chrono::milliseconds timeout)
{
    {
        std::lock_guard lock(d_->mutex);
        if (!d_->closing) {
            d_->closing = true;
            d_->closeDeadline = SteadyClock::now() + timeout;
        }
        d_->roomFreed.notify_all();
    }
    d_->wake();
    if (d_->thread.joinable())
        d_->thread.join();
}

bool Client::logCells(std::span<const std::string_view> texts)
{
    return d_->enqueue(buildRow(d_->options.clientNo, kWrToLog, nowText(), texts));
}

bool Client::console(std::string_view text)
{
    const std::array<std::string_view, 1> cells { text };
    return d_->enqueue(buildRow(d_->options.clientNo, kWrToCons, nowText(), cells));
}

bool Client::lifeSign()
{
    return d_->enqueue(buildRow(d_->options.clientNo, kLifeSign, nowText(), {}));
}

void Client::setCommandHandler(std::function<void(const Command&)> handler)
{
    std::lock_guard lock(d_->mutex);
    d_->handler = std::move(handler);
}

std::optional<Command> Client::pollCommand()
{
    std::lock_guard lock(d_->mutex);
    if (d_->commands.empty())
        return std::nullopt;
    Command c = std::move(d_->commands.front());
    d_->commands.pop_front();
    return c;
}

bool Client::isConnected() const
{
    std::lock_guard lock(d_->mutex);
    return d_->counters.connected;
}

bool Client::waitConnected(std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(d_->mutex);
    return d_->progress.wait_for(lock, timeout, [&] { return d_->counters.connected; });
}

bool Client::flush(std::chrono::milliseconds timeout)
{
    std::unique_lock lock(d_->mutex);
    const std::uint64_t target = d_->queue.pushedTotal();
    ++d_->flushWaiters;
    lock.unlock();
    d_->wake();
    lock.lock();
    const bool done = d_->progress.wait_for(lock, timeout, [&] { return d_->rowsAcknowledged >= target; });
    --d_->flushWaiters;
    return done;
}

ClientStats Client::stats() const
{
    std::lock_guard lock(d_->mutex);
    ClientStats s = d_->counters;
    s.rowsDropped = d_->queue.droppedTotal();
    s.rowsQueued = d_->queue.rows();
    return s;
}

const ClientOptions& Client::options() const
{
    return d_->options;
}

} // namespace vesper::client
