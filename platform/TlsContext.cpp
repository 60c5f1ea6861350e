#include "TlsContext.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

namespace vesper::tls {

namespace {

// What a file that cannot even be opened lacks, in the words of the system;
// empty when it opens.
std::string unreadable(const std::string& path)
{
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr)
        return std::strerror(errno);
    std::fclose(file);
    return {};
}

bool loadable(const std::string& what, const std::string& path, std::string& error)
{
    if (path.empty()) {
        error = what + ": no file named";
        return false;
    }
    if (const std::string why = unreadable(path); !why.empty()) {
        error = what + " " + path + ": " + why;
        return false;
    }
    return true;
}

std::string utcText(const ASN1_TIME* time)
{
    std::tm parts {};
    if (time == nullptr || ASN1_TIME_to_tm(time, &parts) != 1)
        return {};
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &parts);
    return text;
}

// Nobody is there to type a passphrase: the library would ask on the
// terminal and hold the start. An encrypted key fails instead.
int noPassphrase(char*, int, int, void*)
{
    return 0;
}

SSL_CTX* newContext(const SSL_METHOD* method)
{
    SSL_CTX* ctx = SSL_CTX_new(method);
    if (ctx == nullptr)
        return nullptr;
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    SSL_CTX_set_default_passwd_cb(ctx, noPassphrase);
    // Writes hand over what they can and are called again with the rest from
    // a buffer that may have moved: the socket layer compacts its output.
    SSL_CTX_set_mode(ctx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    // A peer that closes its socket without close_notify ends its stream
    // like one that sends it: every row is framed by CR LF, so a cut-off
    // row is seen as unfinished either way.
    SSL_CTX_set_options(ctx, SSL_OP_IGNORE_UNEXPECTED_EOF);
    return ctx;
}

} // namespace

std::string takeErrors(const std::string& fallback)
{
    std::string text;
    while (const unsigned long code = ERR_get_error()) {
        char reason[256];
        ERR_error_string_n(code, reason, sizeof reason);
        // "error:0A000086:SSL routines::certificate verify failed": the
        // part after the last colon is what a reader wants.
        const char* tail = std::strrchr(reason, ':');
        if (!text.empty())
            text += "; ";
        text += tail != nullptr ? tail + 1 : reason;
    }
    return text.empty() ? fallback : text;
}

Context::Context(SSL_CTX* ctx)
    : ctx_(ctx)
{
}

Context::~Context()
{
    SSL_CTX_free(ctx_);
}

bool Context::useOwnCertificate(
    const std::string& certificate, const std::string& privateKey, std::string& error)
{
    if (!loadable("certificate", certificate, error) || !loadable("private key", privateKey, error))
        return false;
    ERR_clear_error();
    if (SSL_CTX_use_certificate_chain_file(ctx_, certificate.c_str()) != 1) {
        error = "certificate " + certificate + ": " + takeErrors("not a PEM certificate");
        return false;
    }
    // Read apart from the context, so that a key of another certificate is
    // told from a file that holds no key at all.
    EVP_PKEY* key = nullptr;
    if (std::FILE* file = std::fopen(privateKey.c_str(), "rb")) {
        key = PEM_read_PrivateKey(file, nullptr, noPassphrase, nullptr);
        std::fclose(file);
    }
    if (key == nullptr) {
        error = "private key " + privateKey + ": " + takeErrors("not a PEM private key")
            + " (a key protected by a passphrase is not read: give one without)";
        return false;
    }
    const bool matches = X509_check_private_key(SSL_CTX_get0_certificate(ctx_), key) == 1;
    const bool used = matches && SSL_CTX_use_PrivateKey(ctx_, key) == 1;
    EVP_PKEY_free(key);
    if (!matches) {
        ERR_clear_error();
        error = "private key " + privateKey + " does not match the certificate " + certificate;
        return false;
    }
    if (!used) {
        error = "private key " + privateKey + ": " + takeErrors("cannot be used");
        return false;
    }
    const X509* own = SSL_CTX_get0_certificate(ctx_);
    const ASN1_TIME* notAfter = own != nullptr ? X509_get0_notAfter(own) : nullptr;
    notAfter_ = utcText(notAfter);
    expired_ = notAfter != nullptr && X509_cmp_current_time(notAfter) < 0;
    return true;
}

std::shared_ptr<Context> Context::forServer(const ServerFiles& files, std::string& error)
{
    SSL_CTX* raw = newContext(TLS_server_method());
    if (raw == nullptr) {
        error = takeErrors("TLS is not available");
        return nullptr;
    }
    std::shared_ptr<Context> context(new Context(raw));
    // Every connection is new: tickets to resume a session would only cost
    // a write after each handshake.
    SSL_CTX_set_num_tickets(raw, 0);
    SSL_CTX_set_session_cache_mode(raw, SSL_SESS_CACHE_OFF);
    if (!context->useOwnCertificate(files.certificate, files.privateKey, error))
        return nullptr;
    if (!files.clientCa.empty()) {
        if (!loadable("client CA", files.clientCa, error))
            return nullptr;
        ERR_clear_error();
        STACK_OF(X509_NAME)* names = SSL_load_client_CA_file(files.clientCa.c_str());
        if (names == nullptr || SSL_CTX_load_verify_locations(raw, files.clientCa.c_str(), nullptr) != 1) {
            if (names != nullptr)
                sk_X509_NAME_pop_free(names, X509_NAME_free);
            error = "client CA " + files.clientCa + ": " + takeErrors("no PEM certificate in it");
            return nullptr;
        }
        SSL_CTX_set_client_CA_list(raw, names);
        SSL_CTX_set_verify(raw, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
        context->requiresClientCertificate_ = true;
    }
    return context;
}

std::shared_ptr<Context> Context::forClient(const ClientFiles& files, std::string& error)
{
    SSL_CTX* raw = newContext(TLS_client_method());
    if (raw == nullptr) {
        error = takeErrors("TLS is not available");
        return nullptr;
    }
    std::shared_ptr<Context> context(new Context(raw));
    ERR_clear_error();
    if (files.ca.empty()) {
        if (SSL_CTX_set_default_verify_paths(raw) != 1) {
            error = "the system's trusted CAs: " + takeErrors("cannot be read");
            return nullptr;
        }
    } else {
        if (!loadable("CA", files.ca, error))
            return nullptr;
        if (SSL_CTX_load_verify_locations(raw, files.ca.c_str(), nullptr) != 1) {
            error = "CA " + files.ca + ": " + takeErrors("no PEM certificate in it");
            return nullptr;
        }
    }
    SSL_CTX_set_verify(raw, SSL_VERIFY_PEER, nullptr);
    if (files.certificate.empty() != files.privateKey.empty()) {
        error = files.certificate.empty() ? "private key " + files.privateKey + " without a certificate"
                                          : "certificate " + files.certificate + " without a private key";
        return nullptr;
    }
    if (!files.certificate.empty() && !context->useOwnCertificate(files.certificate, files.privateKey, error))
        return nullptr;
    return context;
}

} // namespace vesper::tls
