#pragma once
// Whether and how the forwarding speaks TLS (RFC 5425), from the keys of the
// property file:
//   VesperServer.ForwardTls          yes or no (default no: plain TCP)
//   VesperServer.ForwardCA           PEM file of the CA to trust; without
//                                    it, the system's trusted CAs
//   VesperServer.ForwardCertificate  with ForwardPrivateKey: a client
//   VesperServer.ForwardPrivateKey   certificate, for collectors that ask
// The files are read here, once, so that a file that cannot be used stops
// the forwarding at start with its reason rather than failing every
// handshake later.
#include <memory>
#include <string>

namespace vesper::tls {
class Context;
} // namespace vesper::tls

namespace vesper::forward {

struct ForwardTlsKeys {
    std::string tls;
    std::string ca;
    std::string certificate;
    std::string privateKey;
};

struct ForwardTlsSetup {
    // Set: forward over TLS with it. Null: plain TCP, unless problem is set.
    std::shared_ptr<tls::Context> context;
    // A value that cannot be used, naming the key or the file and why: the
    // forwarding must not start at all (never plain where TLS was asked for).
    std::string problem;
    // Worth saying, but the forwarding goes on as it is.
    std::string warning;
};

// Relative file names are taken from baseFolder (the property file's,
// ending in "/").
ForwardTlsSetup forwardTls(const ForwardTlsKeys& keys, const std::string& baseFolder);

} // namespace vesper::forward
