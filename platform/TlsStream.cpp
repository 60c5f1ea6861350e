/*
 * Runs one TLS session on a connected socket through OpenSSL and turns its results into recv- and
 * send-like values. The constructor builds the session on a custom socket BIO, and handshake() is
 * then called until it returns Done; only after that do read, write and the certificate queries
 * have a live session to work on. Failed calls go through reasonOf(), which maps the library's
 * state to an errno value and a text. A non-empty failure_ is kept for the caller and stops a
 * handshake that has not finished.
 */
#include "TlsStream.h"

#include "TlsContext.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>

namespace vesper::tls {

namespace {

bool isAddressLiteral(const std::string& name)
{
    // Sized for the larger IPv6 form, so that the IPv4 form fits too. Only the return value
    // matters: the parsed bytes are dropped.
    unsigned char buffer[sizeof(in6_addr)];
    return ::inet_pton(AF_INET, name.c_str(), buffer) == 1
        || ::inet_pton(AF_INET6, name.c_str(), buffer) == 1;
}

// The library's socket BIO writes with write(), which raises SIGPIPE once the
// peer has gone, and the programs keep that signal's default: it would end
// them. This one is the library's socket BIO but for its write, which sends
// with MSG_NOSIGNAL, so that the write fails with EPIPE instead.
int sendWithoutSignal(BIO* bio, const char* data, int length)
{
    // The descriptor is kept by the library's own control function, which this method table
    // reuses, so it is asked for there.
    const int fd = static_cast<int>(BIO_ctrl(bio, BIO_C_GET_FD, 0, nullptr));
    ssize_t n;
    do {
        n = ::send(fd, data, static_cast<std::size_t>(length), MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    BIO_clear_retry_flags(bio);
    // The -1 makes the library judge by errno, which must still be the one send() left. Without
    // the retry flag a full socket buffer would reach reasonOf() as a broken connection instead of
    // SSL_ERROR_WANT_WRITE.
    if (n < 0 && BIO_sock_should_retry(-1))
        BIO_set_retry_write(bio);
    return static_cast<int>(n);
}

BIO_METHOD* socketWithoutSignal()
{
    // Built once, on first use, and shared by every stream. It is never freed, since live BIOs
    // point to it.
    static BIO_METHOD* const method = [] {
        const BIO_METHOD* socket = BIO_s_socket();
        BIO_METHOD* made = BIO_meth_new(
            BIO_get_new_index() | BIO_TYPE_SOURCE_SINK | BIO_TYPE_DESCRIPTOR, "socket, no SIGPIPE");
        BIO_meth_set_write(made, sendWithoutSignal);
        BIO_meth_set_read(made, BIO_meth_get_read(socket));
        BIO_meth_set_puts(made, BIO_meth_get_puts(socket));
        BIO_meth_set_ctrl(made, BIO_meth_get_ctrl(socket));
        BIO_meth_set_create(made, BIO_meth_get_create(socket));
        BIO_meth_set_destroy(made, BIO_meth_get_destroy(socket));
        return made;
    }();
    return method;
}

std::string asText(const ASN1_STRING* value)
{
    if (value == nullptr)
        return {};
    // Built from pointer and length, because ASN.1 strings may hold zero bytes: a name with one
    // inside is kept whole, not cut there.
    return std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(value)),
        static_cast<std::size_t>(ASN1_STRING_length(value)));
}

} // namespace

Stream::Stream(std::shared_ptr<Context> context, int descriptor, Role role, const std::string& peerName)
    : context_(std::move(context))
    , ssl_(SSL_new(context_->handle()))
{
    if (ssl_ == nullptr) {
        failure_ = takeErrors("no memory for a TLS session");
        return;
    }
    BIO* socket = BIO_new(socketWithoutSignal());
    if (socket == nullptr) {
        // The BIO does not exist yet, so the session is freed alone. The null ssl_ makes
        // handshake() return Failed.
        SSL_free(ssl_);
        ssl_ = nullptr;
        failure_ = takeErrors("no memory for a TLS session");
        return;
    }
    BIO_set_fd(socket, descriptor, BIO_NOCLOSE);
    // One BIO serves both directions. The session owns it from here, so SSL_free() releases it,
    // while BIO_NOCLOSE leaves the descriptor open.
    SSL_set_bio(ssl_, socket, socket);
    if (role == Role::Accepting) {
        SSL_set_accept_state(ssl_);
        return;
    }
    SSL_set_connect_state(ssl_);
    if (peerName.empty())
        return;
    // A name that cannot be set would leave the peer unchecked: fail instead.
    const bool nameSet = isAddressLiteral(peerName)
        ? X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl_), peerName.c_str()) == 1
        : SSL_ctrl(ssl_, SSL_CTRL_SET_TLSEXT_HOSTNAME, TLSEXT_NAMETYPE_host_name,
              const_cast<char*>(peerName.c_str()))
                == 1
            && SSL_set1_host(ssl_, peerName.c_str()) == 1;
    if (!nameSet)
        failure_ = "the name " + peerName + " cannot be checked: " + takeErrors("not a host name or address");
}

Stream::~Stream()
{
    // Accepts null, as left by a constructor that failed.
    SSL_free(ssl_);
}

