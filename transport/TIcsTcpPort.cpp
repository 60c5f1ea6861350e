#include "TIcsTcpPort.h"

#include "DateTimeFormat.h"

#include <cstdio>
#include <limits>
#include <memory>

namespace vesper {

const char* icsTcpModeName(TIcsTcpMode mode)
{
    switch (mode) {
    case ICSTCP_CLIENT:
        return "ICSTCP_CLIENT";
    case ICSTCP_SERVER:
        return "ICSTCP_SERVER";
    case ICSTCP_SRVCLIENTCONN:
        return "ICSTCP_SRVCLIENTCONN";
    }
    return "ICSTCP_CLIENT";
}

const char* icsStateName(TIcsState state)
{
    switch (state) {
    case ICSINACTIV:
        return "ICSINACTIV";
    case ICSHANDSHAKING:
        return "ICSHANDSHAKING";
    case ICSOPEN:
        return "ICSOPEN";
    case ICSCLOSED:
        return "ICSCLOSED";
    case ICSLISTEN:
        return "ICSLISTEN";
    }
    return "ICSINACTIV";
}

TIcsState icsStateOf(TSocketState state)
{
    switch (state) {
    case wsInvalidState:
        return ICSINACTIV;
    case wsOpened:
    case wsBound:
    case wsConnecting:
    case wsAccepting:
        return ICSHANDSHAKING;
    case wsConnected:
        return ICSOPEN;
    case wsClosed:
        return ICSCLOSED;
    case wsListening:
        return ICSLISTEN;
    }
    return ICSINACTIV;
}

} // namespace vesper

namespace {

std::string hex(unsigned value, int digits)
{
    char text[16];
    std::snprintf(text, sizeof text, "%0*X", digits, value);
    return text;
}

std::string localDateTime(vesper::DateTime t)
{
    return vesper::formatDateTime("", t);
}

// The block a data event reads into before the bytes join dataReceived. One
// per thread serves all its connections: its bytes are appended before
// anything else can read, and a block each would cost 50 connections 3 MiB.
char* receiveBlock()
{
    thread_local const std::unique_ptr<char[]> block
        = std::make_unique_for_overwrite<char[]>(vesper::kReceiveBlockSize);
    return block.get();
}

} // namespace

TIcsTcpPort::TIcsTcpPort(std::string tcpAddress, std::string tcpPortNb, TIcsTcpMode icsTcpMode)
    : icsSocket_(std::make_unique<vesper::TcpSocket>())
    , tcpAddress_(std::move(tcpAddress))
    , tcpPortNb_(std::move(tcpPortNb))
    , icsTcpMode_(icsTcpMode)
    , lastErrSince_(vesper::now())
    , lastSocketState_(icsSocket_->state())
    , thisStatSince_(lastErrSince_)
{
}

TIcsTcpPort::~TIcsTcpPort()
{
    leaveGate();
}

void TIcsTcpPort::setLongMessageGate(std::shared_ptr<vesper::LongMessageGate> gate)
{
    longMessageGate_ = std::move(gate);
}

void TIcsTcpPort::leaveGate()
{
    if (longMessageGate_)
        longMessageGate_->leave(this);
}

void TIcsTcpPort::AttachEventHandlers()
{
    vesper::TcpSocket& s = *icsSocket_;
    s.onDataAvailable = [this](int error) {
        RecordError(error);
        BlockReceived();
    };
    s.onDataSent = [this](int error) { RecordError(error); };
    s.onSessionClosed = [this](int error) { RecordError(error); };
    s.onSessionAvailable = [this](int error) { RecordError(error); };
    s.onChangeState
        = [this](TSocketState oldState, TSocketState newState) { SocketChangeState(oldState, newState); };
}

void TIcsTcpPort::Open()
{
    if (icsTcpMode_ != ICSTCP_SERVER || opened_)
        return;
    AttachEventHandlers();
    icsSocket_->listen(tcpAddress_, tcpPortNb_);
    opened_ = true;
}

