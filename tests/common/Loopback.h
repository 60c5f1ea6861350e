#pragma once
// Loopback sockets without Qt, shared by the tests and the benchmarks: a port
// that was free a moment ago, whether something listens on a port of
// 127.0.0.1, and a plain blocking connection to one.
#include <cstdint>
#include <string_view>

namespace vesper::test {

// Binds 127.0.0.1:0, reads the port the system chose, and lets it go again.
// Throws std::runtime_error when no port can be had.
std::uint16_t freeLoopbackPort();

// A socket listening on 127.0.0.1 at a port the system chose (close-on-exec,
// the given backlog); the descriptor, which the caller closes, and the port.
// Throws std::runtime_error when it cannot listen.
struct Listener {
    int fd;
    std::uint16_t port;
};
Listener listenLoopback(int backlog);

// True when a connection to 127.0.0.1:port is accepted (it is closed at once).
bool loopbackAccepts(int port);

// Whether something listens on the TCP port (any local IPv4 address), read
// from the kernel's table, so no connection reaches the listener.
bool isListening(int port);

// Whether process pid itself listens on the TCP port of 127.0.0.1: a port
// taken by someone else in the meantime must not pass for the process's.
bool processListensOn(long long pid, int port);

// A blocking TCP connection to 127.0.0.1:port, with close-on-exec; the
// descriptor, which the caller closes, or -1 when the connection failed
// (errno tells why).
int connectLoopback(int port);

// Sends every byte, blocking as TCP demands, and never raises SIGPIPE; false
// when the connection failed on the way.
bool sendAll(int fd, std::string_view bytes);

} // namespace vesper::test
