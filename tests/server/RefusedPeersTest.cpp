// What the own log hears of refused peers, on a manual clock: the first
// refusal of an address at once, then one line a minute with the count of
// those between, and a bounded memory of addresses.
#include "RefusedPeers.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace vesper {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view notAllowed = "not in VesperServer.AllowFrom";

PeerAddress v4(std::uint32_t hostOrder)
{
    sockaddr_storage storage {};
    auto* in = reinterpret_cast<sockaddr_in*>(&storage);
    in->sin_family = AF_INET;
    in->sin_addr.s_addr = htonl(hostOrder);
    return *PeerAddress::of(storage);
}

TEST(RefusedPeers, OneLineAMinutePerAddressWithTheCountBetween)
{
    RefusedPeers peers;
    const DateTime start { 1'000'000ms };
    const PeerAddress a = v4(0x7f000002);
    const PeerAddress b = v4(0x0a000001);
    const std::string aLine = "refused a connection from 127.0.0.2: not in VesperServer.AllowFrom";
    struct Step {
        PeerAddress peer;
        std::chrono::milliseconds at;
        std::optional<std::string> line;
    };
    const std::vector<Step> steps {
        { a, 0ms, aLine },
        { a, 1ms, std::nullopt },
        { b, 2ms, "refused a connection from 10.0.0.1: not in VesperServer.AllowFrom" },
        { a, 59'999ms, std::nullopt },
        { a, 60'000ms, aLine + " (2 more since the last line)" },
        { a, 60'001ms, std::nullopt },
        { a, 200'000ms, aLine + " (1 more since the last line)" },
        { a, 300'000ms, aLine },
    };
    for (const Step& s : steps)
        EXPECT_EQ(peers.refused(s.peer, start + s.at, notAllowed), s.line) << s.at.count();
}

TEST(RefusedPeers, ManyAddressesKeepTheMemoryBounded)
{
    RefusedPeers peers;
    const DateTime start { 1'000'000ms };
    for (std::uint32_t i = 0; i < RefusedPeers::rememberedAddresses; ++i)
        ASSERT_TRUE(peers.refused(v4(0x0a000000 + i), start, notAllowed));
    // Full, and all seen within the minute: a new address is only counted.
    EXPECT_EQ(peers.refused(v4(0x0b000000), start + 1s, notAllowed), std::nullopt);
    // A minute on, the old ones are forgotten and the new one is said.
    EXPECT_TRUE(peers.refused(v4(0x0b000000), start + 61s, notAllowed));
}

} // namespace
} // namespace vesper