void TIcsTcpPort::Close()
{
    switch (icsSocket_->state()) {
    case wsOpened:
    case wsBound:
    case wsConnecting:
    case wsConnected:
        icsSocket_->close();
        break;
    default:
        break;
    }
}

void TIcsTcpPort::BeginGracefulClose()
{
    if (closing_)
        return;
    if (icsSocket_->state() != wsConnected) {
        Close();
        return;
    }
    closing_ = true;
    closingSince_ = vesper::now();
    icsSocket_->shutdownWrite();
}

std::size_t TIcsTcpPort::pendingOutput() const
{
    return icsSocket_->pendingOutput();
}

TIcsState TIcsTcpPort::IcsState() const
{
    return vesper::icsStateOf(icsSocket_->state());
}

std::string TIcsTcpPort::PartnerIpAddress() const
{
    try {
        std::uint32_t a = 0;
        if (icsSocket_->state() == wsConnected && icsSocket_->peerIPv4(a)) {
            return std::to_string((a >> 24) & 0xFF) + "." + std::to_string((a >> 16) & 0xFF) + "."
                + std::to_string((a >> 8) & 0xFF) + "." + std::to_string(a & 0xFF);
        }
    } catch (...) {
        // Asked for display only: an address that cannot be read is shown
        // as none, which is what the caller is promised.
    }
    return "0.0.0.0";
}

bool TIcsTcpPort::takesOutput() const
{
    // A connection found lost by an earlier send is closed as soon as the
    // peer's last bytes are read; until then it takes nothing.
    return IcsState() == ICSOPEN && !icsSocket_->connectionLost() && !closing_;
}

void TIcsTcpPort::AddDataToSend(std::string_view data)
{
    // What is dropped is not counted either.
    if (!takesOutput())
        return;
    icsSocket_->send(data);
    nbOfBytesSendt_ += static_cast<std::int64_t>(data.size());
}

void TIcsTcpPort::BlockReceived()
{
    try {
        if (icsSocket_->state() != wsConnected)
            return;
        char* const block = receiveBlock();
        const long n = icsSocket_->receive(block, vesper::kReceiveBlockSize);
        if (n > 0)
            AppendReceived(block, static_cast<std::size_t>(n));
    } catch (...) {
        // A failed read loses nothing already received; the next event reads on.
    }
}

void TIcsTcpPort::DrainKernelBuffer()
{
    ReadKernelBuffer(std::numeric_limits<std::size_t>::max());
}

std::size_t TIcsTcpPort::ReadKernelBuffer(std::size_t maxBytes)
{
    std::size_t taken = 0;
    try {
        constexpr std::size_t kChunk = 64 * 1024;
        auto chunk = std::make_unique<char[]>(kChunk);
        while (taken < maxBytes && icsSocket_->state() == wsConnected) {
            const long n = icsSocket_->receive(chunk.get(), kChunk);
            if (n <= 0)
                break;
            AppendReceived(chunk.get(), static_cast<std::size_t>(n));
            taken += static_cast<std::size_t>(n);
        }
    } catch (...) {
        // A failed read closes the socket (receive() says so in its state)
        // and loses nothing read before it; the caller goes on with that.
    }
    return taken;
}

void TIcsTcpPort::AppendReceived(const char* bytes, std::size_t n)
{
    dataReceived_.append(std::string_view(bytes, n));
    nbOfBytesReceived_ += static_cast<std::int64_t>(n);
    CheckBacklog();
}

