/*
 * Answers the web console's plain HTTP requests. Each one goes from handleRequest to answer, whose
 * checks run in a fixed order: WebSocket upgrade, method, token, then path. Past the token check
 * it serves the state as JSON, the tail or the whole of a log, or one of the page's files from the
 * program's resources. WebConsole uses carriesToken for its WebSockets too, so both ways in follow
 * one rule, and it must set the cookie name before the first request.
 */
#include "WebRoutes.h"

#include "ByteRange.h"
#include "FileRangeDevice.h"
#include "IntText.h"
#include "LogTail.h"
#include "VesperServer.h"
#include "WebListener.h"
#include "WebState.h"
#include "WebToken.h"

#include <QFile>
#include <QFileInfo>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QRegularExpression>
#include <QUrlQuery>

#include <array>
#include <utility>
#include <vector>

namespace vesper::web {
namespace {

using Status = QHttpServerResponder::StatusCode;
using Header = std::pair<QByteArray, QByteArray>;

// Lines sent when the request names no usable count, and the most it can ask for. The byte bound
// below applies as well, so long lines can make the answer shorter than either.
constexpr std::size_t defaultTailLines = 1000;
constexpr std::size_t maxTailLines = 100'000;
// A tail is read and sent in one piece while the event loop waits: bounded
// so that the cycle does not.
constexpr std::size_t maxTailBytes = std::size_t { 8 } << 20;

// On every answer.
const std::array<Header, 5> safetyHeaders { {
    { QByteArrayLiteral("Content-Security-Policy"),
        QByteArrayLiteral(
            "default-src 'self'; script-src 'self'; style-src 'self'; connect-src 'self'; "
            "img-src 'self' data:; base-uri 'none'; form-action 'none'; frame-ancestors 'none'") },
    { QByteArrayLiteral("X-Content-Type-Options"), QByteArrayLiteral("nosniff") },
    { QByteArrayLiteral("X-Frame-Options"), QByteArrayLiteral("DENY") },
    // The page's address once held the token.
    { QByteArrayLiteral("Referrer-Policy"), QByteArrayLiteral("no-referrer") },
    { QByteArrayLiteral("Cache-Control"), QByteArrayLiteral("no-store") },
} };

// Used by reply. sendLogFile cannot use it and lists the same array by index, so a header added to
// the array must be added there too.
void writeSafetyHeaders(QHttpServerResponder& responder)
{
    for (const auto& [key, value] : safetyHeaders)
        responder.writeHeader(key, value);
}

// Writes a whole answer in the order HTTP needs: status line, headers, then body. Content-Length
// is taken from the body, so callers must not pass their own.
void reply(QHttpServerResponder&& responder, Status status, const QByteArray& type, const QByteArray& body,
    const std::vector<Header>& headers = {})
{
    responder.writeStatusLine(status);
    writeSafetyHeaders(responder);
    responder.writeHeader(QByteArrayLiteral("Content-Type"), type);
    for (const auto& [key, value] : headers)
        responder.writeHeader(key, value);
    responder.writeHeader(QByteArrayLiteral("Content-Length"), QByteArray::number(body.size()));
    responder.writeBody(body);
}

void replyText(QHttpServerResponder&& responder, Status status, const char* text)
{
    reply(std::move(responder), status, QByteArrayLiteral("text/plain; charset=utf-8"),
        QByteArray(text) + '\n');
}

// The type has to be right for scripts and styles, because the nosniff header keeps browsers from
// guessing it. An unknown ending becomes plain binary data.
QByteArray typeOf(const QString& name)
{
    if (name.endsWith(QStringLiteral(".html")))
        return QByteArrayLiteral("text/html; charset=utf-8");
    if (name.endsWith(QStringLiteral(".js")))
        return QByteArrayLiteral("text/javascript; charset=utf-8");
    if (name.endsWith(QStringLiteral(".css")))
        return QByteArrayLiteral("text/css; charset=utf-8");
    if (name.endsWith(QStringLiteral(".svg")))
        return QByteArrayLiteral("image/svg+xml");
    return QByteArrayLiteral("application/octet-stream");
}

} // namespace

WebRoutes::WebRoutes(VesperServer& server, std::string token)
    : server_(server)
    , token_(std::move(token))
{
}

// Gathers the three places a token may come from: the query, the cookie and the Authorization
// header. WebConsole::refusal gathers the same three for a WebSocket.
bool WebRoutes::authorized(const QHttpServerRequest& request) const
{
    return carriesToken(
        request.query().queryItemValue(QStringLiteral("token"), QUrl::FullyDecoded).toStdString(),
        request.value(QByteArrayLiteral("cookie")).toStdString(),
        request.value(QByteArrayLiteral("authorization")).toStdString());
}

bool WebRoutes::carriesToken(
    std::string_view queryToken, std::string_view cookieHeader, std::string_view authorization) const
{
    return tokensEqual(requestToken(queryToken, cookieHeader, authorization, cookieName_), token_);
}

// Returning true tells Qt that the request is dealt with, even when the answer is an error, so Qt
// does not go on to missingHandler.
bool WebRoutes::handleRequest(const QHttpServerRequest& request, QTcpSocket* socket)
{
    answer(request, socket);
    return true;
}

void WebRoutes::missingHandler(const QHttpServerRequest& request, QTcpSocket* socket)
{
    replyText(makeResponder(request, socket), Status::NotFound, "not found");
}

void WebRoutes::answer(const QHttpServerRequest& request, QTcpSocket* socket)
{
    // Qt completes a WebSocket upgrade itself once this returns, whatever
    // is answered here (the Qt of Debian 12 has no hook to refuse one), so
    // nothing is written: WebConsole judges the socket and closes a refused
    // one before anything is sent on it. Qt upgrades only with
    // "Connection: Upgrade"; without it nobody else would answer.
    const bool upgrade = request.value(QByteArrayLiteral("upgrade"))
                             .compare(QByteArrayLiteral("websocket"), Qt::CaseInsensitive)
        == 0;
    const bool connectionUpgrade
        = request.value(QByteArrayLiteral("connection")).toLower().contains("upgrade");
    // This comes before any answer, so that a refused request restarts the idle time like a served
    // one, while an upgraded socket loses its timer.
    WebListener::requestSeen(*socket, upgrade && connectionUpgrade);
    if (upgrade && connectionUpgrade)
        return;
    // Here the Upgrade header came without the matching Connection header, so Qt will not take the
    // socket over and an ordinary answer is due.
    if (upgrade) {
        replyText(
            makeResponder(request, socket), Status::BadRequest, "a WebSocket needs Connection: Upgrade");
        return;
    }
    // HEAD is turned away too. What follows therefore handles nothing but GET.
    if (request.method() != QHttpServerRequest::Method::Get) {
        reply(makeResponder(request, socket), Status::MethodNotAllowed,
            QByteArrayLiteral("text/plain; charset=utf-8"), "only GET is served here\n",
            { { QByteArrayLiteral("Allow"), QByteArrayLiteral("GET") } });
        return;
    }
    // Everything below this check needs the token, the page's own files included. A new route
    // belongs after it.
    if (!authorized(request)) {
        reply(makeResponder(request, socket), Status::Unauthorized,
            QByteArrayLiteral("text/plain; charset=utf-8"),
            "the web console needs its token: open the address the server printed when it started "
            "(also in $XDG_RUNTIME_DIR/vesper/web-url)\n",
            { { QByteArrayLiteral("WWW-Authenticate"), QByteArrayLiteral("Bearer realm=\"VesperSrv\"") } });
        return;
    }
    const QString path = request.url().path();
    // Only the start page redirects. A script asking for /api/state with the token in its query
    // gets its answer directly and needs no cookie.
    if (path == QStringLiteral("/") && request.query().hasQueryItem(QStringLiteral("token"))) {
        // The token moves into a cookie the page's scripts cannot read, and
        // out of the address bar, the history and any bookmark. Lax, not
        // Strict: the address is often opened from a link elsewhere (a chat,
        // a terminal's page), and a Strict cookie would not follow that
        // navigation; every GET here only reads, and the WebSocket that
        // types commands checks its origin.
        const QByteArray cookie
            = QByteArray::fromStdString(cookieName_ + '=' + token_) + "; Path=/; HttpOnly; SameSite=Lax";
        // The browser follows with a GET of "/" that carries the cookie and no query, so it passes
        // the token check and does not come back into this branch.
        reply(makeResponder(request, socket), Status::SeeOther,
            QByteArrayLiteral("text/plain; charset=utf-8"), QByteArray(),
            { { QByteArrayLiteral("Location"), QByteArrayLiteral("/") },
                { QByteArrayLiteral("Set-Cookie"), cookie } });
        return;
    }
    if (path == QStringLiteral("/api/state")) {
        reply(makeResponder(request, socket), Status::Ok, QByteArrayLiteral("application/json"),
            stateMessage(server_));
        return;
    }
    // For "/api/log/7/file" the first group is "7" and the second "/file", which selects the whole
    // file. Without the second group the tail is sent.
    static const QRegularExpression logPath(QStringLiteral("^/api/log/(own|[0-9]{1,2})(/file)?$"));
    if (const QRegularExpressionMatch match = logPath.match(path); match.hasMatch()) {
        const std::string file = logFileOf(match.captured(1));
        // Empty stands both for an unknown client number and for a client without a log file, and
        // both get the same answer.
        if (file.empty()) {
            replyText(makeResponder(request, socket), Status::NotFound, "no log file is configured for it");
            return;
        }
        if (match.hasCaptured(2))
            sendLogFile(request, socket, file);
        else
            sendLogTail(request, socket, file);
        return;
    }
    // The page's own files, compiled into the program.
    static const QRegularExpression pageFile(QStringLiteral("^/([a-z0-9-]+\\.(html|js|css|svg))?$"));
    if (const QRegularExpressionMatch match = pageFile.match(path); match.hasMatch()) {
        const QString name = match.captured(1).isEmpty() ? QStringLiteral("index.html") : match.captured(1);
        QFile file(QStringLiteral(":/web/") + name);
        // A name that fits the pattern but is not among the resources falls through to the 404
        // below.
        if (file.open(QIODevice::ReadOnly)) {
            reply(makeResponder(request, socket), Status::Ok, typeOf(name), file.readAll());
            return;
        }
    }
    replyText(makeResponder(request, socket), Status::NotFound, "not found");
}

// The path comes from the core's own records and never from the request, which supplies just "own"
// or a number. Numbers are compared as integers, so "07" finds client 7.
std::string WebRoutes::logFileOf(const QString& who) const
{
    if (who == QStringLiteral("own"))
        return server_.ownLogFilePath();
    for (const ClientSummary& client : server_.clientSummaries())
        if (client.number == who.toInt())
            return client.logFilePath;
    return {};
}

void WebRoutes::sendLogTail(const QHttpServerRequest& request, QTcpSocket* socket, const std::string& path)
{
    // A missing, malformed or negative count keeps the default of 1000, and 500000 is cut to
    // 100000. Zero is accepted and yields an empty text with the size header, which is enough to
    // start following the file.
    std::size_t lines = defaultTailLines;
    if (const auto asked = parseInt32(request.query().queryItemValue(QStringLiteral("lines")).toStdString());
        asked && *asked >= 0)
        lines = std::min<std::size_t>(static_cast<std::size_t>(*asked), maxTailLines);
    const auto tail = readLogTail(path, lines, maxTailBytes);
    // readLogTail gives nothing when the file cannot be opened, and also when a seek or read in it
    // falls short.
    if (!tail) {
        replyText(makeResponder(request, socket), Status::NotFound, "the log file does not exist yet");
        return;
    }
    // X-Log-Size is the size of the file at the time of reading, not the length of this body. The
    // tail ends exactly there, so a page that follows the log goes on from that offset without a
    // gap or a repeat.
    reply(makeResponder(request, socket), Status::Ok, QByteArrayLiteral("text/plain; charset=utf-8"),
        QByteArray::fromStdString(tail->text),
        { { QByteArrayLiteral("X-Log-Size"), QByteArray::number(static_cast<qulonglong>(tail->size)) } });
}

void WebRoutes::sendLogFile(const QHttpServerRequest& request, QTcpSocket* socket, const std::string& path)
{
    const QString file = QString::fromLocal8Bit(path.data(), qsizetype(path.size()));
    const QFileInfo info(file);
    if (!info.isFile()) {
        replyText(makeResponder(request, socket), Status::NotFound, "the log file does not exist yet");
        return;
    }
    // The size is taken once and used for the range, the length and the headers, so they agree
    // with each other even if the log grows during the download.
    const auto size = static_cast<std::uint64_t>(info.size());
    const ByteRange range = parseByteRange(request.value(QByteArrayLiteral("range")).toStdString(), size);
    const QByteArray sizeText = QByteArray::number(static_cast<qulonglong>(size));
    // The 416 answer names the current size, from which the client can choose a new range.
    if (range.kind == ByteRange::Kind::Unsatisfiable) {
        reply(makeResponder(request, socket), Status::RequestRangeNotSatisfiable,
            QByteArrayLiteral("text/plain; charset=utf-8"), QByteArray(),
            { { QByteArrayLiteral("Content-Range"), "bytes */" + sizeText } });
        return;
    }
    const bool part = range.kind == ByteRange::Kind::Part;
    const std::uint64_t first = part ? range.first : 0;
    // last is inclusive, hence the added one: bytes 100 to 199 are 100 bytes. Of a 5000-byte file
    // they are announced as "bytes 100-199/5000".
    const std::uint64_t length = part ? range.last - range.first + 1 : size;
    // The unique_ptr frees the device if opening fails. Once released below, the device belongs to
    // the responder.
    auto device = std::make_unique<FileRangeDevice>(file, first, length, socket);
    // Opened before anything is written, because a failure can still be answered with a 404 now
    // but not after the headers have gone out.
    if (!device->open(QIODevice::ReadOnly)) {
        replyText(makeResponder(request, socket), Status::NotFound, "the log file cannot be read");
        return;
    }
    // A quote or backslash in the file name would end or alter the quoted value, and a line break
    // would end the header, so each becomes an underscore.
    const QByteArray disposition = "attachment; filename=\""
        + info.fileName().toUtf8().replace('"', '_').replace('\\', '_').replace('\r', '_').replace('\n', '_')
        + '"';
    // A part gives the total size inside Content-Range. A whole file has no such header and
    // carries the size in X-Log-Size instead.
    const QByteArray contentRange = part ? "bytes " + QByteArray::number(static_cast<qulonglong>(range.first))
            + '-' + QByteArray::number(static_cast<qulonglong>(range.last)) + '/' + sizeText
                                         : QByteArray();
    QHttpServerResponder responder = makeResponder(request, socket);
    // The responder sends the device in pieces as the socket takes them and
    // deletes it at the end.
    responder.write(device.release(),
        { { QByteArrayLiteral("Content-Type"), QByteArrayLiteral("text/plain; charset=utf-8") },
            { QByteArrayLiteral("Content-Disposition"), disposition },
            { QByteArrayLiteral("Accept-Ranges"), QByteArrayLiteral("bytes") },
            { part ? QByteArrayLiteral("Content-Range") : QByteArrayLiteral("X-Log-Size"),
                part ? contentRange : sizeText },
            // The device form of write takes its headers as one list.
            safetyHeaders[0], safetyHeaders[1], safetyHeaders[2], safetyHeaders[3], safetyHeaders[4] },
        part ? Status::PartialContent : Status::Ok);
}

} // namespace vesper::web
