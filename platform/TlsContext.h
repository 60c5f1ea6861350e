#pragma once
// The keys and trust a TLS endpoint works with, read once from PEM files:
// a server's certificate and key (and the CA its clients must be signed by,
// for mutual TLS), or a client's trusted CA (and its own certificate and key,
// when the peer asks for one). TLS 1.2 at least, the library's default cipher
// list. Made at start; a file that cannot be used is a clear error then, never
// a failed handshake later.
#include <memory>
#include <optional>
#include <string>

struct ssl_ctx_st;

namespace vesper::tls {

struct ServerFiles {
    std::string certificate;
    std::string privateKey;
    // Empty: no client certificate is asked for.
    std::string clientCa;
};

struct ClientFiles {
    // Empty: the system's trusted CAs.
    std::string ca;
    // Both or neither.
    std::string certificate;
    std::string privateKey;
};

class Context final {
public:
    // nullptr with error set to one line naming the file and what is wrong
    // with it ("no such file", "does not match the certificate", the
    // library's reason).
    static std::shared_ptr<Context> forServer(const ServerFiles& files, std::string& error);
    static std::shared_ptr<Context> forClient(const ClientFiles& files, std::string& error);
    ~Context();
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;

    ssl_ctx_st* handle() const { return ctx_; }
    // Clients must present a certificate signed by the client CA.
    bool requiresClientCertificate() const { return requiresClientCertificate_; }
    // When the own certificate stops being valid (or has), as
    // "2027-01-31 12:00:00 UTC"; empty without a certificate.
    const std::string& certificateNotAfter() const { return notAfter_; }
    bool certificateExpired() const { return expired_; }

private:
    explicit Context(ssl_ctx_st* ctx);
    bool useOwnCertificate(const std::string& certificate, const std::string& privateKey, std::string& error);

    ssl_ctx_st* ctx_;
    bool requiresClientCertificate_ = false;
    std::string notAfter_;
    bool expired_ = false;
};

// The reasons the library queued for this thread, joined by "; " (and the
// queue emptied); fallback when it queued none.
std::string takeErrors(const std::string& fallback);

} // namespace vesper::tls
