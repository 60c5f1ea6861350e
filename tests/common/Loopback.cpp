#include "Loopback.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <sstream>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <system_error>
#include <unistd.h>

namespace vesper::test {

namespace {

// Address and port are stored in network byte order. Port 0 leaves the choice to the kernel at
// bind().
sockaddr_in loopbackAddress(int port)
{
    sockaddr_in addr {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    return addr;
}

} // namespace

std::uint16_t freeLoopbackPort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr = loopbackAddress(0);
    socklen_t len = sizeof addr;
    // getsockname writes the chosen port into addr, which held 0 until then. The && chain stops at
    // the first call that fails.
    const bool ok = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0
        && ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0;
    if (fd >= 0)
        ::close(fd);
    if (!ok)
        throw std::runtime_error("no free loopback port");
    // The socket is closed by now, so another process may take the port before the caller binds
    // it.
    return ntohs(addr.sin_port);
}

Listener listenLoopback(int backlog)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr = loopbackAddress(0);
    socklen_t len = sizeof addr;
    const bool ok = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0
        && ::listen(fd, backlog) == 0 && ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0;
    // The descriptor is closed before the throw, as the caller never gets to see it.
    if (!ok) {
        if (fd >= 0)
            ::close(fd);
        throw std::runtime_error("cannot listen on a loopback port");
    }
    return { fd, ntohs(addr.sin_port) };
}

bool loopbackAccepts(int port)
{
    const int fd = connectLoopback(port);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

bool isListening(int port)
{
    std::ifstream table("/proc/net/tcp");
    std::string line;
    char wanted[16];
    // The table shows ports as four upper-case hex digits: 4800 is looked for as ":12C0 ". The
    // closing blank ties the match to the end of the field, and since >> strips blanks, one is
    // added to local below.
    std::snprintf(wanted, sizeof wanted, ":%04X ", static_cast<unsigned>(port));
    while (std::getline(table, line)) {
        // "  sl  local_address rem_address   st ..." with st 0A = LISTEN.
        std::istringstream fields(line);
        std::string slot, local, remote, state;
        fields >> slot >> local >> remote >> state;
        if (state == "0A" && (local + " ").find(wanted) != std::string::npos)
            return true;
    }
    return false;
}

bool processListensOn(long long pid, int port)
{
    char wanted[24];
    std::snprintf(wanted, sizeof wanted, "0100007F:%04X", static_cast<unsigned>(port));
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::string inode;
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, node;
        // The inode is the tenth field, so the ones in between are read only to get past them.
        fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout
            >> node;
        if (state == "0A" && local == wanted)
            inode = node;
    }
    if (inode.empty())
        return false;
    std::error_code error;
    const std::string socket = "socket:[" + inode + "]";
    // The links in a process's fd folder read "socket:[inode]" for sockets, which ties the
    // listener to pid. If the folder cannot be opened, the error code leaves the range empty and
    // the answer is false.
    for (const auto& fd : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error))
        if (std::filesystem::read_symlink(fd.path(), error).string() == socket)
            return true;
    return false;
}

int connectLoopback(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    const sockaddr_in addr = loopbackAddress(port);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        // close() may change errno, and the caller is to see why connect failed.
        const int error = errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

bool sendAll(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        // send may take only part of the bytes; the loop drops that part and goes on with the
        // rest. An interrupted call is simply repeated.
        const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

} // namespace vesper::test
