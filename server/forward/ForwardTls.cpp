/*
 * Turns the four TLS keys into a client context, a reason not to start, or a decision for plain
 * TCP. The values are trimmed first, and the yes/no switch is settled before any file is opened,
 * so unusable files go unnoticed while TLS is off. On return at most one of context and problem is
 * set; a warning can stand beside a context or beside plain TCP.
 */
#include "ForwardTls.h"

#include "TlsContext.h"

namespace vesper::forward {
namespace {

std::string trimmed(const std::string& text)
{
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

std::string fromFolder(const std::string& path, const std::string& baseFolder)
{
    // An empty name stays empty, so a key that was not set does not turn into the folder itself.
    if (path.empty() || path.front() == '/')
        return path;
    return baseFolder + path;
}

} // namespace

ForwardTlsSetup forwardTls(const ForwardTlsKeys& keys, const std::string& baseFolder)
{
    ForwardTlsSetup setup;
    const std::string value = trimmed(keys.tls);
    const std::string ca = trimmed(keys.ca);
    const std::string certificate = trimmed(keys.certificate);
    const std::string privateKey = trimmed(keys.privateKey);
    if (value.empty() || value == "no") {
        // Files named without TLS are most likely a forgotten ForwardTls=yes;
        // an explicit "no" is someone turning TLS off for a while.
        if (value.empty() && !(ca.empty() && certificate.empty() && privateKey.empty()))
            setup.warning
                = "VesperServer.ForwardCA, ForwardCertificate and ForwardPrivateKey are used only with "
                  "VesperServer.ForwardTls=yes: forwarding without TLS";
        return setup;
    }
    // The comparison is exact: "Yes" or "1" stops the forwarding instead of being taken as off.
    if (value != "yes") {
        setup.problem = "cannot forward: VesperServer.ForwardTls \"" + value + "\" is neither yes nor no";
        return setup;
    }
    std::string error;
    setup.context = tls::Context::forClient(
        tls::ClientFiles { fromFolder(ca, baseFolder), fromFolder(certificate, baseFolder),
            fromFolder(privateKey, baseFolder) },
        error);
    if (!setup.context) {
        setup.problem = "cannot forward over TLS: " + error;
        return setup;
    }
    // An expired certificate is only a warning: the context stays set and the forwarding goes over
    // TLS.
    if (setup.context->certificateExpired())
        setup.warning = "VesperServer.ForwardCertificate " + fromFolder(certificate, baseFolder)
            + " expired on " + setup.context->certificateNotAfter()
            + ": collectors that check it will refuse it";
    return setup;
}

} // namespace vesper::forward
