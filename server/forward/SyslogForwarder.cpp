/*
 * Queues rows as length-prefixed syslog frames and sends them to one collector over TCP or TLS,
 * reconnecting with growing delays. forwardRow() only fills the queue; tick() and the socket
 * notifiers move the connection through look-up, connect, handshake and sending, so tick() has to
 * be called regularly while an event loop runs. A broken attempt or connection goes through
 * failed(), which closes the socket, rewinds a half-sent frame and sets the next attempt. The
 * queue outlives connections; when it is full, new rows are dropped and counted until a marker
 * message fits. At shutdown drain() polls in place of the event loop, within a time budget, and
 * leaves the object stopped for good.
 */
#include "SyslogForwarder.h"

#include "TlsStream.h"

#include <QHostAddress>
#include <QHostInfo>
#include <QObject>
#include <QSocketNotifier>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <netinet/in.h>
#include <poll.h>
#include <unistd.h>

namespace vesper::forward {
namespace {

// The most one send() is offered: large enough to empty a whole tick's rows
// in one call, small enough not to copy the queue around in the kernel.
constexpr std::size_t maxSendChunk = std::size_t { 1 } << 20;

std::string errorText(int error)
{
    return std::strerror(error);
}

bool due(std::uint32_t now, std::uint32_t at)
{
    // The signed difference keeps working when the 32-bit tick counter wraps: at 0xFFFFFFF0 and
    // now 0x10 differ by 32, so the time has come. The two ticks must lie less than 2^31 apart.
    return static_cast<std::int32_t>(now - at) >= 0;
}

bool numericAddress(const std::string& host, std::uint16_t port, sockaddr_storage& out)
{
    // Zeroed first, so that fields not set below, such as the IPv6 flow label and scope, are 0 in
    // connect().
    out = {};
    auto* v4 = reinterpret_cast<sockaddr_in*>(&out);
    if (::inet_pton(AF_INET, host.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(port);
        return true;
    }
    out = {};
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&out);
    if (::inet_pton(AF_INET6, host.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(port);
        return true;
    }
    return false;
}

socklen_t addressLength(const sockaddr_storage& address)
{
    return address.ss_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
}

} // namespace

const char* SyslogForwarder::stateName(State state)
{
    switch (state) {
    case State::Resolving:
        return "resolving";
    case State::Connecting:
        return "connecting";
    case State::Handshaking:
        return "TLS handshake";
    case State::Connected:
        return "connected";
    case State::Waiting:
        return "waiting to reconnect";
    case State::Stopped:
        return "stopped";
    }
    // Reached only by a value outside the enumeration; there is no default case, so the compiler
    // can point out a state that was added but not named.
    return "?";
}

SyslogForwarder::SyslogForwarder(Settings settings)
    : settings_(std::move(settings))
    , hostField_(hostNameField(settings_.hostName))
    , lookupContext_(std::make_unique<QObject>())
{
    timeSource = [] {
        return std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now());
    };
    sockaddr_storage address {};
    numericHost_ = numericAddress(settings_.target.host, settings_.target.port, address);
    // A numeric host fills the address list here, and tick() then never looks it up. For a name
    // the list stays empty until resolved() fills it.
    if (numericHost_)
        addresses_.push_back(address);
    attemptDueTick_ = vesper::tickCount();
}

SyslogForwarder::~SyslogForwarder()
{
    // The look-up's callback uses this object, so a pending one is called off before the members
    // go.
    if (lookupId_ >= 0)
        QHostInfo::abortHostLookup(lookupId_);
    closeSocket();
}

// ---- queue ----------------------------------------------------------------

void SyslogForwarder::forwardRow(
    std::int32_t clientNo, const std::string& presentOnName, std::string_view fromSentCell)
{
    // Rows that come after the stop are ignored and not counted as dropped.
    if (state_ == State::Stopped)
        return;
    if (clientNo >= 0 && static_cast<std::size_t>(clientNo) >= appNames_.size())
        appNames_.resize(static_cast<std::size_t>(clientNo) + 1);
    std::string name;
    const std::string* app = &name;
    if (clientNo >= 0) {
        // The name is built once for each client number and then reused; a different presentOnName
        // for the same number has no effect later. Negative numbers have no slot, so their name is
        // built for every row.
        std::string& cached = appNames_[static_cast<std::size_t>(clientNo)];
        if (cached.empty())
            cached = appName(presentOnName, clientNo);
        app = &cached;
    } else {
        name = appName(presentOnName, clientNo);
    }
    // If the marker fits, the count returns to 0 and this row may follow it; if not, the row is
    // dropped as well.
    if (droppedUnmarked_ > 0)
        placeDropMarker();
    buildRowMessage(message_, header(), *app, clientNo, fromSentCell);
    // While rows are missing, a row may go only behind the message that says so.
    if (droppedUnmarked_ > 0 || !queueFrame(message_)) {
        // Only the first row lost in a run is reported, not every one; the total follows when the
        // marker is placed.
        if (droppedUnmarked_ == 0)
            report(">!forward: queue full (" + std::to_string(queuedBytes()) + " bytes), dropping rows");
        ++dropped_;
        ++droppedUnmarked_;
    }
}

bool SyslogForwarder::queueFrame(const std::string& message)
{
    // A frame is the message length in decimal, a space and the message: 120 bytes make 3 + 1 +
    // 120 = 124. This must equal what appendFrame() writes, because consumeSent() finds the frame
    // ends by these sizes.
    const std::size_t digits = std::to_string(message.size()).size();
    const std::size_t frame = digits + 1 + message.size();
    if (queuedBytes() + frame > settings_.queueLimitBytes)
        return false;
    // Sent bytes go once they are half the buffer; the frame being sent stays
    // whole, in case it has to go again.
    const std::size_t headStart = queueStart_ - headSent_;
    // With queueStart_ 700, headSent_ 100 and 1000 bytes in the buffer, headStart is 600: those
    // bytes are erased and queueStart_ becomes 100. Waiting for half the buffer keeps the moving
    // of the remaining bytes rare.
    if (headStart > 0 && headStart >= queue_.size() / 2) {
        queue_.erase(0, headStart);
        queueStart_ -= headStart;
    }
    appendFrame(queue_, message);
    frameSizes_.push_back(static_cast<std::uint32_t>(frame));
    return true;
}

void SyslogForwarder::placeDropMarker()
{
    std::string marker;
    buildDropMarker(marker, header(), droppedUnmarked_);
    // Without room the count stays, and the marker is tried again at the next row or tick with the
    // higher total.
    if (!queueFrame(marker))
        return;
    const std::string line = "forwarding to " + settings_.target.text() + " dropped "
        + std::to_string(droppedUnmarked_) + " rows: the queue was full";
    report(">!forward: " + std::to_string(droppedUnmarked_) + " rows dropped (queue full)");
    log(line);
    droppedUnmarked_ = 0;
}

void SyslogForwarder::consumeSent(std::size_t bytes)
{
    queueStart_ += bytes;
    headSent_ += bytes;
    // One send may end several frames or stop inside one. With frames of 124 and 90 bytes, 150
    // sent bytes remove the first and leave headSent_ at 26, so queueStart_ - headSent_ is again
    // the start of the front frame.
    while (!frameSizes_.empty() && headSent_ >= frameSizes_.front()) {
        headSent_ -= frameSizes_.front();
        frameSizes_.pop_front();
        // Sent means taken by the socket or the TLS stream, not received by the collector. Drop
        // markers are frames too and count here.
        ++sent_;
    }
    if (frameSizes_.empty()) {
        queue_.clear();
        queueStart_ = 0;
        headSent_ = 0;
    }
}

const std::string& SyslogForwarder::timestamp()
{
    using namespace std::chrono;
    const MicroTime at = timeSource();
    // floor rounds down even for times before the epoch, so the microseconds left over below are
    // never negative.
    const std::int64_t second = floor<seconds>(at).time_since_epoch().count();
    if (second != timestampSecond_) {
        // The zone's offset is looked up once a second, not once a row.
        const std::time_t t = static_cast<std::time_t>(second);
        std::tm local {};
        ::localtime_r(&t, &local);
        utcOffset_ = seconds(local.tm_gmtoff);
        timestampSecond_ = second;
        timestamp_ = rfc3339(floor<seconds>(at), utcOffset_);
    }
    // Only the six digits of the microseconds change within a second.
    auto micros = static_cast<unsigned>((at - floor<seconds>(at)).count());
    // The digits stand at indexes 20 to 25, behind 19 characters of date and time and the point.
    // Filling from the right writes leading zeros too: 4021 becomes 004021.
    for (int i = 25; i >= 20; --i) {
        timestamp_[static_cast<std::size_t>(i)] = static_cast<char>('0' + micros % 10);
        micros /= 10;
    }
    return timestamp_;
}

MessageHeader SyslogForwarder::header()
{
    return MessageHeader { settings_.facility, timestamp(), hostField_ };
}

// ---- connection -----------------------------------------------------------

void SyslogForwarder::tick()
{
    if (state_ == State::Stopped)
        return;
    // Done here as well, so that a marker does not have to wait for another row once the queue has
    // room.
    if (droppedUnmarked_ > 0)
        placeDropMarker();
    const std::uint32_t now = vesper::tickCount();
    switch (state_) {
    case State::Connected:
        // A collector that went away while we had nothing to say: notice it
        // before handing the kernel rows that would vanish into a dead peer.
        if (collectorClosed())
            return;
        // An enabled write notifier means that the socket was full; readyWrite() goes on with the
        // queue when there is room.
        if (!writeNotifier_->isEnabled())
            flush();
        return;
    case State::Connecting:
        if (due(now, connectStartTick_ + static_cast<std::uint32_t>(connectTimeout.count())))
            failed(ETIMEDOUT, "connect");
        return;
    case State::Handshaking:
        if (due(now, handshakeStartTick_ + static_cast<std::uint32_t>(connectTimeout.count()))) {
            ++failedHandshakes_;
            failed(ETIMEDOUT, "TLS handshake");
        } else {
            // The notifiers drive it; this only makes sure a step is not missed.
            continueHandshake();
        }
        return;
    case State::Waiting:
        if (!due(now, attemptDueTick_))
            return;
        // Each attempt takes one address of the list. With two addresses, the second is tried
        // after the first fails, and the name is looked up again only after both. A numeric host
        // starts its list over instead.
        if (nextAddress_ >= addresses_.size() && !numericHost_)
            resolve();
        else
            startConnect();
        return;
    case State::Resolving:
    case State::Stopped:
        return;
    }
}

void SyslogForwarder::resolve()
{
    state_ = State::Resolving;
    lookupId_ = QHostInfo::lookupHost(
        QString::fromStdString(settings_.target.host), lookupContext_.get(), [this](const QHostInfo& info) {
            // The look-up is over, so neither the destructor nor drain() may abort this id any
            // more.
            lookupId_ = -1;
            std::vector<sockaddr_storage> found;
            for (const QHostAddress& address : info.addresses()) {
                sockaddr_storage storage {};
                if (numericAddress(address.toString().toStdString(), settings_.target.port, storage))
                    found.push_back(storage);
            }
            resolved(std::move(found), info.errorString().toStdString());
        });
}

void SyslogForwarder::resolved(std::vector<sockaddr_storage> addresses, const std::string& error)
{
    // An answer is used only while it is still waited for, so a late one cannot restart a stopped
    // forwarder.
    if (state_ != State::Resolving)
        return;
    addresses_ = std::move(addresses);
    nextAddress_ = 0;
    if (addresses_.empty()) {
        failed(0, "look-up of " + settings_.target.host + ": " + error);
        return;
    }
    startConnect();
}

void SyslogForwarder::startConnect()
{
    if (addresses_.empty())
        return;
    if (nextAddress_ >= addresses_.size())
        nextAddress_ = 0;
    // The index moves on before the outcome is known, so the next attempt takes the following
    // address, also after a connection that worked for a while.
    const sockaddr_storage& address = addresses_[nextAddress_++];
    fd_ = ::socket(address.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd_ < 0) {
        failed(errno, "socket");
        return;
    }
    readNotifier_ = std::make_unique<QSocketNotifier>(fd_, QSocketNotifier::Read);
    // readyRead() does nothing while connecting, so an enabled notifier on a readable socket would
    // fire over and over.
    readNotifier_->setEnabled(false);
    QObject::connect(
        readNotifier_.get(), &QSocketNotifier::activated, readNotifier_.get(), [this] { readyRead(); });
    writeNotifier_ = std::make_unique<QSocketNotifier>(fd_, QSocketNotifier::Write);
    QObject::connect(
        writeNotifier_.get(), &QSocketNotifier::activated, writeNotifier_.get(), [this] { readyWrite(); });
    connectStartTick_ = vesper::tickCount();
    int result;
    do {
        result = ::connect(fd_, reinterpret_cast<const sockaddr*>(&address), addressLength(address));
    } while (result != 0 && errno == EINTR);
    if (result == 0) {
        transportConnected();
    } else if (errno == EINPROGRESS) {
        state_ = State::Connecting;
        // A non-blocking connect shows its end, good or bad, by the socket becoming writable.
        writeNotifier_->setEnabled(true);
    } else {
        failed(errno, "connect");
    }
}

void SyslogForwarder::connectDone()
{
    int error = 0;
    socklen_t length = sizeof error;
    // Being writable says only that the attempt is over; SO_ERROR holds whether it succeeded.
    if (::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
        error = errno;
    if (error != 0)
        failed(error, "connect");
    else
        transportConnected();
}

void SyslogForwarder::transportConnected()
{
    if (!settings_.tls) {
        connected();
        return;
    }
    stream_ = std::make_unique<tls::Stream>(
        settings_.tls, fd_, tls::Stream::Role::Connecting, settings_.target.host);
    // The handshake gets a time limit of its own, counted from here and not from the start of the
    // connect. The state is set before the first step, because that step may already fail and move
    // it on.
    state_ = State::Handshaking;
    handshakeStartTick_ = vesper::tickCount();
    continueHandshake();
}

void SyslogForwarder::continueHandshake()
{
    // After Done this runs again from tick() and the read notifier, until sessionAccepted() lets
    // the session through or ends it. In the two waiting cases only the wanted direction is
    // enabled, as the other could fire without any progress.
    switch (stream_->handshake()) {
    case tls::Stream::Step::Done:
        if (sessionAccepted())
            connected();
        return;
    case tls::Stream::Step::WantRead:
        writeNotifier_->setEnabled(false);
        readNotifier_->setEnabled(true);
        return;
    case tls::Stream::Step::WantWrite:
        readNotifier_->setEnabled(false);
        writeNotifier_->setEnabled(true);
        return;
    case tls::Stream::Step::Failed:
        ++failedHandshakes_;
        failed(0, "TLS handshake: " + stream_->failure());
        return;
    }
}

// In TLS 1.3 the client's handshake can finish before the collector has checked the client
// certificate, so a refusal shows only in a later read. The session therefore has to stay open for
// sessionProof before rows are given to it.
bool SyslogForwarder::sessionAccepted()
{
    const std::uint32_t now = vesper::tickCount();
    // The period is set by the first call only; later calls measure against the same end.
    if (!acceptedDueTick_) {
        acceptedDueTick_ = now + static_cast<std::uint32_t>(sessionProof.count());
        writeNotifier_->setEnabled(false);
        readNotifier_->setEnabled(true);
    }
    char scratch[512];
    int error = 0;
    const long n = stream_->read(scratch, sizeof scratch, error);
    // EAGAIN is the good answer here: still open and nothing to read. Bytes that do arrive are
    // thrown away.
    if (n == 0 || (n < 0 && error != EAGAIN)) {
        ++failedHandshakes_;
        // The reason is put together before failed() runs, since failed() destroys the stream that
        // holds it.
        failed(0,
            "TLS handshake: "
                + (stream_->failure().empty() ? "closed by the collector" : stream_->failure()));
        return false;
    }
    return due(now, *acceptedDueTick_);
}

void SyslogForwarder::connected()
{
    state_ = State::Connected;
    // The delay goes back to its first value only here, so a collector that accepts TCP but
    // refuses the TLS session still sees growing pauses.
    retryDelay_ = firstRetryDelay;
    writeNotifier_->setEnabled(false);
    readNotifier_->setEnabled(true);
    const std::string over = stream_ ? " (" + stream_->protocolText() + ")" : std::string();
    report(">forward: connected to " + settings_.target.text() + over + ", "
        + std::to_string(queuedMessages()) + " rows queued");
    if (outage_ || !everConnected_)
        log("forwarding to " + settings_.target.text() + " connected" + over + "; "
            + std::to_string(queuedMessages()) + " rows queued, " + std::to_string(sent_) + " sent, "
            + std::to_string(dropped_) + " dropped");
    everConnected_ = true;
    outage_ = false;
    // Sends what was queued during the outage at once, without waiting for a tick.
    flush();
}

void SyslogForwarder::failed(int error, const std::string& what)
{
    // Taken before the state changes below, as it decides the wording of the reason.
    const bool wasConnected = state_ == State::Connected;
    closeSocket();
    // With queueStart_ 150 and headSent_ 26, sending resumes at 124, the first byte of the frame.
    // Starting in the middle would make the new connection read message text as a length.
    if (headSent_ > 0) {
        // The collector had only the beginning of this frame: it goes again whole.
        queueStart_ -= headSent_;
        headSent_ = 0;
    }
    std::string reason = what;
    if (error != 0)
        reason += ": " + errorText(error);
    if (wasConnected)
        reason = "connection lost (" + reason + ")";
    if (state_ != State::Stopped) {
        state_ = State::Waiting;
        // The present delay is used first and doubled afterwards: d, 2d, 4d and so on up to
        // maxRetryDelay.
        attemptDueTick_ = vesper::tickCount() + static_cast<std::uint32_t>(retryDelay_.count());
        retryDelay_ = std::min(retryDelay_ * 2, maxRetryDelay);
    }
    // One report for each outage: further failed attempts stay quiet until connected() clears the
    // flag.
    if (!outage_) {
        outage_ = true;
        report(">!forward: " + settings_.target.text() + ": " + reason + "; retrying");
        log("forwarding to " + settings_.target.text() + " interrupted: " + reason + "; "
            + std::to_string(queuedMessages()) + " rows queued, " + std::to_string(sent_) + " sent");
    }
}

void SyslogForwarder::closeSocket()
{
    // The stream and the notifiers go before the descriptor is closed, because the system may give
    // its number to another file at once. Clearing acceptedDueTick_ makes the next session serve
    // its own waiting period.
    acceptedDueTick_.reset();
    stream_.reset();
    readNotifier_.reset();
    writeNotifier_.reset();
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

// When this returns true, failed() has already run: the socket, the stream and the notifiers are
// gone, and the caller must not use them.
bool SyslogForwarder::collectorClosed()
{
    char scratch[4096];
    for (;;) {
        int error = 0;
        const long n = receive(scratch, sizeof scratch, error);
        if (n > 0)
            continue; // a collector has nothing to say to us; what it says is dropped
        if (n < 0 && error == EINTR)
            continue;
        if (n < 0 && (error == EAGAIN || error == EWOULDBLOCK))
            return false;
        // Zero bytes mean an orderly end by the collector. EPROTO is a TLS error whose text is in
        // the stream, so no errno text is added.
        if (n == 0)
            failed(0, "closed by the collector");
        else if (error == EPROTO && stream_)
            failed(0, "receive: " + stream_->failure());
        else
            failed(error, "receive");
        return true;
    }
}

long SyslogForwarder::receive(char* buffer, std::size_t size, int& error)
{
    if (stream_)
        return stream_->read(buffer, size, error);
    const ssize_t n = ::recv(fd_, buffer, size, MSG_DONTWAIT);
    error = n < 0 ? errno : 0;
    return static_cast<long>(n);
}

long SyslogForwarder::send(const char* bytes, std::size_t size, int& error)
{
    if (stream_)
        return stream_->write(bytes, size, error);
    // MSG_NOSIGNAL turns a write to a closed connection into EPIPE; the default SIGPIPE would end
    // the whole process.
    const ssize_t n = ::send(fd_, bytes, size, MSG_NOSIGNAL | MSG_DONTWAIT);
    error = n < 0 ? errno : 0;
    return static_cast<long>(n);
}

void SyslogForwarder::readyRead()
{
    if (state_ == State::Connected)
        collectorClosed();
    else if (state_ == State::Handshaking)
        continueHandshake();
}

void SyslogForwarder::readyWrite()
{
    // In a state with no use for writability the notifier is switched off, or it would keep
    // firing.
    if (state_ == State::Connecting)
        connectDone();
    else if (state_ == State::Handshaking)
        continueHandshake();
    else if (state_ == State::Connected)
        flush();
    else if (writeNotifier_)
        writeNotifier_->setEnabled(false);
}

// Returns false only when the connection has failed. True means that the queue is empty or that
// the socket is full and the write notifier will carry on.
bool SyslogForwarder::flush()
{
    while (queuedBytes() > 0) {
        // A TLS write that could not go on is made again with at least the
        // same bytes: the queue only grows behind them until they are taken.
        const std::size_t length = std::min(queuedBytes(), maxSendChunk);
        int error = 0;
        // The address is worked out anew on every turn, because consumeSent() moves queueStart_ or
        // clears the buffer.
        const long n = send(queue_.data() + queueStart_, length, error);
        if (n > 0) {
            consumeSent(static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && error == EINTR)
            continue;
        if (n < 0 && (error == EAGAIN || error == EWOULDBLOCK)) {
            writeNotifier_->setEnabled(true);
            return true;
        }
        if (n < 0 && error == EPROTO && stream_)
            failed(0, "send: " + stream_->failure());
        else
            failed(n < 0 ? error : EPIPE, "send");
        return false;
    }
    // An idle socket is nearly always writable, so the notifier must be off while there is nothing
    // to send; tick() also reads it as a sign that a send is waiting.
    writeNotifier_->setEnabled(false);
    return true;
}

// ---- stop -----------------------------------------------------------------

void SyslogForwarder::drain(std::chrono::milliseconds budget)
{
    using Steady = std::chrono::steady_clock;
    if (state_ == State::Stopped)
        return;
    // The steady clock keeps the budget right when the system time is changed during the drain.
    const auto deadline = Steady::now() + budget;
    const auto remainingMs = [&] {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Steady::now());
        return static_cast<int>(std::max<std::int64_t>(0, left.count()));
    };
    if (droppedUnmarked_ > 0)
        placeDropMarker();
    while (queuedBytes() > 0 && remainingMs() > 0) {
        if (state_ == State::Connected) {
            // A lost connection leaves the state at Waiting, so the next turn goes on with a
            // reconnect if the budget allows.
            if (collectorClosed() || !flush() || queuedBytes() == 0)
                continue;
            pollfd p { fd_, POLLOUT, 0 };
            ::poll(&p, 1, remainingMs());
        } else if (state_ == State::Connecting) {
            pollfd p { fd_, POLLOUT, 0 };
            if (::poll(&p, 1, remainingMs()) > 0)
                connectDone();
        } else if (state_ == State::Handshaking && acceptedDueTick_) {
            // The session must stand unrefused for a while; no tick comes
            // any more, so that while is waited for here.
            pollfd p { fd_, POLLIN, 0 };
            // If 200 ms of budget remain and sessionProof is longer, the wait is cut to 200 ms.
            // Silence for that long proves nothing, so connected() is called only after a full,
            // quiet sessionProof.
            const int wait = std::min(static_cast<int>(sessionProof.count()), remainingMs());
            if (::poll(&p, 1, wait) == 0 && wait == sessionProof.count())
                connected();
            else
                continueHandshake();
        } else if (state_ == State::Handshaking) {
            // The notifiers say which way the handshake waits.
            pollfd p { fd_, static_cast<short>(writeNotifier_->isEnabled() ? POLLOUT : POLLIN), 0 };
            if (::poll(&p, 1, remainingMs()) > 0)
                continueHandshake();
        } else if (state_ == State::Waiting && !addresses_.empty()) {
            // The retry delay still holds, but the sleep never goes past the budget. When the
            // address list is used up, startConnect() begins it again, since a new look-up would
            // need the event loop.
            const auto wait = static_cast<std::int32_t>(attemptDueTick_ - vesper::tickCount());
            if (wait > 0)
                ::poll(nullptr, 0, std::min(static_cast<int>(wait), remainingMs()));
            else
                startConnect();
        } else {
            break; // a name still being looked up: no event loop turns any more
        }
    }
    // Counted before the socket is closed; a frame that was sent only in part is among them.
    const std::size_t left = queuedMessages();
    if (fd_ >= 0 && state_ == State::Connected) {
        // Takes in what the collector has sent, because closing a TCP socket with unread data can
        // reset the connection and lose the last rows. It may itself find the connection broken,
        // so stream_ and fd_ are tested again below.
        collectorClosed();
        // What the kernel still holds leaves after the close; an orderly end
        // tells the collector that the last frame is complete.
        if (stream_)
            stream_->sendCloseNotify();
        if (fd_ >= 0)
            ::shutdown(fd_, SHUT_WR);
    }
    closeSocket();
    if (lookupId_ >= 0) {
        QHostInfo::abortHostLookup(lookupId_);
        lookupId_ = -1;
    }
    // From here forwardRow(), tick() and another drain() return at once.
    state_ = State::Stopped;
    if (left > 0 || droppedUnmarked_ > 0) {
        const std::string line = "forwarding to " + settings_.target.text() + " stopped with "
            + std::to_string(left) + " rows unsent; " + std::to_string(sent_) + " sent, "
            + std::to_string(dropped_) + " dropped";
        report(">!forward: " + line);
        log(line);
    }
}

std::chrono::milliseconds SyslogForwarder::nextAttemptIn() const
{
    if (state_ != State::Waiting)
        return std::chrono::milliseconds(0);
    // The signed difference is negative once the attempt is overdue, and that is given as 0.
    const auto left = static_cast<std::int32_t>(attemptDueTick_ - vesper::tickCount());
    return std::chrono::milliseconds(std::max(0, left));
}

std::string SyslogForwarder::GetContentStr() const
{
    std::string text = ">Content of SyslogForwarder> " + settings_.target.text()
        + (settings_.tls ? " over TLS" : "") + "\r\n";
    text += std::string("state: ") + stateName(state_);
    if (state_ == State::Waiting)
        text += " (next attempt in " + std::to_string(nextAttemptIn().count()) + " ms)";
    text += "\r\n";
    text += "queue: " + std::to_string(queuedMessages()) + " messages, " + std::to_string(queuedBytes())
        + " of " + std::to_string(settings_.queueLimitBytes) + " bytes\r\n";
    text += "sent: " + std::to_string(sent_) + "\r\n";
    text += "dropped: " + std::to_string(dropped_) + "\r\n";
    if (settings_.tls)
        text += "failed TLS handshakes: " + std::to_string(failedHandshakes_) + "\r\n";
    return text;
}

void SyslogForwarder::report(const std::string& line) const
{
    // The callback may be left unset; the line is then discarded.
    if (consoleLine)
        consoleLine(line);
}

void SyslogForwarder::log(const std::string& line) const
{
    if (logLine)
        logLine(line);
}

} // namespace vesper::forward
