#pragma once
// How much of one connection's received data the server holds before the
// connection is held back or given up. Clients size their batches below the
// pause mark; a single message may be longer than that, up to the hard limit.
//
// - Pause mark: a connection whose untaken data is above it and holds at least
//   one complete (CR LF-ended) message is not read until the server has taken
//   messages below the mark. TCP then holds the sender back; nothing is lost.
//   256 KiB is some 3,000 rows: at one message of 100 rows (about 9 KB) per
//   connection and cycle that is over two seconds of work, so the server never
//   waits for a held-back sender, while 50 backlogged connections hold about
//   13 MiB in all. Clients keep each message below it (192 KiB).
// - Hard limit: untaken data that reaches it without one CR LF cannot become a
//   message; the connection is closed and reported. 4 MiB is far beyond any
//   row a client sends, and bounds a peer that never sends CR LF.
#include <cstddef>

namespace vesper {

inline constexpr std::size_t kBacklogPauseMark = std::size_t { 256 } << 10;
inline constexpr std::size_t kBacklogHardLimit = std::size_t { 4 } << 20;

// Bytes of commands that may wait to be sent to one connection. The server
// sends only commands typed by hand, so a client that lets 1 MiB of them pile
// up does not read them at all; further commands are refused, not queued.
inline constexpr std::size_t kOutputQueueLimit = std::size_t { 1 } << 20;

// Bytes read per data-available event. A busy connection brings hundreds of
// kilobytes a second; reads of about a kilobyte made the system calls a
// quarter of the server's time. A connection may hold one read past the
// pause mark or the hard limit.
inline constexpr std::size_t kReceiveBlockSize = 64 * 1024;

} // namespace vesper
