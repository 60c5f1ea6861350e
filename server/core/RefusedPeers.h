#pragma once
// What the own console and the own log hear of connections refused before
// they carried a byte (an address not allowed, a failed TLS handshake): the
// first refusal of an address at once, then at most one line a minute per
// address with how many more came. Pure: the time is given.
#include "AddressBlock.h"
#include "Clock.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace vesper {

class RefusedPeers final {
public:
    static constexpr std::chrono::seconds reportInterval { 60 };
    // Addresses remembered at once: a peer that comes from ever new
    // addresses (an IPv6 network has plenty) cannot grow the memory; past
    // this, addresses not heard of for a minute are forgotten, and while
    // there are still this many, a new address is counted without a line.
    static constexpr std::size_t rememberedAddresses = 1024;

    // A connection from peer was refused at now, for why: the line to
    // report, if one is due ("refused a connection from <peer>: <why>").
    std::optional<std::string> refused(const PeerAddress& peer, DateTime now, std::string_view why);

private:
    struct Seen {
        DateTime reportedAt;
        std::uint64_t since = 0; // refusals since then, not yet reported
    };
    std::map<std::array<std::uint8_t, 17>, Seen> seen_;
};

} // namespace vesper
