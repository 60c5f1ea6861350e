#pragma once
// Hands every logged row to a log collector as RFC 5424 syslog over TCP
// (octet-counted frames), without ever holding the server up.
//
// Contract:
// - forwardRow() only appends to a bounded queue (queueLimitBytes of framed
//   messages). A row that does not fit is dropped and counted; as soon as
//   there is room again, a "Dropped" message with the count is queued where
//   the rows went missing, ahead of the rows that follow.
// - One non-blocking socket on the caller's event loop; tick() (every main
//   cycle) connects when due, notices a collector that went away, and hands
//   the kernel what waits; the socket's write readiness sends the rest in
//   between. Reconnects back off from 0.1 s, doubling up to 5 s.
// - A message is counted as sent once the kernel took all of it. A message
//   cut off by a lost connection goes again, whole, on the next one (a
//   collector drops a frame that its connection ended in the middle of).
//   Plain syslog over TCP has no acknowledgement: what the kernels held when
//   the collector died is lost without anyone knowing.
// - drain() at stop gives the queue a bounded time to leave.
// - With a TLS context (RFC 5425) every connection is a TLS session: its
//   handshake follows the connect, driven the same way (socket readiness and
//   tick(), never waiting), with a connectTimeout of its own. A handshake
//   that fails or times out is a failed attempt like a refused connect,
//   reported with the library's reason and counted (failedHandshakes()).
//   "Taken by the kernel" above then means: the TLS layer has handed the
//   records holding the message to the kernel. drain() includes the
//   handshake and ends the session with close_notify. Under TLS 1.3 a
//   collector refuses a client certificate (or its absence) only after our
//   side of the handshake is done, with an alert a moment later: a session
//   counts as connected, and is given rows, only after sessionProof without
//   such an alert; one that comes is a failed handshake like any other.
// Reports: consoleLine gets every change of state (">" and ">!" lines);
// logLine one line when an outage or a run of drops begins or ends, not
// once per retry.
#include "ForwardTarget.h"
#include "SyslogMessage.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <sys/socket.h>
#include <vector>

class QObject;
class QSocketNotifier;

namespace vesper::tls {
class Context;
class Stream;
} // namespace vesper::tls

namespace vesper::forward {

class SyslogForwarder final {
public:
    // 32 MiB: some 150,000 rows of a usual length, half a minute of the
    // server's ceiling, before rows are dropped.
    static constexpr std::size_t defaultQueueLimitBytes = std::size_t { 32 } << 20;
    static constexpr std::chrono::milliseconds firstRetryDelay { 100 };
    static constexpr std::chrono::milliseconds maxRetryDelay { 5000 };
    // A connect that has not completed by then counts as failed.
    static constexpr std::chrono::milliseconds connectTimeout { 5000 };
    // How long a TLS session must stay unrefused before rows go into it.
    static constexpr std::chrono::milliseconds sessionProof { 300 };

    struct Settings {
        ForwardTarget target;
        int facility = 1;
        std::string hostName; // as the machine names itself; reduced for HOSTNAME
        std::size_t queueLimitBytes = defaultQueueLimitBytes;
        // Set: syslog over TLS, the collector's certificate checked against
        // target.host (a name, or an address literal against the
        // certificate's IP addresses). Null: plain TCP.
        std::shared_ptr<tls::Context> tls;
    };

    enum class State { Resolving, Connecting, Handshaking, Connected, Waiting, Stopped };
    static const char* stateName(State state);

    // Connects at the first tick(), so that the reports have somewhere to go.
    explicit SyslogForwarder(Settings settings);
    // Closes the connection without raising any report.
    ~SyslogForwarder();
    SyslogForwarder(const SyslogForwarder&) = delete;
    SyslogForwarder& operator=(const SyslogForwarder&) = delete;

    std::function<void(const std::string&)> consoleLine;
    std::function<void(const std::string&)> logLine;
    // The receive time stamped on each row; the system clock unless replaced.
    std::function<MicroTime()> timeSource;

