/*
 * Decides for each refused connection whether a line is due. seen_ holds, per address, the time of
 * its last line and the number of refusals kept back since; refused adds an entry, counts on it,
 * or reports and starts it afresh.
 */
#include "RefusedPeers.h"

#include <algorithm>
#include <iterator>

namespace vesper {
namespace {

std::array<std::uint8_t, 17> keyOf(const PeerAddress& peer)
{
    std::array<std::uint8_t, 17> key {};
    // The family comes first, so an IPv4 address and an IPv6 address with the same bytes stay
    // apart.
    key[0] = peer.v6 ? 6 : 4;
    std::copy(peer.bytes.begin(), peer.bytes.end(), key.begin() + 1);
    return key;
}

} // namespace

std::optional<std::string> RefusedPeers::refused(const PeerAddress& peer, DateTime now, std::string_view why)
{
    const std::string line = "refused a connection from " + peer.text() + ": " + std::string(why);
    const auto key = keyOf(peer);
    auto at = seen_.find(key);
    if (at == seen_.end()) {
        // Old entries are swept out only when the map is full and a new address arrives.
        if (seen_.size() >= rememberedAddresses)
            std::erase_if(
                seen_, [&](const auto& entry) { return now - entry.second.reportedAt >= reportInterval; });
        if (seen_.size() >= rememberedAddresses)
            return std::nullopt;
        seen_.emplace(key, Seen { now, 0 });
        return line;
    }
    Seen& entry = at->second;
    if (now - entry.reportedAt < reportInterval) {
        ++entry.since;
        return std::nullopt;
    }
    // Read before the entry is overwritten. After a line at 0 s and refusals at 10 s and 20 s, one
    // at 61 s reports "2 more"; the one at 61 s is the line itself.
    const std::uint64_t more = entry.since;
    entry = Seen { now, 0 };
    if (more == 0)
        return line;
    return line + " (" + std::to_string(more) + " more since the last line)";
}

} // namespace vesper
