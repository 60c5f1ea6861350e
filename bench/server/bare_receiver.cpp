// The anchor of the ingest benchmark: the least a log receiver can do with
// the same load, written plainly with POSIX calls. One thread, epoll, reads
// of 64 KiB, messages split at CR LF and rows at LF, the client number
// taken from the first cell, each row's cells but the second (the command)
// written to that client's file (c<n>.log, as the server names them in the
// benchmark) one cell a line through stdio, as the server writes a log row;
// every file flushed every 5 s and at the end.
//
//   bare_receiver --port P --folder DIR [--flush-ms 5000]
//
// Standard output: "listening <port>" once it listens (port 0 chooses);
// it ends at SIGTERM, after reading what the connections still hold (until
// none has had anything for 20 ms) and flushing, with "rows <n>".
#include <arpa/inet.h>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <string_view>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>
#include <unordered_map>
#include <vector>

namespace {

volatile std::sig_atomic_t stopping = 0;

long long flag(int argc, char** argv, std::string_view name, long long fallback)
{
    for (int i = 1; i + 1 < argc; ++i)
        if (name == argv[i])
            return std::atoll(argv[i + 1]);
    return fallback;
}

std::string stringFlag(int argc, char** argv, std::string_view name)
{
    for (int i = 1; i + 1 < argc; ++i)
        if (name == argv[i])
            return argv[i + 1];
    return {};
}

long long nowMs()
{
    timespec t {};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1000LL + t.tv_nsec / 1000000;
}

struct Receiver {
    std::string folder;
    std::vector<std::FILE*> files = std::vector<std::FILE*>(50, nullptr);
    long long rows = 0;

    std::FILE* fileOf(int client)
    {
        if (client < 0 || client >= 50)
            return nullptr;
        std::FILE*& file = files[static_cast<std::size_t>(client)];
        if (file == nullptr)
            file = std::fopen((folder + "/c" + std::to_string(client) + ".log").c_str(), "ab");
        return file;
    }

    // One row: cells separated by TAB; the first is the client number.
    void row(std::string_view text)
    {
        const std::size_t tab = text.find('\t');
        if (tab == std::string_view::npos)
            return;
        std::FILE* file = fileOf(std::atoi(std::string(text.substr(0, tab)).c_str()));
        if (file == nullptr)
            return;
        ++rows;
        std::fwrite(text.data(), 1, tab, file);
        std::fwrite("\r\n", 1, 2, file);
        std::size_t start = tab + 1;
        for (int cell = 1; start <= text.size(); ++cell) {
            std::size_t end = text.find('\t', start);
            if (end == std::string_view::npos)
                end = text.size();
            if (cell >= 2) {
                std::fwrite(text.data() + start, 1, end - start, file);
                std::fwrite("\r\n", 1, 2, file);
            }
            start = end + 1;
        }
    }

    // The complete messages at the front of pending; what follows the last
    // CR LF stays.
    void messages(std::string& pending)
    {
        std::size_t from = 0;
        for (std::size_t end; (end = pending.find("\r\n", from)) != std::string::npos; from = end + 2) {
            std::string_view message(pending.data() + from, end - from);
            for (std::size_t at = 0; at <= message.size();) {
                std::size_t lf = message.find('\n', at);
                if (lf == std::string_view::npos)
                    lf = message.size();
                row(message.substr(at, lf - at));
                at = lf + 1;
            }
        }
        pending.erase(0, from);
    }

    void flush()
    {
        for (std::FILE* file : files)
            if (file != nullptr)
                std::fflush(file);
    }
};

} // namespace

int main(int argc, char** argv)
{
    Receiver receiver;
    receiver.folder = stringFlag(argc, argv, "--folder");
    const long long flushMs = flag(argc, argv, "--flush-ms", 5000);
    std::signal(SIGTERM, [](int) { stopping = 1; });
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int yes = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(flag(argc, argv, "--port", 0)));
    if (receiver.folder.empty()
        || ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
        || ::listen(listener, 128) != 0) {
        std::perror("bare_receiver");
        return 1;
    }
    socklen_t length = sizeof address;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    std::printf("listening %d\n", ntohs(address.sin_port));
    std::fflush(stdout);

    const int poller = ::epoll_create1(EPOLL_CLOEXEC);
    epoll_event event {};
    event.events = EPOLLIN;
    event.data.fd = listener;
    ::epoll_ctl(poller, EPOLL_CTL_ADD, listener, &event);
    std::unordered_map<int, std::string> pending;
    std::vector<char> buffer(64 * 1024);
    long long nextFlush = nowMs() + flushMs;
    const auto readFrom = [&](int fd) {
        const ssize_t got = ::read(fd, buffer.data(), buffer.size());
        if (got <= 0) {
            ::epoll_ctl(poller, EPOLL_CTL_DEL, fd, nullptr);
            ::close(fd);
            pending.erase(fd);
            return false;
        }
        std::string& bytes = pending[fd];
        bytes.append(buffer.data(), static_cast<std::size_t>(got));
        receiver.messages(bytes);
        return true;
    };
    std::vector<epoll_event> ready(64);
    while (!stopping) {
        const int count = ::epoll_wait(poller, ready.data(), static_cast<int>(ready.size()), 100);
        for (int i = 0; i < count; ++i) {
            const int fd = ready[static_cast<std::size_t>(i)].data.fd;
            if (fd == listener) {
                const int client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
                if (client >= 0) {
                    epoll_event added {};
                    added.events = EPOLLIN;
                    added.data.fd = client;
                    ::epoll_ctl(poller, EPOLL_CTL_ADD, client, &added);
                }
                continue;
            }
            readFrom(fd);
        }
        if (nowMs() >= nextFlush) {
            receiver.flush();
            nextFlush = nowMs() + flushMs;
        }
    }
    // What the connections still hold, then the files. The senders keep
    // their connections open, so the end of what they hold is a pause of
    // 20 ms on every connection, not the end of the stream.
    std::vector<pollfd> open;
    for (const auto& [fd, bytes] : pending)
        open.push_back({ fd, POLLIN, 0 });
    while (!open.empty() && ::poll(open.data(), open.size(), 20) > 0) {
        for (pollfd& p : open)
            if (p.revents != 0 && !readFrom(p.fd))
                p.fd = -1;
        std::erase_if(open, [](const pollfd& p) { return p.fd < 0; });
    }
    receiver.flush();
    std::printf("rows %lld\n", receiver.rows);
    return 0;
}
