/*
 * Decides whether a connecting peer is on a list of addresses and CIDR blocks. AllowList::parse
 * cuts the text into entries, AddressBlock::parse turns them into a base and prefix length, and
 * PeerAddress::of brings a socket address into the same form for allows() to compare. Mapped IPv4
 * addresses become plain IPv4 on both sides, so one entry matches either way of connecting.
 */
#include "AddressBlock.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>

namespace vesper {

std::optional<PeerAddress> PeerAddress::of(const sockaddr_storage& address)
{
    PeerAddress peer;
    if (address.ss_family == AF_INET) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(&address);
        std::memcpy(peer.bytes.data(), &in->sin_addr, 4);
        return peer;
    }
    if (address.ss_family != AF_INET6)
        return std::nullopt;
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&address);
    if (IN6_IS_ADDR_V4MAPPED(&in6->sin6_addr)) {
        std::memcpy(peer.bytes.data(), in6->sin6_addr.s6_addr + 12, 4);
        return peer;
    }
    peer.v6 = true;
    std::memcpy(peer.bytes.data(), in6->sin6_addr.s6_addr, 16);
    return peer;
}

std::string PeerAddress::text() const
{
    char out[INET6_ADDRSTRLEN] = {};
    if (::inet_ntop(v6 ? AF_INET6 : AF_INET, bytes.data(), out, sizeof out) == nullptr)
        return "?";
    return out;
}

std::optional<AddressBlock> AddressBlock::parse(std::string_view text)
{
    const auto slash = text.find('/');
    const std::string address(text.substr(0, slash));
    AddressBlock block;
    if (::inet_pton(AF_INET, address.c_str(), block.base.bytes.data()) == 1) {
        block.prefixBits = 32;
    } else if (::inet_pton(AF_INET6, address.c_str(), block.base.bytes.data()) == 1) {
        block.base.v6 = true;
        block.prefixBits = 128;
        // A mapped IPv4 address is written for the IPv4 address it stands for.
        static constexpr std::uint8_t mapped[12] = { 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff };
        if (std::memcmp(block.base.bytes.data(), mapped, 12) == 0) {
            std::memmove(block.base.bytes.data(), block.base.bytes.data() + 12, 4);
            // Clears what the move left behind, since equality compares all sixteen bytes.
            std::fill(block.base.bytes.begin() + 4, block.base.bytes.end(), 0);
            block.base.v6 = false;
            block.prefixBits = 32;
        }
    } else {
        return std::nullopt;
    }
    if (slash == std::string_view::npos)
        return block;
    const std::string_view bits = text.substr(slash + 1);
    if (bits.empty() || bits.size() > 3
        || !std::all_of(bits.begin(), bits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    int n = 0;
    for (const char c : bits)
        n = n * 10 + (c - '0');
    if (n > block.prefixBits)
        return std::nullopt;
    block.prefixBits = n;
    return block;
}

bool AddressBlock::contains(const PeerAddress& peer) const
{
    if (peer.v6 != base.v6)
        return false;
    const int whole = prefixBits / 8;
    if (std::memcmp(peer.bytes.data(), base.bytes.data(), static_cast<std::size_t>(whole)) != 0)
        return false;
    const int rest = prefixBits % 8;
    // Leaving here also keeps a /128 from reading bytes[16], one past the end.
    if (rest == 0)
        return true;
    const auto mask = static_cast<std::uint8_t>(0xff << (8 - rest));
    const auto at = static_cast<std::size_t>(whole);
    return (peer.bytes[at] & mask) == (base.bytes[at] & mask);
}

AllowList AllowList::parse(std::string_view text)
{
    AllowList list;
    std::size_t i = 0;
    const auto separator = [](char c) { return c == ',' || c == ' ' || c == '\t'; };
    while (i < text.size()) {
        while (i < text.size() && separator(text[i]))
            ++i;
        std::size_t end = i;
        while (end < text.size() && !separator(text[end]))
            ++end;
        // Trailing separators leave end equal to i, so they add no empty entry.
        if (end > i) {
            const std::string_view entry = text.substr(i, end - i);
            if (const auto block = AddressBlock::parse(entry))
                list.blocks.push_back(*block);
            else
                list.invalid.emplace_back(entry);
        }
        i = end;
    }
    return list;
}

bool AllowList::allows(const PeerAddress& peer) const
{
    // An empty list allows nobody.
    return std::any_of(blocks.begin(), blocks.end(), [&](const AddressBlock& b) { return b.contains(peer); });
}

} // namespace vesper
