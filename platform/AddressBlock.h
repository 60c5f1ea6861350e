#pragma once
// Which peers may connect: addresses and CIDR blocks, IPv4 and IPv6, as a
// list such as "127.0.0.1, 10.0.0.0/8, ::1, fd00::/8". An IPv4 peer that
// reaches an IPv6 listener as a mapped address (::ffff:a.b.c.d) is the IPv4
// address it stands for.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct sockaddr_storage;

namespace vesper {

struct PeerAddress {
    bool v6 = false;
    // Network byte order; an IPv4 address in the first four bytes.
    std::array<std::uint8_t, 16> bytes {};

    // The peer of an accepted connection; nothing for a family other than
    // IPv4 and IPv6.
    static std::optional<PeerAddress> of(const sockaddr_storage& address);
    // As inet_ntop writes it.
    std::string text() const;
    bool operator==(const PeerAddress&) const = default;
};

struct AddressBlock {
    PeerAddress base;
    // Leading bits that must match: 32 or 128 for one address.
    int prefixBits = 0;

    // "a.b.c.d", "a.b.c.d/n" (n from 0 to 32), an IPv6 address, or one with
    // "/n" (0 to 128); the bits past the prefix may be set ("10.1.2.3/8").
    static std::optional<AddressBlock> parse(std::string_view text);
    bool contains(const PeerAddress& peer) const;
};

struct AllowList {
    std::vector<AddressBlock> blocks;
    // The entries that were no address or block, as written.
    std::vector<std::string> invalid;

    // Entries separated by commas and blanks.
    static AllowList parse(std::string_view text);
    bool allows(const PeerAddress& peer) const;
};

} // namespace vesper
