/*
 * Turns property-file text into a destination and a facility code, and a destination back into
 * text. Both parsers strip outer spaces and tabs first and share one strict decimal reader, so a
 * sign, an inner space or a trailing character in a number is refused. Wrong input gives an empty
 * optional without a reason, so the caller has to word the message. No state is kept between
 * calls.
 */
#include "ForwardTarget.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>

namespace vesper::forward {
namespace {

std::string_view trimmed(std::string_view text)
{
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (!text.empty() && blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && blank(text.back()))
        text.remove_suffix(1);
    return text;
}

std::optional<unsigned> decimal(std::string_view text, unsigned max)
{
    // Five digits keep the value at 99999 or below, so from_chars cannot overflow and its result
    // needs no check. 65536 passes here and is refused by max; 00514 is read as 514.
    if (text.empty() || text.size() > 5
        || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    unsigned value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    if (value > max)
        return std::nullopt;
    return value;
}

bool hasBlank(std::string_view text)
{
    // The unsigned parameter matters: in a signed char, bytes of 128 and more would be negative
    // and count as blanks.
    return std::any_of(text.begin(), text.end(), [](unsigned char c) { return c <= ' ' || c == 127; });
}

} // namespace

std::string ForwardTarget::text() const
{
    const bool ipv6 = host.find(':') != std::string::npos;
    return (ipv6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

std::optional<ForwardTarget> parseForwardTarget(std::string_view text)
{
    text = trimmed(text);
    std::string_view host;
    std::string_view port;
    if (text.starts_with('[')) {
        const auto close = text.find(']');
        // "[::1]:514" has its closing bracket at index 4, which gives host "::1" and port "514".
        // The size test comes before the index, so "[::1]" is refused without reading past the
        // end.
        if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':')
            return std::nullopt;
        host = text.substr(1, close - 1);
        port = text.substr(close + 2);
        if (host.find(':') == std::string_view::npos)
            return std::nullopt; // brackets are for IPv6 addresses only
    } else {
        const auto colon = text.find(':');
        if (colon == std::string_view::npos || text.find(':', colon + 1) != std::string_view::npos)
            return std::nullopt;
        host = text.substr(0, colon);
        port = text.substr(colon + 1);
    }
    const auto number = decimal(port, 65535);
    if (host.empty() || hasBlank(host) || !number || *number == 0)
        return std::nullopt;
    return ForwardTarget { std::string(host), static_cast<std::uint16_t>(*number) };
}

std::optional<int> facilityCode(std::string_view text)
{
    static constexpr std::array<std::string_view, 24> names { "kern", "user", "mail", "daemon", "auth",
        "syslog", "lpr", "news", "uucp", "cron", "authpriv", "ftp", "ntp", "audit", "alert", "clock",
        "local0", "local1", "local2", "local3", "local4", "local5", "local6", "local7" };
    text = trimmed(text);
    if (text.empty())
        return 1;
    // A number above 23, such as 24, falls through to the names, matches none and ends as nullopt.
    if (const auto number = decimal(text, 23))
        return static_cast<int>(*number);
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(),
        [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // An older name of code 4.
    if (lower == "security")
        return 4;
    for (std::size_t i = 0; i < names.size(); ++i)
        if (names[i] == lower)
            return static_cast<int>(i);
    return std::nullopt;
}

} // namespace vesper::forward
