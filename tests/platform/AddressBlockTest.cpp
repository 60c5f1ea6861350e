// Who may connect: the entries of an allow-list and the peers they take in,
// IPv4 and IPv6, with mapped IPv4 peers as the addresses they stand for.
#include "AddressBlock.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace vesper {
namespace {

PeerAddress peer(const std::string& text)
{
    sockaddr_storage storage {};
    if (text.find(':') == std::string::npos) {
        auto* in = reinterpret_cast<sockaddr_in*>(&storage);
        in->sin_family = AF_INET;
        EXPECT_EQ(::inet_pton(AF_INET, text.c_str(), &in->sin_addr), 1) << text;
    } else {
        auto* in6 = reinterpret_cast<sockaddr_in6*>(&storage);
        in6->sin6_family = AF_INET6;
        EXPECT_EQ(::inet_pton(AF_INET6, text.c_str(), &in6->sin6_addr), 1) << text;
    }
    return *PeerAddress::of(storage);
}

TEST(AllowList, TakesInWhatItsBlocksCover)
{
    struct Case {
        std::string list;
        std::string peer;
        bool allowed;
    };
    const std::vector<Case> cases {
        { "127.0.0.1", "127.0.0.1", true },
        { "127.0.0.1", "127.0.0.2", false },
        { "10.0.0.0/8", "10.255.1.2", true },
        { "10.0.0.0/8", "11.0.0.0", false },
        { "10.1.2.3/8", "10.9.9.9", true },
        { "192.168.1.128/25", "192.168.1.200", true },
        { "192.168.1.128/25", "192.168.1.127", false },
        { "0.0.0.0/0", "203.0.113.7", true },
        { "0.0.0.0/0", "::1", false },
        { "::1", "::1", true },
        { "fd00::/8", "fd12:3456::1", true },
        { "fd00::/8", "fe80::1", false },
        { "2001:db8::/33", "2001:db8:7fff::1", true },
        { "2001:db8::/33", "2001:db8:8000::1", false },
        // A peer mapped into IPv6 is its IPv4 address, and so is an entry.
        { "127.0.0.1", "::ffff:127.0.0.1", true },
        { "::ffff:10.0.0.0/104", "10.1.1.1", false },
        { "::ffff:127.0.0.1", "127.0.0.1", true },
        { "127.0.0.1, ::1  10.0.0.0/8", "10.0.0.1", true },
        { "", "127.0.0.1", false },
    };
    for (const auto& c : cases)
        EXPECT_EQ(AllowList::parse(c.list).allows(peer(c.peer)), c.allowed) << c.list << " / " << c.peer;
}

TEST(AllowList, EntriesThatAreNoAddressAreNamed)
{
    const AllowList list
        = AllowList::parse("127.0.0.1,, localhost 10.0.0.0/33 ::1/129 1.2.3.4/ 1.2.3/8 ::1/x 8.8.8.8/32");
    EXPECT_EQ(list.blocks.size(), 2u);
    EXPECT_EQ(list.invalid,
        (std::vector<std::string> { "localhost", "10.0.0.0/33", "::1/129", "1.2.3.4/", "1.2.3/8", "::1/x" }));
    EXPECT_EQ(peer("::ffff:127.0.0.2").text(), "127.0.0.2");
    EXPECT_EQ(peer("2001:db8::1").text(), "2001:db8::1");
}

} // namespace
} // namespace vesper