    // Queues one "WrToLog" row of client clientNo: the row as received from
    // its cell 3 (the date-time) on.
    void forwardRow(std::int32_t clientNo, const std::string& presentOnName, std::string_view fromSentCell);
    void tick();
    // Sends what is queued for at most budget (connecting first if need be,
    // without the event loop), then closes. Nothing is queued afterwards.
    void drain(std::chrono::milliseconds budget);

    State state() const { return state_; }
    const ForwardTarget& target() const { return settings_.target; }
    std::size_t queuedMessages() const { return frameSizes_.size(); }
    std::size_t queuedBytes() const { return queue_.size() - queueStart_; }
    std::size_t queueLimitBytes() const { return settings_.queueLimitBytes; }
    std::uint64_t sentMessages() const { return sent_; }
    std::uint64_t droppedMessages() const { return dropped_; }
    // TLS handshakes that failed or timed out, over the whole run.
    std::uint64_t failedHandshakes() const { return failedHandshakes_; }
    // While waiting to reconnect: the time left until the next attempt.
    std::chrono::milliseconds nextAttemptIn() const;

    // ">Content of SyslogForwarder> " target (and " over TLS"), then state,
    // queue, sent and dropped (and the failed TLS handshakes), each line
    // ended by CR LF.
    std::string GetContentStr() const;

private:
    void resolve();
    void resolved(std::vector<sockaddr_storage> addresses, const std::string& error);
    void startConnect();
    void connectDone();
    void transportConnected();
    void continueHandshake();
    // Whether the collector has let the finished TLS handshake stand for
    // sessionProof; false also when it refused it (then failed() was called).
    bool sessionAccepted();
    void connected();
    void failed(int error, const std::string& what);
    void closeSocket();
    void readyRead();
    void readyWrite();
    // Writes what the kernel takes now; false when the connection was lost.
    bool flush();
    bool collectorClosed();
    // recv and send shaped, through the TLS session when there is one.
    long receive(char* buffer, std::size_t size, int& error);
    long send(const char* bytes, std::size_t size, int& error);
    void consumeSent(std::size_t bytes);
    bool queueFrame(const std::string& message);
    void placeDropMarker();
    const std::string& timestamp();
    MessageHeader header();
    void report(const std::string& line) const;
    void log(const std::string& line) const;

    Settings settings_;
    std::string hostField_;
    State state_ = State::Waiting;
    int fd_ = -1;
    std::unique_ptr<tls::Stream> stream_;
    std::unique_ptr<QSocketNotifier> readNotifier_;
    std::unique_ptr<QSocketNotifier> writeNotifier_;
    std::unique_ptr<QObject> lookupContext_;
    int lookupId_ = -1;

    std::vector<sockaddr_storage> addresses_;
    std::size_t nextAddress_ = 0;
    bool numericHost_ = false;
    std::uint32_t attemptDueTick_ = 0;
    std::uint32_t connectStartTick_ = 0;
    std::optional<std::uint32_t> acceptedDueTick_;
    std::uint32_t handshakeStartTick_ = 0;
    std::chrono::milliseconds retryDelay_ = firstRetryDelay;
    bool everConnected_ = false;
    bool outage_ = false;

    // Framed messages, oldest first, from queueStart_ on; frameSizes_ holds
    // their lengths, headSent_ how much of the first the kernel has taken.
    std::string queue_;
    std::size_t queueStart_ = 0;
    std::deque<std::uint32_t> frameSizes_;
    std::size_t headSent_ = 0;
    std::uint64_t sent_ = 0;
    std::uint64_t dropped_ = 0;
    std::uint64_t droppedUnmarked_ = 0;
    std::uint64_t failedHandshakes_ = 0;

    std::vector<std::string> appNames_; // by client number, made once
    std::string message_;
    std::string timestamp_;
    std::int64_t timestampSecond_ = -1;
    std::chrono::seconds utcOffset_ { 0 };
};

} // namespace vesper::forward
