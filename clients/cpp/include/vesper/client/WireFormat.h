#pragma once
// The rows a client exchanges with VesperSrv, as pure functions over bytes.
//
// A row is TAB-separated cells: client number, command, "0", the client's
// date-time, then the texts. A message is one or more rows joined by a lone LF
// and ended by CR LF; the server cuts it into rows at every line break.
#include <chrono>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace vesper::client {

// Copies of the server's protocol words (transport/ProtocolWords.h in the
// source tree), so that this header stands alone; a test holds them equal.
inline constexpr char kCellSeparator = '\t';
inline constexpr std::string_view kRowSeparator = "\n";
inline constexpr std::string_view kMessageEnd = "\r\n";

inline constexpr std::string_view kLifeSign = "LifeSign";
inline constexpr std::string_view kWrToCons = "WrToCons";
inline constexpr std::string_view kWrToLog = "WrToLog";
inline constexpr std::string_view kCmdOfCons = "CmdOfCons";
// Asking the server how many rows of this connection it did not take since
// its last answer; a server that does not know the word never answers. The
// answer, one for each question, in order: a "Refused" row whose cell 2 is
// the count and whose text is the reason (empty for none).
inline constexpr std::string_view kTellRefused = "TellRefused";
inline constexpr std::string_view kRefused = "Refused";

// The client numbers a server can have configured.
inline constexpr int kMinClientNo = 0;
inline constexpr int kMaxClientNo = 49;

// The server stops reading a connection whose backlog is above its pause mark
// and closes one that reaches its hard limit without a CR LF. One message must
// therefore stay below the pause mark, or a single message would stall the
// connection until the server has worked through everything before it. A
// quarter of the mark is left over, so that while one whole message waits to
// be taken the server still reads on into the next.
inline constexpr std::size_t kServerPauseMark = std::size_t { 256 } << 10;
inline constexpr std::size_t kServerHardLimit = std::size_t { 4 } << 20;
inline constexpr std::size_t kDefaultMaxMessageBytes = std::size_t { 192 } << 10;
static_assert(kDefaultMaxMessageBytes * 4 <= kServerPauseMark * 3);

// The server's cycle: the default interval between a client's messages.
inline constexpr std::chrono::milliseconds kServerTick { 100 };

// A cell cannot hold the separator (which would split it), a CR or LF, lone
// or not (the server starts a new row at each), or NUL (where the server stops
// reading the message). Such bytes are neither escaped nor refused: each
// becomes a blank, so a text always arrives as one cell of the length it had.
std::string cleanCell(std::string_view text);
void appendCleanCell(std::string& out, std::string_view text);

// One row, without any line end. Texts are cleaned; the header cells are the
// caller's and must already be clean.
std::string buildRow(int clientNo, std::string_view command, std::string_view dateTime,
    std::span<const std::string_view> texts);

// Shortens a row to at most maxBytes, cutting before a UTF-8 continuation
// byte so that no character is split. Gives true when it cut.
bool truncateRow(std::string& row, std::size_t maxBytes);

// The client's date-time cell: local time as "yyyy-mm-dd hh:nn:ss.zzz".
std::string formatRowDateTime(std::chrono::system_clock::time_point t);

} // namespace vesper::client
