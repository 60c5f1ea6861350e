/*
 * Accepts connections on a main and an optional plain listening socket, lists each as a port, and
 * sends to and takes messages from the listed ports. AcceptConnection filters by address and
 * passes a descriptor to AddConnection, either directly or, on the main socket with TLS on, once
 * the handshake has succeeded. Ports that are closing stay listed but take no place; when too many
 * are closing, accepting stops until ResumeAccepting is called.
 */
#include "TIcsTcpServer.h"

#include "TlsStream.h"

#include <cerrno>
#include <exception>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>

TIcsTcpServer::TIcsTcpServer(std::string tcpAddress, std::string tcpPortNb, std::int32_t maxConnections)
    : TIcsTcpPort(std::move(tcpAddress), std::move(tcpPortNb), ICSTCP_SERVER)
    , msgTerminator_("\r\n")
    , maxConnections_(maxConnections)
    , longMessageGate_(std::make_shared<vesper::LongMessageGate>(longMessagePlaces))
{
    // Open installs its own onSessionAvailable, which only records errors, so the accepting
    // handler has to be set after it. A listen failure throws out of the constructor, and Create
    // turns that into an error text and a null pointer.
    Open();
    icsSocket().onSessionAvailable = [this](int /*error*/) { AcceptConnection(icsSocket(), false); };
}

std::unique_ptr<TIcsTcpServer> TIcsTcpServer::Create(const std::string& tcpAddress,
    const std::string& tcpPortNb, std::int32_t maxConnections, std::string& errorText)
{
    try {
        return std::make_unique<TIcsTcpServer>(tcpAddress, tcpPortNb, maxConnections);
    } catch (const std::exception& e) {
        errorText = e.what();
    }
    return nullptr;
}

TIcsTcpServer::~TIcsTcpServer() = default;

// True means a connection was taken off the queue, even if it was refused or is still in its
// handshake, so a caller's loop goes on to the next one.
bool TIcsTcpServer::AcceptConnection(vesper::TcpSocket& listener, bool whateverTheCrowd)
{
    // As many connections closing as there are places: newcomers wait in the
    // kernel's listen queue, with what they sent, until the crowd is smaller
    // (ResumeAccepting). Not accepting leaves the listener unarmed.
    if (!whateverTheCrowd && closingCrowdFull()) {
        acceptHeld_ = true;
        return false;
    }
    int error = 0;
    sockaddr_storage peer {};
    const int descriptor = listener.accept(error, peer);
    // Nothing was waiting after all (the peer gave up before we came to it):
    // there is no connection to list.
    if (descriptor < 0
        && (error == EAGAIN || error == EWOULDBLOCK || error == EINTR || error == ECONNABORTED))
        return false;
    const auto address = descriptor >= 0 ? vesper::PeerAddress::of(peer) : std::nullopt;
    // With a filter set, a peer whose address cannot be read is refused as well. No socket object
    // owns the descriptor yet, so it is closed directly.
    if (descriptor >= 0 && admits_ && (!address || !admits_(*address))) {
        ::close(descriptor);
        ++peersRefused_;
        return true;
    }
    // Connections from the plain listener skip this. Until its handshake ends, a connection is not
    // in the list and takes no place.
    if (descriptor >= 0 && tlsHandshakes_ && &listener == &icsSocket()) {
        tlsHandshakes_->start(descriptor, address.value_or(vesper::PeerAddress {}));
        return true;
    }
    AddConnection(descriptor, nullptr);
    // A hard accept error such as EMFILE lists a port but gives false, so the failure does not by
    // itself keep the accept loops running.
    return descriptor >= 0;
}

void TIcsTcpServer::AddConnection(int descriptor, std::unique_ptr<vesper::tls::Stream> stream)
{
    TIcsTcpPort& port
        = tcpPortList_.add(std::make_unique<TIcsTcpPort>(tcpAddress(), tcpPortNb(), ICSTCP_SRVCLIENTCONN));
    // Counts up with each listed port, so an identity is not reused after a removal, whereas an
    // index is.
    port.setConnectionId(++lastConnectionId_);
    // A failed accept leaves the port listed with a socket that never
    // connected; the core removes it like any unclaimed connection.
    if (descriptor >= 0) {
        port.icsSocket().dup(descriptor);
        if (stream) {
            port.setOverTls();
            port.setTlsPeerNames(stream->peerNames());
            port.icsSocket().useTls(std::move(stream));
        }
        int keepAliveError = 0;
        // A failure here is only reported; the connection is kept.
        if (!port.icsSocket().setKeepAlive(keepAliveIdle, keepAliveInterval, keepAliveProbes, keepAliveError)
            && reportHandler_)
            reportHandler_(std::string(">!IcsTcpPort> no keepalive: ")
                + vesper::SocketError::fromErrno(keepAliveError, "setsockopt").what());
    }
    port.AttachEventHandlers();
    port.setBacklogLimitHandler([this](TIcsTcpPort& p) { BacklogLimitReached(p); });
    port.setLongMessageGate(longMessageGate_);
    // Over the limit: what the newcomer sends until it closes is still read
    // and handed on, it just gets no place.
    if (placesTaken() > maxConnections_) {
        // The newcomer is already listed and counts itself: with a limit of 50 and 50 places
        // taken, placesTaken() gives 51 and it is turned away. Once closing, it no longer counts.
        port.BeginGracefulClose();
        ++newcomersTurnedAway_;
    }
}

