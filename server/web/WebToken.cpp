/*
 * Makes, vets, finds and compares the secret that opens the web console. The functions keep no
 * state. requestToken only extracts what a request claims, so its result still has to go through
 * tokensEqual before it means anything.
 */
#include "WebToken.h"

#include <QRandomGenerator>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>

namespace vesper::web {
namespace {

std::string_view trimmed(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

} // namespace

std::string makeWebToken()
{
    std::array<quint32, 8> words {};
    QRandomGenerator::system()->fillRange(words.data(), words.size());
    static constexpr char digits[] = "0123456789abcdef";
    std::string token;
    // Eight words of eight digits each, highest four bits first: 0x0a2b3c4d gives "0a2b3c4d".
    // Leading zeros stay, which keeps the length fixed.
    for (quint32 word : words)
        for (int shift = 28; shift >= 0; shift -= 4)
            token.push_back(digits[(word >> shift) & 0xf]);
    return token;
}

bool tokenIsUsable(std::string_view token)
{
    // requestToken returns an empty string for a request without a token, and tokensEqual would
    // find that equal to an empty one.
    if (token.empty())
        return false;
    for (const char c : token)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-'
                || c == '.' || c == '_' || c == '~'))
            return false;
    return true;
}

bool tokensEqual(std::string_view a, std::string_view b)
{
    // Every byte of the longer is looked at, whatever differs first.
    const std::size_t length = a.size() > b.size() ? a.size() : b.size();
    // A missing byte is read as 0 below, so without this "ab" would equal "ab" followed by a zero
    // byte.
    unsigned difference = a.size() == b.size() ? 0U : 1U;
    for (std::size_t i = 0; i < length; ++i) {
        const auto x = static_cast<unsigned char>(i < a.size() ? a[i] : 0);
        const auto y = static_cast<unsigned char>(i < b.size() ? b[i] : 0);
        difference |= static_cast<unsigned>(x ^ y);
    }
    return difference == 0;
}

std::string tokenCookieName(std::uint16_t port)
{
    return "vesper_token_" + std::to_string(port);
}

std::string requestToken(std::string_view queryToken, std::string_view cookieHeader,
    std::string_view authorization, std::string_view cookieName)
{
    // The first place that holds a token decides: a wrong one in the query is returned even if the
    // cookie is right.
    if (!queryToken.empty())
        return std::string(queryToken);
    while (!cookieHeader.empty()) {
        // From "a=1; b=2" the first round takes "a=1" and leaves " b=2", whose blank trimmed
        // removes. Without a further semicolon the rest is taken whole and the loop ends.
        const std::size_t end = cookieHeader.find(';');
        const std::string_view pair = trimmed(cookieHeader.substr(0, end));
        cookieHeader = end == std::string_view::npos ? std::string_view {} : cookieHeader.substr(end + 1);
        const std::size_t equals = pair.find('=');
        if (equals != std::string_view::npos && trimmed(pair.substr(0, equals)) == cookieName)
            return std::string(trimmed(pair.substr(equals + 1)));
    }
    // The scheme's name is case-insensitive.
    static constexpr std::string_view bearer = "bearer ";
    // Trimming first reduces a bare "Bearer " to six characters, which fails the length test and
    // counts as no token.
    authorization = trimmed(authorization);
    if (authorization.size() > bearer.size()
        && std::equal(bearer.begin(), bearer.end(), authorization.begin(),
            [](char a, char b) { return a == std::tolower(static_cast<unsigned char>(b)); }))
        return std::string(trimmed(authorization.substr(bearer.size())));
    return {};
}

} // namespace vesper::web
