#include "TlsSession.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <netinet/in.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace vesper::client {
namespace {

std::string errnoText(int err)
{
    char buffer[256];
    return strerror_r(err, buffer, sizeof buffer);
}

// The first reason the library queued on this thread, which is the root of
// what followed; the queue is emptied.
std::string takeFirstError(const std::string& fallback)
{
    const unsigned long first = ERR_peek_error();
    ERR_clear_error();
    if (first == 0)
        return fallback;
    if (const char* reason = ERR_reason_error_string(first))
        return reason;
    char buffer[256];
    ERR_error_string_n(first, buffer, sizeof buffer);
    return buffer;
}

// OpenSSL's own socket BIO writes with write(2), which raises SIGPIPE on a
// connection the server has reset and would end the user's program. This one
// sends with MSG_NOSIGNAL, as the plain path does.
int fdOf(BIO* bio)
{
    return static_cast<int>(reinterpret_cast<std::intptr_t>(BIO_get_data(bio)));
}

int bioWrite(BIO* bio, const char* data, int size)
{
    BIO_clear_retry_flags(bio);
    for (;;) {
        const ssize_t n
            = ::send(fdOf(bio), data, static_cast<std::size_t>(size), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n >= 0)
            return static_cast<int>(n);
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            BIO_set_retry_write(bio);
        return -1;
    }
}

int bioRead(BIO* bio, char* data, int size)
{
    BIO_clear_retry_flags(bio);
    for (;;) {
        const ssize_t n = ::recv(fdOf(bio), data, static_cast<std::size_t>(size), MSG_DONTWAIT);
        if (n >= 0)
            return static_cast<int>(n);
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            BIO_set_retry_read(bio);
        return -1;
    }
}

long bioControl(BIO*, int command, long, void*)
{
    // Written bytes go straight to the kernel: there is never anything to flush.
    return command == BIO_CTRL_FLUSH ? 1 : 0;
}

int bioCreate(BIO* bio)
{
    BIO_set_init(bio, 1);
    return 1;
}

const BIO_METHOD* socketMethod()
{
    static const std::unique_ptr<BIO_METHOD, decltype(&BIO_meth_free)> method = [] {
        std::unique_ptr<BIO_METHOD, decltype(&BIO_meth_free)> m(
            BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "vesper_client socket"), &BIO_meth_free);
        if (!m || BIO_meth_set_write(m.get(), bioWrite) != 1 || BIO_meth_set_read(m.get(), bioRead) != 1
            || BIO_meth_set_ctrl(m.get(), bioControl) != 1 || BIO_meth_set_create(m.get(), bioCreate) != 1)
            m.reset();
        return m;
    }();
    return method.get();
}

void checkReadable(const std::string& what, const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw std::invalid_argument("cannot read " + what + " " + path + ": " + errnoText(errno));
    ::close(fd);
}

bool isAddressLiteral(const std::string& host)
{
    in6_addr address {};
    return ::inet_pton(AF_INET, host.c_str(), &address) == 1
        || ::inet_pton(AF_INET6, host.c_str(), &address) == 1;
}

// A program that links the library has nobody at a terminal for a key's
// passphrase: the library would ask there and hold the program. An
// encrypted key fails instead.
int noPassphrase(char*, int, int, void*)
{
    return 0;
}

} // namespace

TlsContext::TlsContext(const std::string& caFile, const std::string& certFile, const std::string& keyFile)
    : ctx_(SSL_CTX_new(TLS_client_method()))
{
    if (ctx_ == nullptr)
        throw std::runtime_error("cannot set up TLS: " + takeFirstError("out of memory"));
    std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> guard(ctx_, &SSL_CTX_free);
    ERR_clear_error();
    SSL_CTX_set_min_proto_version(ctx_, TLS1_2_VERSION);
    // A server that ends without close_notify has ended all the same: its
    // rows are whole lines or nothing, so a cut cannot pass for a command.
    SSL_CTX_set_options(ctx_, SSL_OP_NO_RENEGOTIATION | SSL_OP_IGNORE_UNEXPECTED_EOF);
    // Partial writes tell the client how far a message has gone, as send does.
    SSL_CTX_set_mode(ctx_, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    SSL_CTX_set_verify(ctx_, SSL_VERIFY_PEER, nullptr);
    SSL_CTX_set_default_passwd_cb(ctx_, noPassphrase);

    if (caFile.empty()) {
        if (SSL_CTX_set_default_verify_paths(ctx_) != 1)
            throw std::invalid_argument(
                "cannot read the system's trusted CAs: " + takeFirstError("unknown error"));
    } else {
        checkReadable("the CA file", caFile);
        if (SSL_CTX_load_verify_locations(ctx_, caFile.c_str(), nullptr) != 1)
            throw std::invalid_argument(
                "cannot use the CA file " + caFile + ": " + takeFirstError("no certificate found"));
    }

    if (certFile.empty() && !keyFile.empty())
        throw std::invalid_argument("a key file (" + keyFile + ") needs its certificate file");
    if (!certFile.empty()) {
        const std::string& key = keyFile.empty() ? certFile : keyFile;
        checkReadable("the certificate", certFile);
        checkReadable("the private key", key);
        if (SSL_CTX_use_certificate_chain_file(ctx_, certFile.c_str()) != 1)
            throw std::invalid_argument(
                "cannot use the certificate " + certFile + ": " + takeFirstError("no certificate found"));
        if (SSL_CTX_use_PrivateKey_file(ctx_, key.c_str(), SSL_FILETYPE_PEM) != 1
            || SSL_CTX_check_private_key(ctx_) != 1)
            throw std::invalid_argument("cannot use the private key " + key + " with the certificate "
                + certFile + ": " + takeFirstError("no key found"));
    }
    guard.release();
}

TlsContext::~TlsContext()
{
    SSL_CTX_free(ctx_);
}

TlsSession::TlsSession(const TlsContext& context, int fd, const std::string& peerName, bool checkName)
    : ssl_(SSL_new(context.handle()))
{
    ERR_clear_error();
    BIO* bio = socketMethod() != nullptr ? BIO_new(socketMethod()) : nullptr;
    if (ssl_ == nullptr || bio == nullptr) {
        BIO_free(bio);
        broken_ = true;
        failure_ = "cannot set up TLS: " + takeFirstError("out of memory");
        return;
    }
    BIO_set_data(bio, reinterpret_cast<void*>(static_cast<std::intptr_t>(fd)));
    SSL_set_bio(ssl_, bio, bio);

    const bool address = isAddressLiteral(peerName);
    // SSL_set_tlsext_host_name, without the C cast in that macro.
    char* const sniName = const_cast<char*>(peerName.c_str());
    bool ok
        = address || SSL_ctrl(ssl_, SSL_CTRL_SET_TLSEXT_HOSTNAME, TLSEXT_NAMETYPE_host_name, sniName) == 1;
    if (ok && checkName && address) {
        ok = X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl_), peerName.c_str()) == 1;
    } else if (ok && checkName) {
        SSL_set_hostflags(ssl_, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        ok = SSL_set1_host(ssl_, peerName.c_str()) == 1;
    }
    if (!ok) {
        broken_ = true;
        failure_ = "cannot check the server's name " + peerName + ": " + takeFirstError("not a host name");
    }
}

