/*
 * Drives accepted TLS connections through their handshakes without blocking the event loop. Each
 * connection enters the list in start, and step runs again whenever its socket is ready, until the
 * session is handed on or fail closes it. A shared timer sweeps out the late ones and runs only
 * while something is pending. An entry is erased before its callback runs, so a handler finds the
 * list already without it.
 */
#include "TlsHandshakes.h"

#include "TlsStream.h"

#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <unistd.h>

namespace vesper {

struct TlsHandshakes::Pending {
    int descriptor = -1;
    PeerAddress peer;
    std::unique_ptr<tls::Stream> stream;
    std::unique_ptr<QSocketNotifier> readable;
    std::unique_ptr<QSocketNotifier> writable;
    std::chrono::steady_clock::time_point deadline;
};

namespace {

// The notifier may be the one whose signal is being handled: it goes once
// the event loop is back, switched off meanwhile.
void retire(std::unique_ptr<QSocketNotifier>& notifier)
{
    if (notifier == nullptr)
        return;
    // Ownership passes to the event loop here; the pointer is left null, so a second call does
    // nothing.
    notifier->setEnabled(false);
    notifier.release()->deleteLater();
}

} // namespace

TlsHandshakes::TlsHandshakes(std::shared_ptr<tls::Context> context)
    : context_(std::move(context))
    , sweeper_(std::make_unique<QTimer>())
{
    QObject::connect(sweeper_.get(), &QTimer::timeout, sweeper_.get(), [this] { sweep(); });
}

TlsHandshakes::~TlsHandshakes()
{
    while (!pending_.empty())
        drop(pending_.begin());
}

// The first step runs inside this call, so either callback may fire, and the entry may be gone,
// before it returns.
void TlsHandshakes::start(int descriptor, const PeerAddress& peer)
{
    // A limit of 0 means no limit. Above 0, reaching it implies a non-empty list, so begin() is
    // valid below.
    if (limit_ > 0 && pending_.size() >= limit_) {
        // A peer that floods connections crowds out its own first: the
        // oldest of its address goes, and only a newcomer from an address
        // with none under way ends the oldest of all.
        auto oldest = std::find_if(
            pending_.begin(), pending_.end(), [&](const Pending& p) { return p.peer == peer; });
        fail(oldest != pending_.end() ? oldest : pending_.begin(),
            "its TLS handshake was crowded out by newer connections");
    }
    pending_.push_back(Pending {});
    // List iterators survive changes to other entries, so the notifiers' lambdas can keep this
    // one.
    const Entry entry = std::prev(pending_.end());
    Pending& p = *entry;
    p.descriptor = descriptor;
    p.peer = peer;
    p.stream = std::make_unique<tls::Stream>(context_, descriptor, tls::Stream::Role::Accepting);
    p.deadline = std::chrono::steady_clock::now() + timeout_;
    p.readable = std::make_unique<QSocketNotifier>(descriptor, QSocketNotifier::Read);
    p.writable = std::make_unique<QSocketNotifier>(descriptor, QSocketNotifier::Write);
    p.writable->setEnabled(false);
    QObject::connect(
        p.readable.get(), &QSocketNotifier::activated, p.readable.get(), [this, entry] { step(entry); });
    QObject::connect(
        p.writable.get(), &QSocketNotifier::activated, p.writable.get(), [this, entry] { step(entry); });
    // With the default 5000 ms the sweep runs every 1250 ms, so a stalled handshake can last about
    // 6250 ms.
    if (!sweeper_->isActive())
        sweeper_->start(std::max(std::chrono::milliseconds(50), timeout_ / 4));
    // The client speaks first; its hello is usually there already.
    step(entry);
}

void TlsHandshakes::step(Entry entry)
{
    Pending& p = *entry;
    switch (p.stream->handshake()) {
    case tls::Stream::Step::Done: {
        const int descriptor = p.descriptor;
        std::unique_ptr<tls::Stream> stream = std::move(p.stream);
        const PeerAddress peer = p.peer;
        retire(p.readable);
        retire(p.writable);
        pending_.erase(entry);
        if (onEstablished)
            onEstablished(descriptor, std::move(stream), peer);
        else
            ::close(descriptor);
        return;
    }
    case tls::Stream::Step::WantRead:
        // Only the awaited direction stays enabled: an idle socket is nearly always writable and
        // would wake the loop endlessly.
        p.writable->setEnabled(false);
        p.readable->setEnabled(true);
        return;
    case tls::Stream::Step::WantWrite:
        p.readable->setEnabled(false);
        p.writable->setEnabled(true);
        return;
    case tls::Stream::Step::Failed:
        fail(entry, "TLS handshake failed: " + p.stream->failure());
        return;
    }
}

void TlsHandshakes::fail(Entry entry, const std::string& why)
{
    // Copied first, because drop destroys the entry that holds it.
    const PeerAddress peer = entry->peer;
    drop(entry);
    ++failures_;
    if (onFailed)
        onFailed(peer, why);
}

void TlsHandshakes::drop(Entry entry)
{
    // Notifiers go quiet before the close, since the system may reuse the descriptor number at
    // once.
    retire(entry->readable);
    retire(entry->writable);
    entry->stream.reset();
    ::close(entry->descriptor);
    pending_.erase(entry);
}

void TlsHandshakes::sweep()
{
    const auto now = std::chrono::steady_clock::now();
    const std::string why = "no TLS handshake within "
        + std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(timeout_).count()) + " ms";
    // Oldest first: the first still in time ends the sweep.
    while (!pending_.empty() && pending_.front().deadline <= now)
        fail(pending_.begin(), why);
    // The next start sets the timer going again.
    if (pending_.empty())
        sweeper_->stop();
}

} // namespace vesper