void TIcsTcpServer::useTls(std::shared_ptr<vesper::tls::Context> context,
    std::function<void(const vesper::PeerAddress&, const std::string&)> failed)
{
    tlsHandshakes_ = std::make_unique<vesper::TlsHandshakes>(std::move(context));
    tlsHandshakes_->onEstablished
        = [this](int descriptor, std::unique_ptr<vesper::tls::Stream> stream, const vesper::PeerAddress&) {
              AddConnection(descriptor, std::move(stream));
          };
    tlsHandshakes_->onFailed = std::move(failed);
}

void TIcsTcpServer::listenPlain(const std::string& port)
{
    auto listener = std::make_unique<vesper::TcpSocket>();
    listener->listen(tcpAddress(), port);
    listener->onSessionAvailable = [this](int /*error*/) { AcceptConnection(*plainListener_, false); };
    // Stored only once it listens, so when listen throws, plainListener_ stays as it was.
    plainListener_ = std::move(listener);
}

int TIcsTcpServer::plainListeningPort() const
{
    return plainListener_ ? plainListener_->localPort() : -1;
}

bool TIcsTcpServer::AcceptEverywhere(bool whateverTheCrowd)
{
    bool took = AcceptConnection(icsSocket(), whateverTheCrowd);
    // The call stands before "|| took" so that short-circuiting cannot skip the plain listener
    // when the main one took a connection.
    if (plainListener_)
        took = AcceptConnection(*plainListener_, whateverTheCrowd) || took;
    return took;
}

void TIcsTcpServer::setAdmission(std::function<bool(const vesper::PeerAddress&)> admits)
{
    admits_ = std::move(admits);
}

void TIcsTcpServer::AcceptPending()
{
    // Ignores the closing crowd, but AddConnection still applies the connection limit.
    while (AcceptEverywhere(true)) { }
}

void TIcsTcpServer::ResumeAccepting()
{
    if (!acceptHeld_ || closingCrowdFull())
        return;
    // Reset before the loop, because AcceptConnection sets it again if the crowd fills up
    // meanwhile.
    acceptHeld_ = false;
    while (AcceptEverywhere(false)) { }
}

void TIcsTcpServer::BacklogLimitReached(TIcsTcpPort& port)
{
    // Looked up now, since removals after the accept may have moved the port to another index.
    const int index = tcpPortList_.indexOf(&port);
    if (reportHandler_ && index >= 0) {
        reportHandler_(">!closing IcsTcpPort> " + std::to_string(index) + " reached the backlog limit of "
            + std::to_string(vesper::kBacklogHardLimit) + " bytes without CR LF");
    }
}

void TIcsTcpServer::setReportHandler(std::function<void(const std::string&)> handler)
{
    reportHandler_ = std::move(handler);
}

TIcsTcpServer::SendOutcome TIcsTcpServer::SendTo(vesper::ConnectionId id, const std::string& text)
{
    // An unknown identity gives index -1, which Send answers with NotOpen.
    return Send(tcpPortList_.indexOf(id), text);
}

TIcsTcpServer::SendOutcome TIcsTcpServer::Send(int index, const std::string& text)
{
    if (index < 0 || index >= tcpPortList_.count())
        return SendOutcome::NotOpen;
    TIcsTcpPort& port = tcpPortList_.at(index);
    // AddDataToSend drops silently, so this is asked first to let the caller know.
    if (!port.takesOutput())
        return SendOutcome::NotOpen;
    // The message is queued whole or not at all: 100 bytes pending, 50 of text and 2 for CR LF
    // make 152, and a sum equal to the limit still goes out.
    if (port.pendingOutput() + text.size() + msgTerminator_.size() > vesper::kOutputQueueLimit)
        return SendOutcome::QueueFull;
    port.AddDataToSend(text + msgTerminator_);
    return SendOutcome::Sent;
}

bool TIcsTcpServer::closingCrowdFull() const
{
    // Listed ports less places taken are the closing ones: with a limit of 50, 90 listed and 40
    // taken leave 50 closing, which is full.
    return tcpPortList_.count() - placesTaken() >= maxConnections_;
}

int TIcsTcpServer::placesTaken() const
{
    int taken = 0;
    // A port whose socket has closed without a graceful close still counts until it is removed
    // from the list.
    for (int i = 0; i < tcpPortList_.count(); ++i)
        if (!tcpPortList_.at(i).closing())
            ++taken;
    return taken;
}

std::string TIcsTcpServer::GetReceivedTcpMsg(int index)
{
    std::string message;
    // The result is empty for a bad index, when no message is complete, and for a message that is
    // itself empty.
    if (index >= 0 && index < tcpPortList_.count())
        tcpPortList_.at(index).TakeReceivedMsg(message);
    return message;
}

void TIcsTcpServer::DrainKernelBuffers()
{
    for (int i = 0; i < tcpPortList_.count(); ++i)
        tcpPortList_.at(i).DrainKernelBuffer();
}

int TIcsTcpServer::listeningPort() const
{
    return icsSocket().localPort();
}

std::string TIcsTcpServer::GetContentStr() const
{
    // The port's own text already ends with CR LF, so the one added here makes a blank line
    // between blocks.
    std::string s = "TIcsTcpServer.Content: " + TIcsTcpPort::GetContentStr() + "\r\n";
    for (int i = 0; i < tcpPortList_.count(); ++i)
        s += std::to_string(i) + ": " + tcpPortList_.at(i).GetContentStr() + "\r\n";
    if (admits_)
        s += "refused at accept (address not allowed): " + std::to_string(peersRefused_) + "\r\n";
    if (tlsHandshakes_) {
        s += "TLS handshakes under way: " + std::to_string(tlsHandshakes_->underWay())
            + ", failed: " + std::to_string(tlsHandshakes_->failures()) + "\r\n";
        s += "plain port: " + (plainListener_ ? std::to_string(plainListeningPort()) : std::string("off"))
            + "\r\n";
    }
    return s;
}
