/*
 * Turns the configuration's TLS keys into a server context and matches a client's TLS name against
 * a certificate's names. A null context alone does not tell TLS that is off from TLS that failed;
 * only error does.
 */
#include "TlsSetup.h"

#include "ServerConfig.h"
#include "ServerText.h"
#include "TlsContext.h"

#include <algorithm>
#include <cctype>

namespace vesper {

std::shared_ptr<tls::Context> serverTlsContext(
    const ServerConfig& config, std::string_view configFolder, std::string& error)
{
    error.clear();
    if (!config.tlsError.empty()) {
        error = config.tlsError;
        return nullptr;
    }
    if (!config.tls())
        return nullptr;
    const auto beside = [&](const std::string& path) {
        // An unset key stays empty here, so forServer can still tell it from a file name.
        return path.empty() ? path : absoluteLogDirectory(configFolder, path);
    };
    std::string why;
    auto context = tls::Context::forServer(
        { beside(config.tlsCertificate), beside(config.tlsPrivateKey), beside(config.tlsClientCa) }, why);
    if (context == nullptr)
        error = "TLS (VesperServer.TlsCertificate, TlsPrivateKey, TlsClientCA): " + why;
    return context;
}

bool speaksFor(std::string_view tlsClientName, const std::vector<std::string>& peerNames)
{
    if (tlsClientName.empty())
        return true;
    const auto sameName = [&](const std::string& name) {
        // Both ranges have ends, so differing lengths never match; unsigned char keeps tolower
        // defined for bytes above 127.
        return std::equal(name.begin(), name.end(), tlsClientName.begin(), tlsClientName.end(),
            [](unsigned char a, unsigned char b) { return std::tolower(a) == std::tolower(b); });
    };
    return std::any_of(peerNames.begin(), peerNames.end(), sameName);
}

} // namespace vesper
