#pragma once
// Where forwarded rows go and how they are labelled, as the property file
// writes it: "host:port" (a name or an IPv4 address), "[IPv6]:port", and a
// syslog facility by name ("user", "local0" ... "local7", ...) or number.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vesper::forward {

struct ForwardTarget {
    std::string host; // without the brackets of an IPv6 address
    std::uint16_t port = 0;

    // As the user would write it again: "host:port" or "[::1]:port".
    std::string text() const;
};

// Blanks around the value are ignored. An IPv6 address needs its brackets (a
// bare "::1:514" cannot tell address from port); the port is decimal 1..65535.
std::optional<ForwardTarget> parseForwardTarget(std::string_view text);

// The facility codes of RFC 5424, 0..23: the usual names (case-insensitive)
// or the number itself. Empty gives "user" (1).
std::optional<int> facilityCode(std::string_view text);

} // namespace vesper::forward
