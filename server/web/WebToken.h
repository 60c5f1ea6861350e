#pragma once
// The web console's token: who holds it may read every console and type
// commands, so it is compared in constant time and read only from the places
// a page or a script puts it.
#include <cstdint>
#include <string>
#include <string_view>

namespace vesper::web {

// The cookie the page keeps the token in: "vesper_token_<port>". Browsers
// keep cookies by host, not by port, so two servers on one machine (the
// window and the service) would otherwise take each other's.
std::string tokenCookieName(std::uint16_t port);

// 32 random bytes from the system's generator, as 64 hexadecimal digits.
std::string makeWebToken();

// Whether a token of the user's may be used: it goes unchanged into an
// address and a cookie, so it holds only letters, digits and "-._~".
bool tokenIsUsable(std::string_view token);

// Whether the two are equal, in a time that depends only on their lengths.
bool tokensEqual(std::string_view a, std::string_view b);

// The token a request carries: the query's "token", else the cookie named
// cookieName in a Cookie header, else "Authorization: Bearer T". Empty for
// none.
std::string requestToken(std::string_view queryToken, std::string_view cookieHeader,
    std::string_view authorization, std::string_view cookieName);

} // namespace vesper::web