TlsSession::~TlsSession()
{
    SSL_free(ssl_);
}

TlsSession::Step TlsSession::handshake()
{
    if (broken_)
        return Step::Failed;
    ERR_clear_error();
    const int result = SSL_connect(ssl_);
    if (result == 1)
        return Step::Done;
    switch (SSL_get_error(ssl_, result)) {
    case SSL_ERROR_WANT_READ:
        return Step::WantRead;
    case SSL_ERROR_WANT_WRITE:
        return Step::WantWrite;
    default:
        failed(result, false);
        return Step::Failed;
    }
}

ssize_t TlsSession::failed(int result, bool writing)
{
    const int savedErrno = errno;
    const int error = SSL_get_error(ssl_, result);
    if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
        if (writing)
            return 0;
        readWantsWrite_ = error == SSL_ERROR_WANT_WRITE;
        errno = EAGAIN;
        return -1;
    }
    broken_ = true;
    if (error == SSL_ERROR_SYSCALL && ERR_peek_error() == 0) {
        failure_ = savedErrno != 0 ? errnoText(savedErrno) : "the server closed the connection";
        errno = savedErrno != 0 ? savedErrno : EPROTO;
        return -1;
    }
    const unsigned long first = ERR_peek_error();
    failure_
        = takeFirstError(error == SSL_ERROR_ZERO_RETURN ? "the server ended the TLS session" : "TLS error");
    // The reason the library gives says only that; the check that failed says why.
    if (ERR_GET_LIB(first) == ERR_LIB_SSL && ERR_GET_REASON(first) == SSL_R_CERTIFICATE_VERIFY_FAILED)
        failure_ += std::string(": ") + X509_verify_cert_error_string(SSL_get_verify_result(ssl_));
    errno = EPROTO;
    return -1;
}

ssize_t TlsSession::write(const char* data, std::size_t size)
{
    if (broken_) {
        errno = EPROTO;
        return -1;
    }
    if (size == 0)
        return 0;
    ERR_clear_error();
    errno = 0;
    const int n = SSL_write(ssl_, data, static_cast<int>(std::min<std::size_t>(size, INT_MAX)));
    if (n > 0)
        return n;
    // Asked before failed() takes the reasons from the queue the answer depends on.
    const bool socketFailed = SSL_get_error(ssl_, n) == SSL_ERROR_SYSCALL;
    const ssize_t result = failed(n, true);
    if (result < 0 && socketFailed)
        explainReset();
    return result;
}

// A server that ends a TLS 1.3 session right after the handshake (a client
// certificate it did not get or does not take) sends an alert and closes
// before the client has read anything; the client's first write then meets
// the reset. The alert is still in the socket, and it says why.
void TlsSession::explainReset()
{
    const int savedErrno = errno;
    char ignored[4096];
    for (;;) {
        ERR_clear_error();
        const int n = SSL_read(ssl_, ignored, sizeof ignored);
        if (n > 0)
            continue; // what came before the alert
        if (SSL_get_error(ssl_, n) == SSL_ERROR_SSL)
            failure_ = takeFirstError(failure_);
        break;
    }
    ERR_clear_error();
    errno = savedErrno;
}

ssize_t TlsSession::read(char* data, std::size_t size)
{
    readWantsWrite_ = false;
    if (broken_) {
        errno = EPROTO;
        return -1;
    }
    ERR_clear_error();
    errno = 0;
    const int n = SSL_read(ssl_, data, static_cast<int>(std::min<std::size_t>(size, INT_MAX)));
    if (n > 0)
        return n;
    if (SSL_get_error(ssl_, n) == SSL_ERROR_ZERO_RETURN)
        return 0;
    return failed(n, false);
}

bool TlsSession::sendCloseNotify()
{
    // After a fatal error the library must not be asked to say goodbye.
    if (broken_)
        return true;
    ERR_clear_error();
    const int result = SSL_shutdown(ssl_);
    if (result >= 0)
        return true;
    if (SSL_get_error(ssl_, result) == SSL_ERROR_WANT_WRITE)
        return false;
    broken_ = true;
    ERR_clear_error();
    return true;
}

} // namespace vesper::client
