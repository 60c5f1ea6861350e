/*
 * Turns the configured listening text into a host and port, decides whether a random token will do
 * there, and builds the URL. parseWebListen comes first: the other functions rely on its host
 * being "localhost" or an IP address without brackets.
 */
#include "WebListen.h"

#include "IntText.h"

#include <QHostAddress>
#include <QString>

namespace vesper::web {

std::optional<WebAddress> parseWebListen(std::string_view text, std::string& error)
{
    WebAddress address;
    std::string_view portText;
    if (!text.empty() && text.front() == '[') {
        const std::size_t close = text.find(']');
        // For "[::1]:4801" the bracket closes at index 4, so the host is the three characters from
        // index 1 and the port text starts at index 6.
        if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':') {
            error = "\"" + std::string(text) + "\" is not [IPv6-address]:PORT";
            return std::nullopt;
        }
        address.host = std::string(text.substr(1, close - 1));
        portText = text.substr(close + 2);
    } else {
        const std::size_t colon = text.rfind(':');
        // A second colon means an IPv6 address without brackets, where "::1:4801" could be an
        // address alone or an address with a port.
        if (colon == std::string_view::npos || text.find(':') != colon) {
            error = "\"" + std::string(text) + "\" is not ADDRESS:PORT";
            return std::nullopt;
        }
        address.host = std::string(text.substr(0, colon));
        portText = text.substr(colon + 1);
    }
    const auto port = parseInt32(portText);
    if (!port || *port < 0 || *port > 65535) {
        error = "\"" + std::string(text) + "\" has no port number (0 to 65535)";
        return std::nullopt;
    }
    // Other host names are rejected, and so is an empty host as in ":4801", because both give a
    // null QHostAddress.
    if (address.host != "localhost" && QHostAddress(QString::fromStdString(address.host)).isNull()) {
        error = "\"" + std::string(text) + "\" has no IP address before the port";
        return std::nullopt;
    }
    address.port = static_cast<std::uint16_t>(*port);
    return address;
}

bool isLoopbackHost(std::string_view host)
{
    // Text that is no address gives a null QHostAddress, which is not loopback, so it counts as
    // reachable from outside.
    return host == "localhost"
        || QHostAddress(QString::fromUtf8(host.data(), qsizetype(host.size()))).isLoopback();
}

std::string webStartRefusal(const WebAddress& address, bool tokenGiven)
{
    if (tokenGiven || isLoopbackHost(address.host))
        return {};
    return "the web console would listen on " + address.host
        + ", which other machines can reach, with a token made at random: set VesperServer.WebToken "
          "to a secret of your own, or listen on 127.0.0.1 and reach it through an SSH tunnel";
}

std::string webBaseUrl(const WebAddress& address)
{
    const bool v6 = address.host.find(':') != std::string::npos;
    return "http://" + (v6 ? "[" + address.host + "]" : address.host) + ":" + std::to_string(address.port)
        + "/";
}

} // namespace vesper::web
