#pragma once
// The web console's token: who holds it may read every console and type
// commands, so it is compared in constant time and read only from the places
// a page or a script puts it.
#include <string>
#include <string_view>

namespace vesper::web {

// The cookie the page keeps the token in.
inline constexpr std::string_view tokenCookie = "vesper_token";

// 32 random bytes from the system's generator, as 64 hexadecimal digits.
std::string makeWebToken();

// Whether the two are equal, in a time that depends only on their lengths.
bool tokensEqual(std::string_view a, std::string_view b);

// The token a request carries: the query's "token", else the cookie
// tokenCookie in a Cookie header, else "Authorization: Bearer T". Empty for
// none.
std::string requestToken(
    std::string_view queryToken, std::string_view cookieHeader, std::string_view authorization);

} // namespace vesper::web
