#pragma once
// The client port's TLS from the property file's keys: the context, made
// once at start, and which connections may bring a client's rows.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vesper {

namespace tls {
class Context;
}
struct ServerConfig;

// The server's context when the file turns TLS on; nullptr with error empty
// when it does not. nullptr with error set to one line naming the key and
// the file when TLS is asked for and cannot be had: then the server must not
// listen, rather than listen without it. A relative file name is taken
// beside the property file (configFolder ends with "/").
std::shared_ptr<tls::Context> serverTlsContext(
    const ServerConfig& config, std::string_view configFolder, std::string& error);

// Whether a connection whose certificate carries peerNames may speak for a
// client with this VesperClient[n].TlsClientName: any connection when the
// name is empty; otherwise only one whose certificate names it (letter case
// aside, as DNS names compare).
bool speaksFor(std::string_view tlsClientName, const std::vector<std::string>& peerNames);

} // namespace vesper