std::string Stream::reasonOf(int result, int& error)
{
    // Depends on the library's error queue as well as on result, so callers clear the queue before
    // the operation and come here straight after it.
    switch (SSL_get_error(ssl_, result)) {
    case SSL_ERROR_WANT_READ:
    case SSL_ERROR_WANT_WRITE:
        error = EAGAIN;
        return {};
    case SSL_ERROR_ZERO_RETURN:
        // Error 0 with an empty reason means a clean close_notify. read() and write() tell the end
        // of the stream from a failure by this 0.
        error = 0;
        return {};
    case SSL_ERROR_SYSCALL: {
        // errno first: clearing the library's queue may change it.
        const int failed = errno;
        ERR_clear_error();
        // With errno 0 the connection ended without a close_notify. It becomes ECONNRESET, so that
        // a cut stream is not taken for a clean end.
        error = failed != 0 ? failed : ECONNRESET;
        return failed != 0 ? std::strerror(failed) : "the peer closed the connection";
    }
    default:
        break;
    }
    error = EPROTO;
    std::string reason = takeErrors("TLS failure");
    const long verified = SSL_get_verify_result(ssl_);
    // A rejected certificate appears in the queue only as a general failure; the verify result
    // adds the particular cause.
    if (verified != X509_V_OK)
        reason += std::string(": ") + X509_verify_cert_error_string(verified);
    return reason;
}

Stream::Step Stream::handshake()
{
    if (established_)
        return Step::Done;
    // Also a session whose peer name could not be set: it never starts.
    if (ssl_ == nullptr || !failure_.empty())
        return Step::Failed;
    // The queue belongs to the thread, not the session: an old entry from another stream would
    // make SSL_get_error() misreport this result.
    ERR_clear_error();
    const int result = SSL_do_handshake(ssl_);
    if (result == 1) {
        established_ = true;
        return Step::Done;
    }
    // The two waiting cases are settled before reasonOf(), whose answer for them is an empty
    // reason that would be stored as a closed connection below.
    const int code = SSL_get_error(ssl_, result);
    if (code == SSL_ERROR_WANT_READ)
        return Step::WantRead;
    if (code == SSL_ERROR_WANT_WRITE)
        return Step::WantWrite;
    int error = 0;
    failure_ = reasonOf(result, error);
    // A close_notify during the handshake gives no reason. failure_ must not stay empty, or the
    // next call would try the handshake again.
    if (failure_.empty())
        failure_ = "the peer closed the connection";
    return Step::Failed;
}

long Stream::read(char* buffer, std::size_t size, int& error)
{
    error = 0;
    std::size_t total = 0;
    // One record at most per call from the library: go on while records are
    // there, so that a caller that fills its block knows more is waiting.
    while (total < size) {
        // For a 100-byte buffer with 60 bytes waiting, the first round takes 60, the second asks
        // for 40 and meets EAGAIN, and the call returns 60 with error 0.
        ERR_clear_error();
        std::size_t n = 0;
        const int result = SSL_read_ex(ssl_, buffer + total, size - total, &n);
        if (result == 1) {
            total += n;
            continue;
        }
        int failed = 0;
        const std::string reason = reasonOf(result, failed);
        if (total > 0) {
            // The end or the failure is met again by the next call.
            peerEnded_ = failed == 0;
            break;
        }
        if (failed == 0)
            return 0;
        // Waiting is no failure, so failure_ keeps only what broke the session.
        if (failed != EAGAIN)
            failure_ = reason;
        error = failed;
        return -1;
    }
    return static_cast<long>(total);
}

long Stream::write(const char* bytes, std::size_t size, int& error)
{
    error = 0;
    // Answered without the library, so an empty write neither touches the session nor fails.
    if (size == 0)
        return 0;
    ERR_clear_error();
    std::size_t n = 0;
    const int result = SSL_write_ex(ssl_, bytes, size, &n);
    if (result == 1)
        return static_cast<long>(n);
    const std::string reason = reasonOf(result, error);
    if (error == 0)
        error = EPIPE; // the peer said goodbye: nothing more goes to it
    else if (error != EAGAIN)
        failure_ = reason;
    return -1;
}

void Stream::sendCloseNotify()
{
    // Also keeps a null session away from the library, since established_ is set only after a
    // successful handshake.
    if (!established_)
        return;
    ERR_clear_error();
    (void)SSL_shutdown(ssl_);
    // The result of the shutdown is ignored, so its errors must not stay queued for the thread's
    // next TLS call.
    ERR_clear_error();
}

std::size_t Stream::pending() const
{
    // These bytes have already left the socket, so polling the descriptor does not announce them.
    const int n = SSL_pending(ssl_);
    return n > 0 ? static_cast<std::size_t>(n) : 0;
}

std::vector<std::string> Stream::peerNames() const
{
    std::vector<std::string> names;
    // Takes a reference of its own, which X509_free() below gives back.
    X509* peer = SSL_get1_peer_certificate(ssl_);
    if (peer == nullptr)
        return names;
    X509_NAME* subject = X509_get_subject_name(peer);
    // Starting at -1 finds the first CN; passing the last index finds the next, until a negative
    // result ends the loop.
    for (int i = X509_NAME_get_index_by_NID(subject, NID_commonName, -1); i >= 0;
         i = X509_NAME_get_index_by_NID(subject, NID_commonName, i))
        names.push_back(asText(X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, i))));
    // A decoded copy owned here, or null when the extension is absent; the loop and the free both
    // allow for null.
    auto* alternatives
        = static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(peer, NID_subject_alt_name, nullptr, nullptr));
    for (int i = 0; alternatives != nullptr && i < sk_GENERAL_NAME_num(alternatives); ++i) {
        const GENERAL_NAME* name = sk_GENERAL_NAME_value(alternatives, i);
        // These two kinds keep their text in the ia5 member; other kinds use other members of the
        // union.
        if (name->type == GEN_DNS || name->type == GEN_EMAIL)
            names.push_back(asText(name->d.ia5));
    }
    GENERAL_NAMES_free(alternatives);
    X509_free(peer);
    return names;
}

std::string Stream::protocolText() const
{
    if (!established_)
        return {};
    return std::string(SSL_get_version(ssl_)) + " " + SSL_get_cipher_name(ssl_);
}

} // namespace vesper::tls
