#pragma once
// Connections accepted on a TLS port while their handshake is under way.
// They hold no place among the server's connections and cost the server's
// cycle nothing: each is driven by its own descriptor's readiness on the
// event loop, one that has not finished within the timeout is ended, and at
// most `limit` are under way at once: a newcomer past that ends the oldest
// from its own address, or the oldest of all when its address has none under
// way (so a flood from one address crowds out itself, and a peer that
// finishes in milliseconds is rarely the oldest). A finished handshake hands the descriptor and its
// session to onEstablished; a failed one is closed and handed to onFailed
// with why.
#include "AddressBlock.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <string>

class QSocketNotifier;
class QTimer;

namespace vesper::tls {
class Context;
class Stream;
} // namespace vesper::tls

namespace vesper {

class TlsHandshakes final {
public:
    static constexpr std::chrono::milliseconds defaultTimeout { 5000 };
    static constexpr std::size_t defaultLimit = 64;

    explicit TlsHandshakes(std::shared_ptr<tls::Context> context);
    // Closes every descriptor still under way, raising nothing.
    ~TlsHandshakes();
    TlsHandshakes(const TlsHandshakes&) = delete;
    TlsHandshakes& operator=(const TlsHandshakes&) = delete;

    // The descriptor is the receiver's from then on.
    std::function<void(int descriptor, std::unique_ptr<tls::Stream> stream, const PeerAddress& peer)>
        onEstablished;
    std::function<void(const PeerAddress& peer, const std::string& why)> onFailed;

    // Takes over an accepted, non-blocking descriptor.
    void start(int descriptor, const PeerAddress& peer);
    std::size_t underWay() const { return pending_.size(); }
    std::uint64_t failures() const { return failures_; }
    void setTimeout(std::chrono::milliseconds timeout) { timeout_ = timeout; }
    void setLimit(std::size_t limit) { limit_ = limit; }

private:
    struct Pending;
    using Entry = std::list<Pending>::iterator;
    void step(Entry entry);
    void fail(Entry entry, const std::string& why);
    void drop(Entry entry);
    void sweep();

    std::shared_ptr<tls::Context> context_;
    std::list<Pending> pending_; // oldest first
    std::unique_ptr<QTimer> sweeper_;
    std::chrono::milliseconds timeout_ = defaultTimeout;
    std::size_t limit_ = defaultLimit;
    std::uint64_t failures_ = 0;
};

} // namespace vesper
