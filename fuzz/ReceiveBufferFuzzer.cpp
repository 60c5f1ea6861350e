// A connection's byte stream cut into messages by the receive buffer. The
// first byte of an input chooses how the stream arrives and is taken (the
// size of each arriving piece; every message at once, or one per piece as the
// main cycle takes them), the rest is the stream. Whatever the schedule, the
// messages taken are exactly the stream's CR LF-ended pieces, in order, the
// buffer holds exactly what is not yet taken, and a buffer drained empty
// keeps no more memory than one held back at the pause mark.
#include "FuzzSupport.h"

#include "BacklogLimits.h"
#include "ReceiveBuffer.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <vector>

namespace {

// Reads from 1 byte (a CR and its LF in different reads) to the platform's
// 1023 and far beyond, where a whole input arrives at once.
constexpr std::array<std::size_t, 8> pieceSizes { 1, 2, 3, 7, 64, 1023, 4096, 1u << 20 };
// What an emptied buffer may keep (ReceiveBuffer.cpp: kKeepCapacity): what a
// connection held back at the pause mark holds.
constexpr std::size_t keptCapacity = vesper::kBacklogPauseMark + vesper::kBacklogPauseMark / 2;

void testOne(const std::uint8_t* data, std::size_t size)
{
    using vesper::fuzz::require;
    if (size == 0)
        return;
    const std::size_t pieceSize = pieceSizes[data[0] & 7];
    const bool onePerPiece = (data[0] & 8) != 0;
    const std::string_view stream(reinterpret_cast<const char*>(data) + 1, size - 1);

    // Where each message of the stream ends, found once: the checks below
    // must cost no more than the buffer's own work.
    std::vector<std::size_t> ends;
    for (std::size_t at = stream.find("\r\n"); at != std::string_view::npos; at = stream.find("\r\n", at + 2))
        ends.push_back(at);

    vesper::ReceiveBuffer buffer;
    std::size_t arrived = 0;
    std::size_t taken = 0; // stream bytes taken, CR LF included
    std::size_t next = 0; // index into ends of the next message
    const auto takeOne = [&]() {
        const bool due = next < ends.size() && ends[next] + 2 <= arrived;
        require(buffer.hasTerminator() == due, "hasTerminator disagrees with the stream");
        const auto message = buffer.takeMessage();
        require(message.has_value() == due, "takeMessage disagrees with the stream");
        if (!message)
            return false;
        require(*message == stream.substr(taken, ends[next] - taken), "a message is not the stream's piece");
        taken = ends[next] + 2;
        ++next;
        require(buffer.size() == arrived - taken, "the buffer holds more or less than what is left");
        if (buffer.empty())
            require(buffer.capacity() <= keptCapacity, "a drained buffer keeps its memory");
        return true;
    };

    while (arrived < stream.size()) {
        const std::size_t piece = std::min(pieceSize, stream.size() - arrived);
        buffer.append(stream.substr(arrived, piece));
        arrived += piece;
        require(buffer.size() == arrived - taken, "append lost or doubled bytes");
        if (onePerPiece)
            takeOne();
        else
            while (takeOne()) { }
    }
    while (takeOne()) { }
    require(next == ends.size(), "a message was left behind");
    require(buffer.view() == stream.substr(taken), "the rest is not the stream's end");
    buffer.clear();
    require(buffer.empty() && buffer.capacity() <= keptCapacity, "clear keeps the bytes or the memory");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    return vesper::fuzz::runUnit(data, size, testOne);
}