void TIcsTcpPort::CheckBacklog()
{
    const std::size_t held = dataReceived_.size();
    if (held <= vesper::kBacklogPauseMark) {
        leaveGate();
        if (icsSocket_->readPaused())
            icsSocket_->setReadPaused(false);
        return;
    }
    if (dataReceived_.hasTerminator()) {
        // Enough complete messages are waiting: let TCP hold the sender back.
        if (!icsSocket_->readPaused())
            icsSocket_->setReadPaused(true);
        return;
    }
    if (held >= vesper::kBacklogHardLimit) {
        // This can never become a message: give the memory back and end it.
        // Checked before the gate: the stop reads waiting connections too.
        dataReceived_.clear();
        leaveGate();
        icsSocket_->close();
        if (backlogLimitHandler_)
            backlogLimitHandler_(*this); // last: the handler may look the port up
        return;
    }
    // The rest of a long message is needed, but only so many connections
    // may hold long messages at once; the others wait their turn.
    if (longMessageGate_ && icsSocket_->state() == wsConnected
        && !longMessageGate_->enter(this, [this] { CheckBacklog(); })) {
        if (!icsSocket_->readPaused())
            icsSocket_->setReadPaused(true);
        return;
    }
    if (icsSocket_->readPaused())
        icsSocket_->setReadPaused(false);
}

bool TIcsTcpPort::TakeReceivedMsg(std::string& message)
{
    std::string_view view;
    if (!PeekReceivedMsg(view))
        return false;
    message.assign(view);
    DropReceivedMsg();
    return true;
}

bool TIcsTcpPort::PeekReceivedMsg(std::string_view& message)
{
    auto first = dataReceived_.peekMessage();
    if (!first)
        return false;
    message = *first;
    return true;
}

void TIcsTcpPort::DropReceivedMsg()
{
    dataReceived_.dropMessage();
    if (icsSocket_->readPaused())
        CheckBacklog();
}

bool TIcsTcpPort::waitingForLongMessagePlace() const
{
    return longMessageGate_ && longMessageGate_->isWaiting(this);
}

bool TIcsTcpPort::readingPaused() const
{
    return icsSocket_->readPaused();
}

void TIcsTcpPort::setBacklogLimitHandler(std::function<void(TIcsTcpPort&)> handler)
{
    backlogLimitHandler_ = std::move(handler);
}

void TIcsTcpPort::RecordError(int error)
{
    if (error == 0)
        return;
    lastError_ = static_cast<std::uint16_t>(error);
    lastErrSince_ = vesper::now();
}

void TIcsTcpPort::SocketChangeState(TSocketState oldState, TSocketState newState)
{
    // A closed connection's unfinished message can never end.
    if (newState == wsClosed)
        leaveGate();
    lastSocketState_ = oldState;
    thisStatSince_ = vesper::now();
}

std::string TIcsTcpPort::GetContentStr() const
{
    const std::string crlf = "\r\n";
    const TIcsState state = IcsState();
    std::string s;
    s += "TIcsTcpPort.Content: " + crlf;
    s += "tcpAddress: " + tcpAddress_ + crlf;
    s += "tcpPortNb: " + tcpPortNb_ + crlf;
    s += std::string("icsTcpMode: ") + vesper::icsTcpModeName(icsTcpMode_) + crlf;
    s += std::string("IcsState: ") + vesper::icsStateName(state) + crlf;
    // A socket without a descriptor shows the invalid handle, all bits set.
    s += "icsSocketHandle: " + hex(static_cast<unsigned>(icsSocket_->handle()), 4) + crlf;
    s += "lastError: " + hex(lastError_, 4) + crlf;
    s += "lastErrSince: " + localDateTime(lastErrSince_) + crlf;
    s += std::string("lastSocketState: ") + vesper::socketStateName(lastSocketState_) + crlf;
    s += std::string("thisSocketState: ") + vesper::socketStateName(icsSocket_->state()) + crlf;
    s += "thisStatSince: " + localDateTime(thisStatSince_) + crlf;
    s += "nbOfBytesSendt: " + std::to_string(nbOfBytesSendt_) + crlf;
    s += "nbOfBytesReceived: " + std::to_string(nbOfBytesReceived_) + crlf;
    s += "Length(dataReceived): " + std::to_string(dataReceived_.size()) + crlf;
    if (icsTcpMode_ == ICSTCP_SRVCLIENTCONN && state == ICSOPEN)
        s += "PartnerIpAddress: " + PartnerIpAddress() + crlf;
    return s;
}
