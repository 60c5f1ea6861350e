#pragma once
// Where the web console listens (VesperServer.WebListen, or --web on the
// command line) and whether it may start there: "ADDR:PORT", an IPv6
// address in brackets ("[::1]:4801"). A console that other machines can
// reach must not run on a token that nobody chose.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vesper::web {

struct WebAddress {
    std::string host;
    std::uint16_t port = 0;
};

// The address, or nothing with the reason in `error`. Port 0 lets the
// system choose (tests use it).
std::optional<WebAddress> parseWebListen(std::string_view text, std::string& error);

// 127.0.0.0/8, ::1 and "localhost".
bool isLoopbackHost(std::string_view host);

// Why the web console must not start there, or empty: a random token is
// fine while only this machine can connect.
std::string webStartRefusal(const WebAddress& address, bool tokenGiven);

// "http://HOST:PORT/" with IPv6 hosts in brackets.
std::string webBaseUrl(const WebAddress& address);

} // namespace vesper::web
